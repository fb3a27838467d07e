#include "platform/trash_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/temp_dir.h"
#include "platform/unique_fd.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TrashInfo, FollowsTheFreedesktopFormat) {
  std::tm when{};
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
  auto again = write_trash_info(info.get(), "$R1a2b3c.jpg", "second");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), OsErrorKind::AlreadyExists);
  EXPECT_EQ(read_all(dir->path() / "$R1a2b3c.jpg.trashinfo"), "first");
  // No temporary file is left behind, after success or refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(remove_trash_info(info.get(), "$R1a2b3c.jpg").has_value());
  EXPECT_FALSE(fs::exists(dir->path() / "$R1a2b3c.jpg.trashinfo"));
  EXPECT_EQ(remove_trash_info(info.get(), "$R1a2b3c.jpg").error().kind(), OsErrorKind::NotFound);
}

}  // namespace
}  // namespace brisvale::platform
