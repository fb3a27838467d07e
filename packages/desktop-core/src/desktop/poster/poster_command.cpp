/*
 * Turns a video's duration into a seek position and builds the arguments with which ffmpeg takes
 * one frame there.
 */
#include "desktop/poster/poster_command.h"

#include <algorithm>
#include <cstdio>

namespace brisvale::desktop {

namespace {
constexpr double kMaxPosterSeekSeconds = 30.0;
constexpr double kUnknownDurationSeekSeconds = 1.0;
}  // namespace

double poster_seek_seconds(std::optional<uint64_t> duration_ms) {
  if (!duration_ms) return kUnknownDurationSeekSeconds;
  // Dividing milliseconds by 10000 gives a tenth in seconds: 60000 ms gives 6.0, and from 300000
  // ms on the result stays at 30.
  return std::min(static_cast<double>(*duration_ms) / 10000.0, kMaxPosterSeekSeconds);
}

std::string format_seek_seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::vector<std::string> poster_frame_args(const std::filesystem::path& video, uint32_t size_px,
                                           double seek_seconds) {
  const std::string size = std::to_string(size_px);
  // The seek option stands before the input, so ffmpeg seeks in the file instead of decoding and
  // dropping everything up to the position.
  return {
      "-nostdin",
      "-hide_banner",
      "-loglevel",
      "error",
      "-ss",
      format_seek_seconds(seek_seconds),
      "-i",
      "file:" + video.string(),
      "-frames:v",
      "1",
      "-vf",
      "scale=" + size + ":" + size + ":force_original_aspect_ratio=decrease",
      "-f",
      "image2pipe",
      "-vcodec",
      "mjpeg",
      "pipe:1",
  };
}

}  // namespace brisvale::desktop
