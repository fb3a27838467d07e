// How a video is cut into HLS segments: the segment length shared by the segment count, the
// encoder's options and the playlist, and the segment files' names.
#pragma once

#include <cstdint>
#include <string>

namespace brisvale::desktop {

inline constexpr uint32_t kSegmentSeconds = 2;
inline constexpr uint64_t kSegmentMillis = uint64_t{kSegmentSeconds} * 1000;
inline constexpr uint32_t kMaxSegmentCount = 1'000'000;

// A final part shorter than this beyond the whole segments is not counted.
inline constexpr uint64_t kSegmentSlackMillis = 250;

// ⌈(d − 250 ms) / 2 s⌉, at least 1 and at most 1,000,000.
uint32_t segment_count(uint64_t duration_ms);

// "12.ts" for segment 12.
std::string segment_file_name(uint32_t segment);

}  // namespace brisvale::desktop
