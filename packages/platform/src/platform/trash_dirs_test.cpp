/*
 * Checks the Trash lookup against real directories. The fixture gives each test its own temporary
 * folder below the working directory and points XDG_DATA_HOME into it, so the home Trash is looked
 * for there and not in the user's data folder. TearDown puts the variable back for later tests in
 * the same process.
 */
#include "platform/trash_dirs.h"

#include <gtest/gtest.h>

#include "platform/test_support/second_filesystem.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/temp_dir.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. lstat reports a link as a link.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

class TrashDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create("trash-dirs-", fs::current_path());
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied, since the setenv below may invalidate the pointer from getenv.
    if (old != nullptr) old_data_home_ = old;
    ::setenv("XDG_DATA_HOME", (dir_->path() / "data").c_str(), 1);
  }
  void TearDown() override {
    if (old_data_home_) {
      ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // Filled in SetUp, where a failed creation can stop the test with ASSERT.
  std::optional<TempDir> dir_;
  std::optional<std::string> old_data_home_;
};

TEST_F(TrashDirsTest, FolderOnTheDataFilesystemUsesTheHomeTrash) {
  // The "data" folder does not exist yet, so its device has to come from the nearest ancestor, the
  // temporary folder.
  fs::create_directories(dir_->path() / "Pictures");
  auto trash = freedesktop_trash_for(dir_->path() / "Pictures");
  ASSERT_TRUE(trash.has_value());
  ASSERT_TRUE(trash->has_value());
  EXPECT_EQ((*trash)->files, dir_->path() / "data" / "Trash" / "files");
  EXPECT_EQ((*trash)->info, dir_->path() / "data" / "Trash" / "info");
  EXPECT_EQ(mode_of((*trash)->files) & 0777, 0700u);
  EXPECT_TRUE(S_ISDIR(mode_of((*trash)->info)));
}

TEST_F(TrashDirsTest, TopDirTrashPrefersAPreparedStickyTrash) {
  const uid_t uid = ::getuid();
  const fs::path top = dir_->path();

  // Without ".Trash", and with one that lacks the sticky bit or is a link, the per-user folder
  // ".Trash-$uid" serves.
  auto plain = top_dir_trash(top, uid);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->files, top / (".Trash-" + std::to_string(uid)) / "files");

  fs::create_directory(top / "elsewhere");
  // The link leads to a real directory, so only a check that does not follow links turns it down.
  fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
  ASSERT_EQ(top_dir_trash(top, uid)->files, plain->files);
  fs::remove(top / ".Trash");
  fs::create_directory(top / ".Trash");
  ASSERT_EQ(top_dir_trash(top, uid)->files, plain->files);

  // The same directory now gains the sticky bit, and that alone moves the choice from
  // ".Trash-$uid" to ".Trash/$uid".
  ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
  auto shared = top_dir_trash(top, uid);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->files, top / ".Trash" / std::to_string(uid) / "files");
  EXPECT_EQ(mode_of(top / ".Trash" / std::to_string(uid)) & 0777, 0700u);
}

TEST_F(TrashDirsTest, TopDirTrashRefusesALinkInPlaceOfItsFolder) {
  const uid_t uid = ::getuid();
  fs::create_directory(dir_->path() / "elsewhere");
  fs::create_directory_symlink(dir_->path() / "elsewhere", dir_->path() / (".Trash-" + std::to_string(uid)));
  auto trash = top_dir_trash(dir_->path(), uid);
  ASSERT_FALSE(trash.has_value());
  // mkdir reports the link as EEXIST, which is tolerated; the lstat after it sees no directory and
  // gives ENOTDIR.
  EXPECT_EQ(trash.error().os.code, ENOTDIR);
}

TEST_F(TrashDirsTest, TopDirIsTheMountPoint) {
  BRISVALE_NEED_SECOND_FILESYSTEM(fs::is_directory("/dev/shm"));
  auto shm = TempDir::create("trash-top-", "/dev/shm");
  ASSERT_TRUE(shm.has_value());
  fs::create_directories(shm->path() / "a" / "b");
  // The climb passes "a" and the temporary folder, then stops because /dev is on another device.
  EXPECT_EQ(filesystem_top_dir(shm->path() / "a" / "b"), fs::path("/dev/shm"));
  // The two fallbacks differ, so a pair of failed lookups cannot compare equal.
  EXPECT_EQ(filesystem_top_dir(dir_->path()).value_or(""), filesystem_top_dir("/").value_or("-"));
}

}  // namespace
}  // namespace brisvale::platform
