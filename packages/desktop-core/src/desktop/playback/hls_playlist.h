// The video-on-demand HLS playlist of a video, computed from its duration alone so that it never
// waits for an encoder. Pure; touches no shared state.
#pragma once

#include <cstdint>
#include <string>

namespace brisvale::desktop {

// Every segment of segment_count(duration_ms) with its duration: 2.000 each, the last one the
// rest (at most 2.000; 0.001 for a duration of 0). Lines end with a single line feed.
std::string hls_playlist(uint64_t duration_ms);

}  // namespace brisvale::desktop
