// PlaybackError, the one-byte error of serving HLS segments.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace brisvale::desktop {

enum class PlaybackError : uint8_t {
  // The segment number is not below the video's segment count.
  SegmentOutOfRange = 0,
  // Everything else: a bad session key, no ffmpeg, a poisoned lock, a folder or encoder failure,
  // no segment within the wait.
  Unavailable = 1,
};

template <typename T>
using PlaybackResult = std::expected<T, PlaybackError>;

// Short lower-case description ("segment out of range").
std::string_view display_playback_error(PlaybackError error);

}  // namespace brisvale::desktop
