// The fallback poster: a thumbnail that the desktop already keeps of the video in its shared
// thumbnail cache. Read only: nothing is generated or written into the cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brisvale::desktop {

// A fully opaque PNG of the cached thumbnail of `video` (the size closest above `size_px`
// preferred); none when no valid thumbnail is cached. A thumbnail recorded for another
// modification time of the video is stale and never used.
std::optional<std::vector<uint8_t>> poster_frame_shell(const std::filesystem::path& video,
                                                       uint32_t size_px);

}  // namespace brisvale::desktop
