/*
 * Pins the exact display texts for plain kinds, for a system error and for an error that has only
 * a message.
 */
#include "desktop/safety/fs_safety_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace brisvale::desktop {
namespace {

TEST(FsSafetyError, DisplayTexts) {
  EXPECT_EQ(display_fs_safety_error(FsSafetyError::of(FsSafetyErrorKind::NotAFile)),
            "filesystem safety check failed: NotAFile");
  EXPECT_EQ(display_fs_safety_error(FsSafetyError::of(FsSafetyErrorKind::ChangedSinceReview)),
            "filesystem safety check failed: ChangedSinceReview");
  // The expected text holds the system's own wording and number for ENOENT, so it depends on the
  // platform.
  const auto missing = FsSafetyError::io(platform::OsError{ENOENT});
  EXPECT_EQ(display_fs_safety_error(missing), "filesystem check failed: No such file or directory (os error 2)");
  EXPECT_TRUE(missing.is_io_kind(platform::OsErrorKind::NotFound));
  // No system code is set here, so the message itself must appear.
  EXPECT_EQ(display_fs_safety_error(FsSafetyError::io_message("path leads outside")),
            "filesystem check failed: path leads outside");
}

}  // namespace
}  // namespace brisvale::desktop
