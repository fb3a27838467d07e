/*
 * Keeps the map of open folders and hands out copies of what it holds. A scanned folder enters
 * through insert_folder; a rescan starts from folder_scan_seed and ends in replace_folder or, when
 * it failed, in clear_folder_contents. Those two share drop_folder_caches, so that nothing derived
 * from an old listing outlives it. Lookups that miss report an error or an empty value and change
 * nothing.
 */
#include "desktop/registry/registry.h"

#include <algorithm>

namespace brisvale::desktop {
namespace {

// Drops everything the folder derived from its previous listing.
void drop_folder_caches(PosterCache& posters, OpenFolder& folder) {
  // Failures are filed under the folder's id in the cache that all folders share, so other folders
  // keep theirs.
  purge_failed_posters(posters, folder.listing.id);
  folder.preview_cache.clear();
  // Has to follow the clear: eviction relies on this total matching the entries.
  folder.preview_cache_bytes = 0;
  // The index is emptied in place under its own lock. A poisoned lock does not matter here, since
  // the contents are discarded.
  folder.session_index->lock_ignoring_poison()->clear();
}

// The map's transparent std::less<> finds a string_view without building a string. The pointer
// holds until that folder is erased.
OpenFolder* find_folder(FolderRegistry& registry, std::string_view folder_id) {
  auto it = registry.folders.find(folder_id);
  return it == registry.folders.end() ? nullptr : &it->second;
}

const OpenFolder* find_folder(const FolderRegistry& registry, std::string_view folder_id) {
  auto it = registry.folders.find(folder_id);
  return it == registry.folders.end() ? nullptr : &it->second;
}

std::vector<const OpenFolder*> folders_by_name(const FolderRegistry& registry) {
  std::vector<const OpenFolder*> sorted;
  sorted.reserve(registry.folders.size());
  for (const auto& [id, folder] : registry.folders) sorted.push_back(&folder);
  // The id settles equal names, so the order is the same on each call. Bytes are compared, so
  // "Zoo" comes before "apple".
  std::sort(sorted.begin(), sorted.end(), [](const OpenFolder* a, const OpenFolder* b) {
    if (a->listing.name != b->listing.name) return a->listing.name < b->listing.name;
    return a->listing.id < b->listing.id;
  });
  return sorted;
}

}  // namespace

FolderRegistry new_folder_registry(const IdKey& id_key, PosterRenderer render) {
  FolderRegistry registry;
  registry.posters = new_poster_cache(std::move(render));
  registry.id_key = id_key;
  return registry;
}

// A registered folder whose descriptor stayed on a drive that went away (or a folder moved aside)
// gives way to the same folder scanned anew from its path.
namespace {
// Any error of the check counts as no longer in place, whichever it is.
bool replaced_by_reopened(const OpenFolder& existing) { return !check_folder_in_place(existing.granted).has_value(); }
}  // namespace

// The id can be registered by now even if it was not when the scan began, because scans run
// without the registry lock. The lookup comes before the limit, so with eight folders open a known
// one still succeeds and only a ninth is refused.
BrowseResult<FolderListing> insert_folder(FolderRegistry& registry, OpenFolder scanned) {
  if (const OpenFolder* existing = find_folder(registry, scanned.listing.id)) {
    if (!replaced_by_reopened(*existing)) return existing->listing;
    return replace_folder(registry, std::move(scanned));
  }
  if (registry.folders.size() >= kMaxOpenFolders) return std::unexpected(BrowseError::TooManyFolders);
  // A copy, because the listing moves into the map with its own id, and the map key must equal it.
  std::string id = scanned.listing.id;
  auto [it, inserted] = registry.folders.emplace(std::move(id), std::move(scanned));
  return it->second.listing;
}

BrowseResult<ScanSeed> folder_scan_seed(const FolderRegistry& registry, std::string_view folder_id) {
  const OpenFolder* folder = find_folder(registry, folder_id);
  if (folder == nullptr) return std::unexpected(BrowseError::FolderUnavailable);
  // Items and counts are not copied; the scan starts with an empty listing. Keeping the id and the
  // key lets an item with an unchanged name get its old id again.
  ScanSeed seed;
  seed.folder.granted = folder->granted;
  seed.folder.listing.id = folder->listing.id;
  seed.folder.listing.name = folder->listing.name;
  seed.id_key = registry.id_key;
  return seed;
}

BrowseResult<FolderListing> replace_folder(FolderRegistry& registry, OpenFolder scanned) {
  OpenFolder* folder = find_folder(registry, scanned.listing.id);
  if (folder == nullptr) return std::unexpected(BrowseError::FolderUnavailable);
  // Runs before the new listing goes in and under the same id, as scanned was looked up by its
  // own.
  drop_folder_caches(*registry.posters, *folder);
  folder->granted = std::move(scanned.granted);
  // Map and listing must change together: item_paths yields positions that are used to index
  // listing.items.
  folder->item_paths = std::move(scanned.item_paths);
  folder->listing = std::move(scanned.listing);
  folder->contents_cleared = false;
  return folder->listing;
}

void clear_folder_contents(FolderRegistry& registry, std::string_view folder_id) {
  OpenFolder* folder = find_folder(registry, folder_id);
  if (folder == nullptr) return;
  drop_folder_caches(*registry.posters, *folder);
  // Emptied along with the items it refers to, so find_item then answers FolderUnavailable for
  // every item of this folder.
  folder->item_paths.clear();
  folder->listing.items.clear();
  folder->listing.skipped = 0;
  folder->listing.truncated = false;
  folder->contents_cleared = true;
}

bool remove_open_folder(FolderRegistry& registry, std::string_view folder_id) {
  purge_failed_posters(*registry.posters, folder_id);
  auto it = registry.folders.find(folder_id);
  if (it == registry.folders.end()) return false;
  // Erased last and by iterator: folder_id may be a view of the folder's own id and is not read
  // after this.
  registry.folders.erase(it);
  return true;
}

std::vector<FolderName> list_folder_names(const FolderRegistry& registry) {
  std::vector<FolderName> names;
  for (const OpenFolder* folder : folders_by_name(registry)) {
    names.push_back(FolderName{folder->listing.id, folder->listing.name});
  }
  return names;
}

std::vector<FolderListing> collect_folder_listings(const FolderRegistry& registry) {
  std::vector<FolderListing> listings;
  for (const OpenFolder* folder : folders_by_name(registry)) listings.push_back(folder->listing);
  return listings;
}

std::optional<AuthorizedFolder> folder_root(const FolderRegistry& registry, std::string_view folder_id) {
  const OpenFolder* folder = find_folder(registry, folder_id);
  if (folder == nullptr) return std::nullopt;
  return authorized_folder_of(*folder);
}

BrowseResult<ItemRef> find_item(const FolderRegistry& registry, std::string_view folder_id, std::string_view image_id) {
  const OpenFolder* folder = find_folder(registry, folder_id);
  if (folder == nullptr) return std::unexpected(BrowseError::FolderUnavailable);
  const std::vector<MediaItem>& items = folder->listing.items;
  // A position is valid only for the items it was looked up with, so this same list is used for
  // the id and the path below.
  const std::optional<uint32_t> position = folder->item_paths.find(items, image_id);
  if (!position) return std::unexpected(BrowseError::FolderUnavailable);
  // The ref shares the registry's poster cache, so a failure recorded through it is one that a
  // later purge here can drop.
  return ItemRef{
      .folder_id = folder->listing.id,
      .image_id = items[*position].id,
      .folder = folder->granted,
      .relative_path = folder->item_paths.path_of(items, *position),
      .posters = registry.posters,
  };
}

std::optional<std::filesystem::path> item_relative_path(const FolderRegistry& registry, std::string_view folder_id,
                                                        std::string_view image_id) {
  const OpenFolder* folder = find_folder(registry, folder_id);
  if (folder == nullptr) return std::nullopt;
  return folder->item_paths.find_path(folder->listing.items, image_id);
}

}  // namespace brisvale::desktop
