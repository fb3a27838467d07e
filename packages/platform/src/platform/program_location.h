// Where programs are: the running executable's own path, and a program found on a search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brisvale::platform {

// The absolute path of the running executable (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> current_executable_path();

// True when the path names a regular file, links followed.
bool is_regular_file_at(const std::filesystem::path& path);

// The first "<dir>/<name>" over the ':'-separated absolute directories of `search_path` that is a
// regular file the caller may execute; relative and empty entries are passed over.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name,
                                                         std::string_view search_path);

}  // namespace brisvale::platform
