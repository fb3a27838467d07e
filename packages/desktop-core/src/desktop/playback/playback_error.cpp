/*
 * Maps a PlaybackError to a string literal; a value outside the enumerators also reads as
 * "playback unavailable".
 */
#include "desktop/playback/playback_error.h"

namespace brisvale::desktop {

std::string_view display_playback_error(PlaybackError error) {
  switch (error) {
    case PlaybackError::SegmentOutOfRange:
      return "segment out of range";
    case PlaybackError::Unavailable:
      return "playback unavailable";
  }
  return "playback unavailable";
}

}  // namespace brisvale::desktop
