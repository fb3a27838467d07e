// What a folder scan produces: the listed photos and videos of one folder, sorted by name, with
// the count of entries left out and whether the scan stopped at a limit. Listings are plain
// values, copied whole whenever they leave the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/browser/media_kind.h"

namespace brisvale::desktop {

struct MediaItem {
  std::string id;
  // The file name as UTF-8, invalid bytes replaced by U+FFFD: for display and sorting only. The
  // file is always reached through the exact name in the folder's id-to-path map.
  std::string name;
  uint64_t size = 0;
  // Last-write time in whole Unix seconds (rounded down); none before 1970 or when unknown.
  std::optional<int64_t> modified;
  MediaKind kind = MediaKind::Photo;

  bool operator==(const MediaItem&) const = default;
};

struct FolderListing {
  std::string id;
  std::string name;
  std::vector<MediaItem> items;
  uint64_t skipped = 0;
  bool truncated = false;

  bool operator==(const FolderListing&) const = default;
};

}  // namespace brisvale::desktop
