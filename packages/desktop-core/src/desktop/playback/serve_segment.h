// Serving one HLS segment of a playback target: from its file in the session folder when it is
// there, else by reusing or (re)starting the session's encoder and waiting for the file.
//
// All encoder bookkeeping happens under the sessions lock: reuse, eviction of the least recently
// used encoder (at most two run), cache trimming, folder creation and the start. The lock is never
// held while a segment is read or while the request sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "desktop/playback/playback_error.h"
#include "desktop/playback/playback_state.h"

namespace brisvale::desktop {

// How long a request waits for its segment after starting or reusing an encoder.
inline constexpr std::chrono::seconds kSegmentWait{20};

// A segment within 3 of what a running encoder has written reuses it.
inline constexpr uint32_t kEncoderReuseLead = 3;

// 16 to 64 ASCII hexadecimal digits of either case.
bool is_session_key(std::string_view key);

// The bytes of segment `n` of the video that `video_fd` holds open (a playback target's). Blocks
// up to about 20 seconds; call it on a blocking worker.
PlaybackResult<std::vector<uint8_t>> serve_hls_segment(PlaybackState& state, std::string_view session_key,
                                                       int video_fd, uint64_t duration_ms, uint32_t n);

}  // namespace brisvale::desktop
