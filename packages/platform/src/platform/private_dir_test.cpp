/*
 * Runs ensure_private_directory against real folders inside a temporary directory and reads the
 * resulting permission bits back with stat. The cases are a path with missing parents, existing
 * folders with wider permissions, and a name already taken by a regular file.
 */
#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/temp_dir.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateDirectory, CreatedPrivateWithItsMissingParents) {
  auto temp = TempDir::create("private-dir-");
  ASSERT_TRUE(temp.has_value());
  const fs::path path = temp->path() / "share" / "app";
  ASSERT_TRUE(ensure_private_directory(path).has_value());
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  // On this second call mkdir fails with EEXIST, which counts as success.
  EXPECT_TRUE(ensure_private_directory(path).has_value());
}

TEST(PrivateDirectory, OwnFolderIsTightenedAndAnotherUsersIsLeftAlone) {
  auto temp = TempDir::create("private-dir-");
  ASSERT_TRUE(temp.has_value());
  const fs::path own = temp->path() / "own";
  fs::create_directory(own);
  // The umask filters the mode that create_directory applies, so chmod sets 0755 exactly.
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  ASSERT_TRUE(ensure_private_directory(own).has_value());
  EXPECT_EQ(mode_of(own), 0700u);

  const fs::path shared = temp->path() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  // Giving a folder away needs privilege, so an ordinary user skips from here on, after the checks
  // on the own folder have run. A group of -1 leaves the group unchanged.
  if (::chown(shared.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot give a folder away";
  ASSERT_TRUE(ensure_private_directory(shared).has_value());
  EXPECT_EQ(mode_of(shared), 0755u);
}

TEST(PrivateDirectory, FileInThePlaceIsNotADirectory) {
  auto temp = TempDir::create("private-dir-");
  ASSERT_TRUE(temp.has_value());
  std::ofstream(temp->path() / "taken") << "x";
  auto made = ensure_private_directory(temp->path() / "taken");
  ASSERT_FALSE(made.has_value());
  // mkdir's EEXIST is accepted for the file too; the error comes from opening it with O_DIRECTORY.
  EXPECT_EQ(made.error().code, ENOTDIR);
}

}  // namespace
}  // namespace brisvale::platform
