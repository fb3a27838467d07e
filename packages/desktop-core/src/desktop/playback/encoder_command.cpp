/*
 * Builds ffmpeg's argument list for a start segment and spawns ffmpeg with it in the session
 * folder. Playback installs the forwarding function as its EncoderStarter, and the video reaches
 * the child as a descriptor path instead of its own name.
 */
#include "desktop/playback/encoder_command.h"

#include "desktop/playback/segment_plan.h"

namespace brisvale::desktop {

std::vector<std::string> hls_encoder_args(const std::filesystem::path& video, uint32_t start_segment) {
  // Widened before multiplying, since twice a large 32-bit segment number would wrap.
  const std::string start_seconds = std::to_string(uint64_t{kSegmentSeconds} * start_segment);
  const std::string segment_seconds = std::to_string(kSegmentSeconds);
  // Order matters: "-ss" before "-i" seeks the input. The "?" lets a video without sound through,
  // and even dimensions are needed for yuv420p. "temp_file" gives a segment its final name once it
  // is complete, which advance_encoder_progress relies on when it takes an existing file as
  // finished.
  return {
      "-nostdin",
      "-hide_banner",
      "-loglevel", "error",
      "-ss", start_seconds,
      "-i", "file:" + video.string(),
      "-map", "0:v:0",
      "-map", "0:a:0?",
      "-sn",
      "-dn",
      "-vf",
      "scale='min(1920,iw)':'min(1920,ih)':force_original_aspect_ratio=decrease:"
      "force_divisible_by=2,format=yuv420p",
      "-c:v", "libx264",
      "-preset", "veryfast",
      "-b:v", "6M",
      "-maxrate", "8M",
      "-bufsize", "8M",
      "-profile:v", "high",
      "-bf", "0",
      "-force_key_frames", "expr:gte(t,n_forced*" + segment_seconds + ")",
      "-c:a", "aac",
      "-b:a", "128k",
      "-ac", "2",
      "-output_ts_offset", start_seconds,
      "-f", "hls",
      "-hls_time", segment_seconds,
      "-hls_list_size", "0",
      "-hls_flags", "temp_file",
      "-hls_segment_type", "mpegts",
      "-start_number", std::to_string(start_segment),
      "-hls_segment_filename", "%d.ts",
      "encoder.m3u8",
  };
}

std::expected<platform::ChildProcess, platform::OsError> start_hls_encoder(
    const std::filesystem::path& ffmpeg, int video_fd, const std::filesystem::path& folder, uint32_t start_segment) {
  platform::ChildOptions options;
  options.inherited_fd = video_fd;
  options.working_directory = folder;
  return platform::ChildProcess::spawn(ffmpeg, hls_encoder_args(platform::kInheritedChildFdPath, start_segment),
                                       options);
}

std::expected<platform::ChildProcess, platform::OsError> call_start_hls_encoder(
    const std::filesystem::path& ffmpeg, int video_fd, const std::filesystem::path& folder, uint32_t start_segment) {
  return start_hls_encoder(ffmpeg, video_fd, folder, start_segment);
}

}  // namespace brisvale::desktop
