/*
 * Checks which directory entries the subfolder listing offers, in what order, and when it reports
 * a cut result. The tests fill a TestFolder and list it, either through the list helper or, where
 * an error or the descriptor itself matters, by calling list_subfolder_entries directly. The mount
 * point test reads the machine's real root directory instead, so its outcome depends on the system
 * it runs on.
 */
#include "desktop/browser/subfolders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/test_support/test_folder.h"
#include "platform/dir_fs.h"
#include "platform/directory_listing.h"

namespace brisvale::desktop {
namespace {

using test_support::TestFolder;

// A failed listing is recorded as a test failure and then replaced by an empty result, so the
// caller's comparison still runs without reading a missing value.
SubfolderNames list(const TestFolder& folder, uint64_t max_entries = 5000, uint64_t max_names = 200) {
  FsResult<SubfolderNames> names = list_subfolder_entries(folder.authorized(), max_entries, max_names);
  EXPECT_TRUE(names.has_value());
  return names ? *names : SubfolderNames{};
}

TEST(Subfolders, ListsPlainDirectoriesSortedByBytes) {
  TestFolder folder;
  EXPECT_EQ(list(folder), SubfolderNames{});
  for (const char* name : {"Zebra", "apple", "Holiday", "2024", ".thumbnails", ".git", "bad\xff", "a\\b"}) {
    folder.directory(name);
  }
  folder.file("photo.jpg");
  folder.link("link-to-dir", folder.path() / "apple");
  folder.link("dangling", folder.path() / "missing");
  // Byte order puts digits before capitals and capitals before small letters, so "Zebra" (0x5a)
  // comes ahead of "apple" (0x61).
  EXPECT_EQ(list(folder), (SubfolderNames{{"2024", "Holiday", "Zebra", "apple"}, false}));
}

TEST(Subfolders, Bounds) {
  TestFolder folder;
  // Starting at 1000 gives each number four digits, so byte order equals numeric order and the
  // first 200 of d1000 to d1249 end at d1199.
  for (int i = 0; i < 250; ++i) folder.directory("d" + std::to_string(1000 + i));
  SubfolderNames names = list(folder);
  ASSERT_EQ(names.names.size(), 200u);
  EXPECT_TRUE(names.truncated);
  EXPECT_EQ(names.names.front(), "d1000");
  EXPECT_EQ(names.names.back(), "d1199");

  EXPECT_EQ(list(folder, 0), (SubfolderNames{{}, true}));
  // With 250 entries, a bound of 249 leaves one unexamined and counts as cut, while a bound of
  // exactly 250 does not.
  EXPECT_TRUE(list(folder, 249).truncated);
  EXPECT_EQ(list(folder, 250, 250).names.size(), 250u);
  EXPECT_FALSE(list(folder, 250, 250).truncated);
  TestFolder empty;
  EXPECT_EQ(list(empty, 0), SubfolderNames{});
}

TEST(Subfolders, ListingThatFailsPartWayIsTruncated) {
  TestFolder folder;
  for (const char* name : {"a", "b", "c", "d"}) folder.directory(name);
  const AuthorizedFolder authorized = folder.authorized();
  // The failure is tied to this descriptor, so the listing below must use the same
  // AuthorizedFolder.
  platform::ScopedListingFailure failure(authorized.dir->get(), 2, EIO);
  FsResult<SubfolderNames> names = list_subfolder_entries(authorized, 5000, 200);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->names.size(), 2u);
  EXPECT_TRUE(names->truncated);
}

// Every move into a mount below the folder is refused as a link, so a mount point is no
// destination. "/" has "proc" mounted below it.
TEST(Subfolders, MountPointsAreNotListed) {
  auto root = open_authorized_folder("/");
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(platform::stat_beneath(root->dir->get(), "proc")->mount_root);
  FsResult<SubfolderNames> names = list_subfolder_entries(*root, 5000, 200);
  ASSERT_TRUE(names.has_value());
  const auto& listed = names->names;
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "proc"), listed.end());
  // Finding "usr" shows that the listing worked, so the absence of "proc" is not just an empty
  // result.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "usr"), listed.end());
}

TEST(Subfolders, UnlistableFolderIsIo) {
  TestFolder folder;
  folder.file("photo.jpg");
  platform::UniqueFd file(::open((folder.path() / "photo.jpg").c_str(), O_RDONLY | O_CLOEXEC));
  FsResult<SubfolderNames> names =
      list_subfolder_entries(AuthorizedFolder{folder.path(), platform::share_fd(std::move(file))}, 10, 10);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().kind, FsSafetyErrorKind::Io);
  EXPECT_EQ(names.error().os.code, ENOTDIR);
}

}  // namespace
}  // namespace brisvale::desktop
