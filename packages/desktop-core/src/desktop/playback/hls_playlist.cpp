/*
 * Lists the segments that segment_count gives for a duration, using the same file names that the
 * progress check looks for on disk.
 */
#include "desktop/playback/hls_playlist.h"

#include <algorithm>
#include <cstdio>

#include "desktop/playback/segment_plan.h"

namespace brisvale::desktop {

namespace {

// For 5300 ms and three segments, the last starts at 4000 and gets 1300. For 2250 ms and one
// segment, the rest is cut to 2000.
uint64_t segment_duration_ms(uint64_t duration_ms, uint32_t segment, uint32_t count) {
  if (segment + 1 < count) return kSegmentMillis;
  const uint64_t start = kSegmentMillis * segment;
  return duration_ms > start ? std::min(duration_ms - start, kSegmentMillis) : 1;
}

}  // namespace

std::string hls_playlist(uint64_t duration_ms) {
  const uint32_t count = segment_count(duration_ms);
  std::string text =
      "#EXTM3U\n"
      "#EXT-X-VERSION:3\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-TARGETDURATION:" + std::to_string(kSegmentSeconds) + "\n"
      "#EXT-X-MEDIA-SEQUENCE:0\n"
      "#EXT-X-INDEPENDENT-SEGMENTS\n";
  // An entry takes at most 25 characters at "999999.ts", so 32 each avoids regrowth.
  text.reserve(text.size() + size_t{count} * 32 + 16);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t ms = segment_duration_ms(duration_ms, i, count);
    char line[64];
    std::snprintf(line, sizeof line, "#EXTINF:%llu.%03llu,\n", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    text += line;
    text += segment_file_name(i);
    text += '\n';
  }
  text += "#EXT-X-ENDLIST\n";
  return text;
}

}  // namespace brisvale::desktop
