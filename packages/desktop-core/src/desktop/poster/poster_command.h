// The ffmpeg command line of a poster frame and the position it seeks to.
//
// Pure functions: the exact argument vector (without the program itself) and the seek rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisvale::desktop {

// Seconds into the video to take the poster from: a tenth of a known duration, at most 30 s
// (a known 0 gives 0); 1 s when the duration is unknown.
double poster_seek_seconds(std::optional<uint64_t> duration_ms);

// The seek position with exactly three decimals ("1.000", "0.000", "30.000").
std::string format_seek_seconds(double seconds);

// ffmpeg's arguments for one frame at `seek_seconds`, scaled to fit `size_px` square, written as
// one JPEG to standard output.
std::vector<std::string> poster_frame_args(const std::filesystem::path& video, uint32_t size_px,
                                           double seek_seconds);

}  // namespace brisvale::desktop
