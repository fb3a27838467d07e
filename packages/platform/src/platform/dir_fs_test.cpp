#include "platform/dir_fs.h"
#include "platform/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

class DirFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brisvale-dirfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = fs::canonical(pattern);
    fs::create_directories(base_ / "in" / "sub");
    std::ofstream(base_ / "in" / "sub" / "f.jpg") << "f";
    std::ofstream(base_ / "secret") << "s";
    fs::create_directory_symlink(base_ / "in" / "sub", base_ / "in" / "link");
    fs::create_symlink(base_ / "secret", base_ / "in" / "file-link");
    auto dir = open_path(base_ / "in", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(dir);
    dir_ = std::move(*dir);
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  UniqueFd dir_;
};

// Both ways of opening below a directory must agree on what they refuse.
TEST_F(DirFsTest, OpenBeneathRefusesLinksEscapesAndMounts) {
  using Open = OsResult<UniqueFd> (*)(int, std::string_view, int);
  for (Open open : {&open_beneath, &open_beneath_by_walk}) {
    EXPECT_TRUE(open(dir_.get(), "sub/f.jpg", O_RDONLY));
    EXPECT_TRUE(open(dir_.get(), "", O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(open(dir_.get(), "link/f.jpg", O_RDONLY).error().code, ELOOP);
    EXPECT_EQ(open(dir_.get(), "file-link", O_RDONLY).error().code, ELOOP);
    EXPECT_EQ(open(dir_.get(), "file-link", O_PATH).error().code, ELOOP);
    EXPECT_EQ(open(dir_.get(), "link", O_PATH | O_DIRECTORY).error().code, ELOOP);
    EXPECT_EQ(open(dir_.get(), "../secret", O_RDONLY).error().code, EXDEV);
    EXPECT_EQ(open(dir_.get(), "sub/missing", O_RDONLY).error().code, ENOENT);
    EXPECT_EQ(open(dir_.get(), "sub/f.jpg/x", O_RDONLY).error().code, ENOTDIR);
  }
  auto root = open_path("/", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(root);
  EXPECT_EQ(open_beneath(root->get(), "proc/version", O_RDONLY).error().code, EXDEV);
  EXPECT_EQ(open_beneath_by_walk(root->get(), "proc/version", O_RDONLY).error().code, EXDEV);
}

TEST_F(DirFsTest, StatBeneathDoesNotFollowLinks) {
  EXPECT_EQ(stat_beneath(dir_.get(), "link")->type, EntryType::Symlink);
  EXPECT_EQ(stat_beneath(dir_.get(), "sub/f.jpg")->type, EntryType::Regular);
  EXPECT_EQ(stat_beneath(dir_.get(), "sub/f.jpg")->size, 1u);
  EXPECT_EQ(stat_beneath(dir_.get(), "")->type, EntryType::Directory);
  EXPECT_EQ(stat_beneath(dir_.get(), "link/f.jpg").error().code, ELOOP);
  auto root = open_path("/", O_RDONLY | O_DIRECTORY);
  EXPECT_TRUE(stat_beneath(root->get(), "proc")->mount_root);
  EXPECT_FALSE(stat_beneath(dir_.get(), "sub")->mount_root);
}

TEST_F(DirFsTest, CanonicalPathRefusesDeletedEntries) {
  auto fd = open_beneath(dir_.get(), "sub/f.jpg", O_RDONLY);
  ASSERT_TRUE(fd);
  EXPECT_EQ(*canonical_path_of(fd->get()), base_ / "in" / "sub" / "f.jpg");
  fs::remove(base_ / "in" / "sub" / "f.jpg");
  EXPECT_EQ(canonical_path_of(fd->get()).error().code, ENOENT);
}

TEST_F(DirFsTest, LinkFallbackNeverReplaces) {
  std::ofstream(base_ / "in" / "a") << "a";
  std::ofstream(base_ / "in" / "b") << "b";
  EXPECT_EQ(rename_no_replace_by_link(dir_.get(), "a", dir_.get(), "b").error().code, EEXIST);
  EXPECT_TRUE(fs::exists(base_ / "in" / "a"));
  ASSERT_TRUE(rename_no_replace_by_link(dir_.get(), "a", dir_.get(), "c"));
  EXPECT_FALSE(fs::exists(base_ / "in" / "a"));
  EXPECT_TRUE(fs::exists(base_ / "in" / "c"));
  EXPECT_EQ(rename_no_replace(dir_.get(), "c", dir_.get(), "b").error().code, EEXIST);
  ASSERT_TRUE(rename_no_replace(dir_.get(), "c", dir_.get(), "d"));
  EXPECT_TRUE(fs::exists(base_ / "in" / "d"));
}

// A directory descriptor opened with O_PATH serves renameat2 but refuses fsync (EBADF): a real
// flush failure after a rename that took effect.
TEST_F(DirFsTest, FlushFailureAfterTheRenameStillReportsTheMove) {
  std::ofstream(base_ / "in" / "a") << "a";
  auto path_only = open_path(base_ / "in", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(path_only);
  ASSERT_EQ(sync_fd(path_only->get()).error().code, EBADF);
  EXPECT_TRUE(rename_no_replace(path_only->get(), "a", dir_.get(), "moved"));
  EXPECT_TRUE(rename_no_replace(dir_.get(), "moved", path_only->get(), "back"));
  EXPECT_TRUE(fs::exists(base_ / "in" / "back"));
  EXPECT_FALSE(fs::exists(base_ / "in" / "a"));
  EXPECT_FALSE(fs::exists(base_ / "in" / "moved"));
  // A move that did not happen is still a failure.
  std::ofstream(base_ / "in" / "taken") << "t";
  EXPECT_EQ(rename_no_replace(path_only->get(), "back", path_only->get(), "taken").error().code, EEXIST);
}

}  // namespace
}  // namespace brisvale::platform
