// The folder scan: one level of one granted folder turned into its listed photos and videos.
//
// It reads names and metadata only, never file contents, and never opens an entry. Links, mount
// points, FIFOs, sockets, devices, entries whose metadata cannot be read, photos over 32 MiB,
// media names holding "\" (a relative path splits there) and duplicate ids are counted in
// `skipped`; directories, non-media names and names starting "._"
// are ignored silently. Items are sorted by the bytes of their names.
#pragma once

#include <cstdint>

#include "desktop/browser/browse_error.h"
#include "desktop/browser/open_folder.h"

namespace brisvale::desktop {

inline constexpr uint64_t kScanMaxEntries = 500000;
inline constexpr uint64_t kScanMaxItems = 100000;
// The largest photo that is listed, previewed or read, inclusive.
inline constexpr uint64_t kMaxPhotoBytes = 33554432;

// Fills the seed's listing (items, skipped, truncated) and id-to-path map. Unreadable only when
// the directory cannot be listed at all; the folder is then dropped. A listing that fails
// part-way counts one skipped entry and is truncated: what it holds is all that could be read.
BrowseResult<OpenFolder> scan_folder(ScanSeed seed);

}  // namespace brisvale::desktop
