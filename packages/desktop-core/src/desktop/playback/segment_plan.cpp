/*
 * Turns a duration into a segment count and a segment number into its file name.
 */
#include "desktop/playback/segment_plan.h"

#include <algorithm>

namespace brisvale::desktop {

uint32_t segment_count(uint64_t duration_ms) {
  const uint64_t counted = duration_ms < kSegmentSlackMillis ? 0 : duration_ms - kSegmentSlackMillis;
  // Rounds up: 10,000 ms counts 9,750, four whole and a rest, so 5.
  const uint64_t whole = counted / kSegmentMillis + (counted % kSegmentMillis != 0 ? 1 : 0);
  return static_cast<uint32_t>(std::clamp<uint64_t>(whole, 1, kMaxSegmentCount));
}

std::string segment_file_name(uint32_t segment) { return std::to_string(segment) + ".ts"; }

}  // namespace brisvale::desktop
