// Finds the ffmpeg program that posters and HLS playback run.
//
// An ffmpeg shipped beside the running executable wins; otherwise the ffmpeg on PATH. The answer
// is not kept: posters look again on every render, playback once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brisvale::desktop {

// "ffmpeg" in the executable's folder when it is a regular file (links followed), else the first
// executable "ffmpeg" on PATH; none when neither exists.
std::optional<std::filesystem::path> find_ffmpeg();

// The same rule over a given executable path and search path.
std::optional<std::filesystem::path> find_ffmpeg_from(
    const std::optional<std::filesystem::path>& executable, std::string_view search_path);

}  // namespace brisvale::desktop
