// Poster frames: one still image of a video, from ffmpeg or else from the desktop's thumbnail
// cache.
//
// Every operation blocks, a poster for seconds at a time, and reports failure only as an absent
// result. ffmpeg reads the video through a descriptor opened beneath its folder, which it inherits
// (it opens /proc/self/fd/3), never through a path that could be swapped for a link meanwhile. Each ffmpeg run starts and ends inside one call: the child has ended, or been killed and
// reaped, and its reader thread joined before the call returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brisvale::desktop {

using ImageBytes = std::vector<uint8_t>;

// How long one ffmpeg poster run may take before it is killed.
inline constexpr std::chrono::milliseconds kPosterTimeLimit{8000};

// A poster of the video fitting `size_px` square: JPEG from ffmpeg reading `video_fd`, else PNG
// from the thumbnail cache, looked up by `video`. ffmpeg is looked for on every call.
std::optional<ImageBytes> render_poster(const std::filesystem::path& video, int video_fd, uint32_t size_px);

// A JPEG frame from ffmpeg at the seek position chosen from the video's duration; a failure at a
// positive position is tried once more at 0.
std::optional<ImageBytes> extract_poster_frame(
    const std::filesystem::path& ffmpeg, int video_fd, uint32_t size_px,
    std::chrono::milliseconds time_limit = kPosterTimeLimit);

// One ffmpeg run at `seek_seconds`: the output when ffmpeg exits with 0 within `time_limit` and
// wrote 1 byte to 16 MiB.
std::optional<ImageBytes> poster_frame_ffmpeg(
    const std::filesystem::path& ffmpeg, int video_fd, uint32_t size_px,
    double seek_seconds, std::chrono::milliseconds time_limit = kPosterTimeLimit);

}  // namespace brisvale::desktop
