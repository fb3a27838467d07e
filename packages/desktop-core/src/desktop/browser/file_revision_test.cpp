/*
 * Checks the tag's exact text, first from plain numbers and then from files in a test folder. The
 * file tests set the write time themselves, so the expected nanoseconds do not depend on when they
 * run.
 */
#include "desktop/browser/file_revision.h"

#include <gtest/gtest.h>

#include "desktop/test_support/test_folder.h"
#include "platform/file_time.h"

namespace brisvale::desktop {
namespace {

TEST(VersionTag, WritesSizeAndUnixNanoseconds) {
  // One second plus 500,000,000 ns after the epoch makes 1,500,000,000 ns.
  EXPECT_EQ(version_tag(1024, platform::file_time_from_unix(1, 500000000)), "v1-1024-1500000000");
  EXPECT_EQ(version_tag(0, platform::kFileTimeUnixEpoch), "v1-0-0");
  // Before the epoch the time part is 0.
  EXPECT_EQ(version_tag(5, platform::file_time_from_unix(-10, 0)), "v1-5-0");
  // The largest FILETIME needs more than 64 bits of nanoseconds.
  EXPECT_EQ(version_tag(UINT64_MAX, UINT64_MAX),
            "v1-18446744073709551615-1833029933770955161500");
}

TEST(FileRevision, FollowsSizeAndLastWriteTime) {
  test_support::TestFolder folder;
  folder.file("clip.mp4", 1024);
  folder.set_mtime("clip.mp4", 1, 500000000);
  const AuthorizedFolder granted = folder.authorized();
  EXPECT_EQ(file_revision(granted, "clip.mp4"), "v1-1024-1500000000");

  // A time before the epoch gives 0 for a real file too, while the size part stays.
  folder.set_mtime("clip.mp4", -5);
  EXPECT_EQ(file_revision(granted, "clip.mp4"), "v1-1024-0");
  folder.set_mtime("clip.mp4", 2);
  EXPECT_EQ(file_revision(granted, "clip.mp4"), "v1-1024-2000000000");
  folder.file("clip.mp4", 2048);
  // The time is set back to 2 s after the rewrite, so the size is the only part of the tag that
  // differs.
  folder.set_mtime("clip.mp4", 2);
  EXPECT_EQ(file_revision(granted, "clip.mp4"), "v1-2048-2000000000");
}

TEST(FileRevision, OnlyRegularFilesInTheFolder) {
  test_support::TestFolder folder;
  folder.file("clip.mp4");
  folder.directory("Trips");
  // The target is a regular file in the same folder, so the refusal comes from the link itself.
  folder.link("link.mp4", folder.path() / "clip.mp4");
  const AuthorizedFolder granted = folder.authorized();
  for (const char* name : {"Trips", "link.mp4", "missing.mp4"}) {
    EXPECT_EQ(file_revision(granted, name), std::unexpected(BrowseError::Unreadable)) << name;
  }
}

}  // namespace
}  // namespace brisvale::desktop
