// The open-folder registry: at most eight open folders keyed by folder id, each with its listing
// and caches, the poster cache shared by all of them, and the key of the folder and item ids.
//
// The registry has no lock of its own: it lives behind the workspace's registry mutex, which the
// caller holds around each operation here and never while scanning, reading files or rendering.
// Those run on values handed out by the registry (a ScanSeed, an ItemRef), which stay usable
// without the lock. A rescan replaces a folder's listing and drops all its cache entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/browser/browse_error.h"
#include "desktop/browser/listing.h"
#include "desktop/browser/open_folder.h"
#include "desktop/poster/poster_frame.h"
#include "desktop/preview/item_ref.h"
#include "desktop/preview/poster_cache.h"

namespace brisvale::desktop {

inline constexpr size_t kMaxOpenFolders = 8;

struct FolderRegistry {
  std::map<std::string, OpenFolder, std::less<>> folders;
  SharedPosterCache posters;
  IdKey id_key{};
};

// The folder is registered already: a copy of its listing.
struct AlreadyOpen {
  FolderListing listing;
};
// AlreadyOpen, or a new folder ready for scan_folder.
using PreparedFolder = std::variant<AlreadyOpen, ScanSeed>;

struct FolderName {
  std::string id;
  std::string name;

  bool operator==(const FolderName&) const = default;
};

// No folders, and a new poster cache that makes posters with `render` (ffmpeg, else the cached
// thumbnail, unless a caller gives its own).
FolderRegistry new_folder_registry(const IdKey& id_key, PosterRenderer render = render_poster);

// Opens the folder and names it; an open folder gives AlreadyOpen (checked before the limit of
// eight, so re-opening one of eight open folders succeeds), unless it is no longer in place: then
// the folder just opened from the path is handed out to be scanned and to take its place. Unreadable when the folder cannot be
// opened; TooManyFolders when eight are open. The display name is the final component of the
// path as given (the whole path when it has none), as lossy UTF-8.
BrowseResult<PreparedFolder> prepare_open_folder(FolderRegistry& registry, const std::filesystem::path& path);

// Registers a scanned folder under its listing's id and returns a copy of the listing; when the
// id is registered already, the scanned folder is dropped and the registered listing returned,
// unless the registered folder is no longer in place: then the scanned one replaces it.
BrowseResult<FolderListing> insert_folder(FolderRegistry& registry, OpenFolder scanned);

// For a rescan: a seed sharing the registered folder's descriptor, id and name.
BrowseResult<ScanSeed> folder_scan_seed(const FolderRegistry& registry, std::string_view folder_id);

// Puts a rescan's result in place: the folder's failed posters, preview cache and pile lists are
// dropped, its id-to-path map and listing replaced, and its descriptor is the one the scan went
// through (the registered one, or the folder opened again from its path).
BrowseResult<FolderListing> replace_folder(FolderRegistry& registry, OpenFolder scanned);

// For a rescan that failed: the folder stays registered with no items and empty caches, marked
// as cleared until a rescan succeeds.
void clear_folder_contents(FolderRegistry& registry, std::string_view folder_id);

// Drops the folder's failed posters (also for an unknown id) and then the folder; true when it
// was registered.
bool remove_open_folder(FolderRegistry& registry, std::string_view folder_id);

// Sorted by name, then id (bytes of the texts).
std::vector<FolderName> list_folder_names(const FolderRegistry& registry);
std::vector<FolderListing> collect_folder_listings(const FolderRegistry& registry);

std::optional<AuthorizedFolder> folder_root(const FolderRegistry& registry, std::string_view folder_id);

// FolderUnavailable when the folder or the item is unknown.
BrowseResult<ItemRef> find_item(const FolderRegistry& registry, std::string_view folder_id, std::string_view image_id);

std::optional<std::filesystem::path> item_relative_path(const FolderRegistry& registry, std::string_view folder_id,
                                                        std::string_view image_id);

}  // namespace brisvale::desktop
