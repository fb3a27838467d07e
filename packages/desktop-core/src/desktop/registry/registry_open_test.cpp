#include "desktop/registry/registry.h"

#include <gtest/gtest.h>

#include "desktop/browser/scan.h"
#include "desktop/test_support/test_folder.h"

namespace brisvale::desktop {
namespace {

using test_support::TestFolder;

FolderRegistry empty_registry() {
  IdKey key{};
  key.fill(0x22);
  return new_folder_registry(key, {});
}

// Opens, scans and registers a folder the way the opening road does.
FolderListing open_and_register(FolderRegistry& registry, const std::filesystem::path& path) {
  BrowseResult<PreparedFolder> prepared = prepare_open_folder(registry, path);
  EXPECT_TRUE(prepared.has_value());
  if (!prepared) return {};
  if (auto* open = std::get_if<AlreadyOpen>(&*prepared)) return open->listing;
  BrowseResult<OpenFolder> scanned = scan_folder(std::move(std::get<ScanSeed>(*prepared)));
  EXPECT_TRUE(scanned.has_value());
  return *insert_folder(registry, std::move(*scanned));
}

TEST(RegistryOpen, NamesFolderByTheGivenPathAndIdsByTheCanonicalOne) {
  TestFolder folder;
  folder.directory("Pictures");
  folder.file("Pictures/a.jpg");
  folder.link("Shortcut", folder.path() / "Pictures");
  FolderRegistry registry = empty_registry();

  BrowseResult<PreparedFolder> prepared = prepare_open_folder(registry, folder.path() / "Shortcut");
  ASSERT_TRUE(prepared.has_value());
  ScanSeed& seed = std::get<ScanSeed>(*prepared);
  EXPECT_EQ(seed.folder.listing.name, "Shortcut");
  EXPECT_EQ(seed.folder.granted.path, folder.path() / "Pictures");
  EXPECT_EQ(seed.folder.listing.id, folder_media_id(registry.id_key, (folder.path() / "Pictures").native()));
  EXPECT_EQ(seed.id_key, registry.id_key);

  FolderListing listing = open_and_register(registry, folder.path() / "Pictures/");
  EXPECT_EQ(listing.name, "Pictures");
  ASSERT_EQ(listing.items.size(), 1u);
  // Another form of the same directory finds it open.
  BrowseResult<PreparedFolder> again = prepare_open_folder(registry, folder.path() / "Shortcut");
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(std::holds_alternative<AlreadyOpen>(*again));
  EXPECT_EQ(std::get<AlreadyOpen>(*again).listing, listing);
  EXPECT_EQ(registry.folders.size(), 1u);

  EXPECT_EQ(prepare_open_folder(registry, folder.path() / "missing").error(), BrowseError::Unreadable);
  EXPECT_EQ(prepare_open_folder(registry, folder.path() / "Pictures/a.jpg").error(), BrowseError::Unreadable);
}

TEST(RegistryOpen, NinthFolderIsRefusedButOpenOnesReopen) {
  std::vector<std::unique_ptr<TestFolder>> folders;
  for (int i = 0; i < 9; ++i) folders.push_back(std::make_unique<TestFolder>());
  FolderRegistry registry = empty_registry();
  for (int i = 0; i < 8; ++i) open_and_register(registry, folders[i]->path());
  EXPECT_EQ(prepare_open_folder(registry, folders[8]->path()).error(), BrowseError::TooManyFolders);
  BrowseResult<PreparedFolder> reopened = prepare_open_folder(registry, folders[3]->path());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_TRUE(std::holds_alternative<AlreadyOpen>(*reopened));

  // A folder whose rescan failed still counts towards the eight.
  clear_folder_contents(registry, registry.folders.begin()->first);
  EXPECT_EQ(prepare_open_folder(registry, folders[8]->path()).error(), BrowseError::TooManyFolders);
}

TEST(RegistryOpen, RootGetsItsWholePathAsName) {
  FolderRegistry registry = empty_registry();
  BrowseResult<PreparedFolder> prepared = prepare_open_folder(registry, "/");
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(std::get<ScanSeed>(*prepared).folder.listing.name, "/");
}

}  // namespace
}  // namespace brisvale::desktop
