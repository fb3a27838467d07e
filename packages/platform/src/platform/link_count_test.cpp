#include "platform/link_count.h"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/temp_dir.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

// A second hard link counts; a symbolic link is refused, not followed, and a name that is not
// there is not found.
TEST(LinkCountTest, CountsTheNamesOfAFileBeneathADirectory) {
  auto temp = TempDir::create("brisvale-links");
  ASSERT_TRUE(temp.has_value());
  const fs::path base = fs::canonical(temp->path());
  fs::create_directories(base / "in" / "sub");
  std::ofstream(base / "in" / "sub" / "a.jpg") << "a";
  std::ofstream(base / "outside.jpg") << "o";
  fs::create_symlink(base / "outside.jpg", base / "in" / "link.jpg");
  auto dir = open_path(base / "in", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir.has_value());

  EXPECT_EQ(link_count_beneath(dir->get(), "sub/a.jpg"), 1u);
  fs::create_hard_link(base / "in" / "sub" / "a.jpg", base / "in" / "b.jpg");
  EXPECT_EQ(link_count_beneath(dir->get(), "sub/a.jpg"), 2u);
  EXPECT_EQ(link_count_beneath(dir->get(), "b.jpg"), 2u);
  // A link is not followed to the file it names.
  EXPECT_EQ(link_count_beneath(dir->get(), "link.jpg").error().code, ELOOP);
  EXPECT_EQ(link_count_beneath(dir->get(), "missing.jpg").error().kind(), OsErrorKind::NotFound);
}

}  // namespace
}  // namespace brisvale::platform
