/*
 * Resolves base folders from the environment on each call, caching nothing and touching no file.
 */
#include "platform/user_dirs.h"

#include <cstdlib>

namespace brisvale::platform {

std::optional<std::filesystem::path> user_base_dir(const char* variable, std::string_view under_home) {
  const char* value = std::getenv(variable);
  // An empty or relative value counts as unset and falls through to HOME, which must be absolute
  // as well.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / under_home;
  return std::nullopt;
}

std::optional<std::filesystem::path> application_data_folder() {
  auto data_home = user_data_home();
  if (!data_home) return std::nullopt;
  return *data_home / kApplicationDataName;
}

}  // namespace brisvale::platform
