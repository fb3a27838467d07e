// The per-user base folders of the freedesktop.org base directory rules, and the application's
// own data folder inside the data one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brisvale::platform {

// The folder named by the environment variable when it holds an absolute path, else $HOME joined
// with `under_home` ("XDG_DATA_HOME" and ".local/share"); none when neither is absolute.
std::optional<std::filesystem::path> user_base_dir(const char* variable, std::string_view under_home);

// $XDG_DATA_HOME (default ~/.local/share).
inline std::optional<std::filesystem::path> user_data_home() {
  return user_base_dir("XDG_DATA_HOME", ".local/share");
}

inline constexpr std::string_view kApplicationDataName = "app.brisvale.desktop";

// The application data folder: the user data home joined with "app.brisvale.desktop". The folder
// may not exist yet.
std::optional<std::filesystem::path> application_data_folder();

}  // namespace brisvale::platform
