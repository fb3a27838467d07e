/*
 * Locates programs through the file system: the running one by reading a /proc link, others by
 * trying the absolute entries of a colon-separated list in order.
 */
#include "platform/program_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace brisvale::platform {

std::optional<std::filesystem::path> current_executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink truncates silently, so a result that fills all 4096 bytes may be cut off and is
  // refused.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(length));
  if (buffer.front() != '/') return std::nullopt;
  return std::filesystem::path(buffer);
}

bool is_regular_file_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::filesystem::path> find_on_search_path(std::string_view name,
                                                         std::string_view search_path) {
  while (true) {
    const size_t colon = search_path.find(':');
    const std::string_view entry = search_path.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / std::string(name);
      // Both checks are needed: access with X_OK also succeeds on a directory that may be
      // searched.
      if (is_regular_file_at(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Without a colon, substr(0, npos) has already taken the last entry.
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

}  // namespace brisvale::platform
