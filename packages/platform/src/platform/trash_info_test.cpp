/*
 * Covers the record text, then creating and removing records in a real temporary folder, and last
 * the behaviour under injected faults. The folder tests count directory entries as well as reading
 * the record, so a stray file fails them too.
 */
#include "platform/trash_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/move_faults.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"
#include "platform/write_faults.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, byte for byte; a file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TrashInfo, FollowsTheFreedesktopFormat) {
  std::tm when{};
  // std::tm counts years from 1900 and months from 0, so tm_mon 2 is March and must appear as "03"
  // in the record.
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 7;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 3;
  EXPECT_EQ(format_trash_info("/home/u/Pictures/Trip 2024/100%_é.jpg", when),
            "[Trash Info]\n"
            "Path=/home/u/Pictures/Trip%202024/100%25_%C3%A9.jpg\n"
            "DeletionDate=2024-03-07T09:05:03\n");
}

TEST(TrashInfo, WritesOnceAndRemoves) {
  auto dir = TempDir::create("trash-info-");
  ASSERT_TRUE(dir.has_value());
  UniqueFd info(::open(dir->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(info.valid());

  ASSERT_TRUE(write_trash_info(info.get(), "$R1a2b3c.jpg", "first").has_value());
  // The second write uses the same name with other content, so the read below shows which of the
  // two survived.
  auto again = write_trash_info(info.get(), "$R1a2b3c.jpg", "second");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), OsErrorKind::AlreadyExists);
  EXPECT_EQ(read_all(dir->path() / "$R1a2b3c.jpg.trashinfo"), "first");
  // No temporary file is left behind, after success or refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(remove_trash_info(info.get(), "$R1a2b3c.jpg").has_value());
  EXPECT_FALSE(fs::exists(dir->path() / "$R1a2b3c.jpg.trashinfo"));
  // Removing a record that is already gone is reported as an error, not treated as success.
  EXPECT_EQ(remove_trash_info(info.get(), "$R1a2b3c.jpg").error().kind(), OsErrorKind::NotFound);
}


// A drive without hard links (exFAT, FAT) takes the record as any other: it is created under its
// own name. A write that fails takes the record away again, and no other file is ever left.
TEST(TrashInfo, NeedsNoHardLinkAndLeavesNothingWhenTheWriteFails) {
  auto dir = TempDir::create("trash-info-");
  ASSERT_TRUE(dir.has_value());
  UniqueFd info(::open(dir->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(info.valid());
  // A failed ASSERT leaves the test early, so a destructor lifts the faults; otherwise they could
  // reach later tests. Declared after the folder and its descriptor, it runs before either of them
  // is cleaned up.
  struct Cleared {
    ~Cleared() {
      clear_move_faults();
      disarm_write_faults();
    }
  } cleared;
  // With hard links refused, the write below succeeds only if it does not depend on one.
  set_move_faults(MoveFaults{.refuse_link = EPERM});

  auto written = write_trash_info(info.get(), "$Rc0ffee.jpg", "[Trash Info]\n");
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_EQ(read_all(dir->path() / "$Rc0ffee.jpg.trashinfo"), "[Trash Info]\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator()), 1);

  arm_write_faults(1, EIO);
  auto failed = write_trash_info(info.get(), "$Rdecade.jpg", "[Trash Info]\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, EIO);
  EXPECT_FALSE(fs::exists(dir->path() / "$Rdecade.jpg.trashinfo"));
  // The one entry left is the record written before the fault, so the failed write added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace brisvale::platform
