#include "desktop/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/browser/scan.h"
#include "desktop/test_support/test_folder.h"

namespace brisvale::desktop {
namespace {

using test_support::TestFolder;

IdKey test_key() {
  IdKey key{};
  key.fill(0x11);
  return key;
}

FolderRegistry empty_registry() {
  return new_folder_registry(test_key(), [](const std::filesystem::path&, int, uint32_t) { return std::nullopt; });
}

// A scanned folder as the opening road makes it, without the canonical open.
OpenFolder scanned_folder(const TestFolder& folder, const std::string& name) {
  AuthorizedFolder authorized = folder.authorized();
  ScanSeed seed;
  seed.folder.granted = authorized;
  seed.folder.listing.id = folder_media_id(test_key(), authorized.path.native());
  seed.folder.listing.name = name;
  seed.id_key = test_key();
  BrowseResult<OpenFolder> scanned = scan_folder(std::move(seed));
  EXPECT_TRUE(scanned.has_value());
  return std::move(*scanned);
}

TEST(Registry, HoldsAtMostEightFolders) {
  FolderRegistry registry = empty_registry();
  std::vector<std::unique_ptr<TestFolder>> folders;
  for (int i = 0; i < 9; ++i) folders.push_back(std::make_unique<TestFolder>());
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(insert_folder(registry, scanned_folder(*folders[i], "F" + std::to_string(i))).has_value());
  }
  BrowseResult<FolderListing> ninth = insert_folder(registry, scanned_folder(*folders[8], "F8"));
  ASSERT_FALSE(ninth.has_value());
  EXPECT_EQ(ninth.error(), BrowseError::TooManyFolders);
  EXPECT_EQ(display_browse_error(ninth.error()),
            "Eight folders are already open. Remove access to one before choosing another.");
  // Registering one of the eight again returns the registered listing, not a refusal.
  BrowseResult<FolderListing> again = insert_folder(registry, scanned_folder(*folders[0], "renamed"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->name, "F0");
  EXPECT_EQ(registry.folders.size(), 8u);
}

TEST(Registry, ListsFoldersByNameThenId) {
  FolderRegistry registry = empty_registry();
  TestFolder a, b, c;
  insert_folder(registry, scanned_folder(a, "Same"));
  insert_folder(registry, scanned_folder(b, "Same"));
  insert_folder(registry, scanned_folder(c, "Holiday"));
  std::vector<FolderName> names = list_folder_names(registry);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].name, "Holiday");
  EXPECT_EQ(names[1].name, "Same");
  EXPECT_LT(names[1].id, names[2].id);
  std::vector<FolderListing> listings = collect_folder_listings(registry);
  ASSERT_EQ(listings.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(listings[i].id, names[i].id);
}

TEST(Registry, ItemRefOutlivesTheRegistryEntry) {
  TestFolder folder;
  folder.file("photo.jpg", 3);
  FolderRegistry registry = empty_registry();
  FolderListing listing = *insert_folder(registry, scanned_folder(folder, "Pictures"));
  ASSERT_EQ(listing.items.size(), 1u);
  const std::string image_id = listing.items[0].id;

  BrowseResult<ItemRef> item = find_item(registry, listing.id, image_id);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->relative_path, "photo.jpg");
  EXPECT_EQ(item->folder.path, folder.path());
  EXPECT_EQ(item->posters, registry.posters);
  EXPECT_EQ(item_relative_path(registry, listing.id, image_id), std::filesystem::path("photo.jpg"));

  EXPECT_EQ(find_item(registry, listing.id, "ffffffffffffffffffffffffffffffff").error(), BrowseError::FolderUnavailable);
  EXPECT_EQ(find_item(registry, "ffffffffffffffffffffffffffffffff", image_id).error(), BrowseError::FolderUnavailable);
  EXPECT_EQ(item_relative_path(registry, listing.id, "nope"), std::nullopt);

  EXPECT_TRUE(remove_open_folder(registry, listing.id));
  EXPECT_FALSE(remove_open_folder(registry, listing.id));
  EXPECT_EQ(folder_root(registry, listing.id), std::nullopt);
  // The item's own share of the descriptor still reaches the file.
  struct stat st {};
  EXPECT_EQ(::fstatat(item->folder.dir->get(), item->relative_path.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(st.st_size, 3);
}

TEST(Registry, RescanReplacesListingAndDropsCaches) {
  TestFolder folder, other;
  folder.file("a.jpg");
  FolderRegistry registry = empty_registry();
  FolderListing listing = *insert_folder(registry, scanned_folder(folder, "Pictures"));
  FolderListing other_listing = *insert_folder(registry, scanned_folder(other, "Other"));
  OpenFolder& open = registry.folders.at(listing.id);
  open.preview_cache.push_back(CachedPreview{"k", {1, 2, 3}, 1, 1});
  open.preview_cache_bytes = 3;
  open.session_index->lock_ignoring_poison()->emplace(SessionIndexKey{PileId::big_videos(), 0},
                                                      std::make_shared<std::vector<uint32_t>>());
  registry.posters->state.lock_ignoring_poison()->failures = {{listing.id, "x", "v1-0-0"},
                                                              {other_listing.id, "y", "v1-0-0"}};
  const platform::SharedFd registered_dir = open.granted.dir;

  folder.file("b.mp4");
  BrowseResult<ScanSeed> seed = folder_scan_seed(registry, listing.id);
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ(seed->folder.granted.dir, registered_dir);
  EXPECT_EQ(seed->folder.listing.name, "Pictures");
  EXPECT_TRUE(seed->folder.listing.items.empty());
  BrowseResult<FolderListing> replaced = replace_folder(registry, *scan_folder(std::move(*seed)));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->items.size(), 2u);
  // Unchanged files keep their ids.
  EXPECT_EQ(replaced->items[0].id, listing.items[0].id);

  const OpenFolder& after = registry.folders.at(listing.id);
  EXPECT_EQ(after.granted.dir, registered_dir);
  EXPECT_TRUE(after.preview_cache.empty());
  EXPECT_EQ(after.preview_cache_bytes, 0u);
  EXPECT_TRUE(after.session_index->lock_ignoring_poison()->empty());
  EXPECT_EQ(after.item_paths.size(), 2u);
  EXPECT_EQ(registry.posters->state.lock_ignoring_poison()->failures,
            (std::deque<PosterKey>{{other_listing.id, "y", "v1-0-0"}}));

  EXPECT_EQ(folder_scan_seed(registry, "unknown").error(), BrowseError::FolderUnavailable);
  OpenFolder stray;
  stray.listing.id = "unknown";
  EXPECT_EQ(replace_folder(registry, std::move(stray)).error(), BrowseError::FolderUnavailable);
}

TEST(Registry, FailedRescanEmptiesButKeepsTheFolder) {
  TestFolder folder;
  folder.file("a.jpg");
  FolderRegistry registry = empty_registry();
  FolderListing listing = *insert_folder(registry, scanned_folder(folder, "Pictures"));
  registry.folders.at(listing.id).listing.skipped = 3;
  registry.folders.at(listing.id).listing.truncated = true;

  clear_folder_contents(registry, listing.id);
  clear_folder_contents(registry, "unknown");
  const OpenFolder& after = registry.folders.at(listing.id);
  EXPECT_TRUE(after.listing.items.empty());
  EXPECT_EQ(after.listing.skipped, 0u);
  EXPECT_FALSE(after.listing.truncated);
  EXPECT_TRUE(after.item_paths.empty());
  EXPECT_EQ(after.listing.name, "Pictures");
  ASSERT_TRUE(folder_root(registry, listing.id).has_value());
  EXPECT_EQ(folder_root(registry, listing.id)->path, folder.path());
}

TEST(Registry, RemovingAnUnknownFolderStillPurgesItsFailures) {
  FolderRegistry registry = empty_registry();
  registry.posters->state.lock_ignoring_poison()->failures = {{"gone", "x", "v1-0-0"}, {"kept", "y", "v1-0-0"}};
  EXPECT_FALSE(remove_open_folder(registry, "gone"));
  EXPECT_EQ(registry.posters->state.lock_ignoring_poison()->failures, (std::deque<PosterKey>{{"kept", "y", "v1-0-0"}}));
}

TEST(RenderPoster, IsTheRegistrysDefaultRenderer) {
  const FolderRegistry registry = new_folder_registry(IdKey{});
  using Renderer = std::optional<ImageBytes> (*)(const std::filesystem::path&, int, uint32_t);
  const Renderer* renderer = registry.posters->render.target<Renderer>();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(*renderer, &render_poster);
}

}  // namespace
}  // namespace brisvale::desktop
