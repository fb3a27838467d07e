// One open folder as the registry holds it: its granted directory, its listing, the map from
// item ids to exact file names, its preview cache and its cached pile position lists.
//
// The pile lists have a mutex of their own, because pile pages are computed through a shared
// reference to the registry; a poisoned one is used as it is.
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/browser/item_paths.h"
#include "desktop/browser/listing.h"
#include "desktop/browser/media_id.h"
#include "desktop/browser/pile_id.h"
#include "desktop/safety/authorized_folder.h"
#include "platform/poisonable.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {

// One finished preview in a folder's preview cache.
struct CachedPreview {
  std::string key;
  std::vector<uint8_t> jpeg;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A pile and the UTC offset its month lists were computed for (0 for the other piles).
struct SessionIndexKey {
  PileId pile;
  int32_t utc_offset_minutes = 0;

  auto operator<=>(const SessionIndexKey&) const = default;
};

// Positions in the listing's items, in pile order.
using PilePositions = std::shared_ptr<const std::vector<uint32_t>>;
using SessionIndex = platform::Poisonable<std::map<SessionIndexKey, PilePositions>>;

struct OpenFolder {
  // The folder's canonical path and the shared descriptor of its open directory.
  AuthorizedFolder granted;
  FolderListing listing;
  // Oldest first; preview_cache_bytes is the sum of their JPEG lengths.
  std::deque<CachedPreview> preview_cache;
  uint64_t preview_cache_bytes = 0;
  // Item id to the item's path relative to root (its file name exactly as listed), over the
  // positions of listing.items: replaced and cleared together with them.
  ItemPaths item_paths;
  // Set when a rescan failed and the listing was emptied: it then tells nothing about which files
  // are gone. A successful rescan clears it.
  bool contents_cleared = false;
  std::unique_ptr<SessionIndex> session_index = std::make_unique<SessionIndex>();
};

// A folder ready to be scanned: an OpenFolder with an empty listing and maps, and a copy of the
// registry's id key.
struct ScanSeed {
  OpenFolder folder;
  IdKey id_key{};
};

inline AuthorizedFolder authorized_folder_of(const OpenFolder& folder) { return folder.granted; }

}  // namespace brisvale::desktop
