// The playback cache folder on disk: reading segment files, listing session folders with their
// sizes, and trimming the folder back below three quarters of its limit.
//
// Session folders outlive their sessions and runs of the application; only trimming deletes
// them, oldest first, and never the folder of a running session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace brisvale::desktop {

// The largest segment file ever served: 32 MiB.
inline constexpr uint64_t kMaxSegmentFileBytes = 32u * 1024 * 1024;

// The whole file when it opens, reads and holds 1 byte to 32 MiB; otherwise none.
std::optional<std::vector<uint8_t>> read_small_file(const std::filesystem::path& path);

// Deletes the oldest session folders (by last-write time, then size, then path) other than the
// `live` ones until the cache holds at most limit / 4 × 3 bytes. A folder that cannot be deleted
// stays and still counts. Nothing happens when the cache folder cannot be listed.
void trim_playback_cache(const std::filesystem::path& root,
                         const std::set<std::filesystem::path>& live, uint64_t limit);

}  // namespace brisvale::desktop
