/*
 * Builds the lookup from two inputs, the executable's path and a search path, which find_ffmpeg
 * takes from the running process and hands to find_ffmpeg_from.
 */
#include "desktop/poster/ffmpeg_location.h"

#include <cstdlib>

#include "platform/program_location.h"

namespace brisvale::desktop {

namespace {
constexpr std::string_view kFfmpegName = "ffmpeg";
}

std::optional<std::filesystem::path> find_ffmpeg_from(
    const std::optional<std::filesystem::path>& executable, std::string_view search_path) {
  if (executable && executable->has_parent_path()) {
    std::filesystem::path beside = executable->parent_path() / kFfmpegName;
    if (platform::is_regular_file_at(beside)) return beside;
  }
  return platform::find_on_search_path(kFfmpegName, search_path);
}

std::optional<std::filesystem::path> find_ffmpeg() {
  // getenv returns null when PATH is unset, and a string_view must not be built from null.
  const char* search_path = std::getenv("PATH");
  return find_ffmpeg_from(platform::current_executable_path(), search_path ? search_path : "");
}

}  // namespace brisvale::desktop
