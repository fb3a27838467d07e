/*
 * Creates a uniquely named folder and deletes its tree when the owning object is destroyed.
 */
#include "platform/temp_dir.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace brisvale::platform {

std::expected<TempDir, OsError> TempDir::create(std::string_view prefix, const std::filesystem::path& parent) {
  std::error_code ec;
  const auto base = parent.empty() ? std::filesystem::temp_directory_path(ec) : parent;
  if (ec) return std::unexpected(OsError{ec.value()});
  std::string pattern = (base / std::string(prefix)).string() + "XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_os_error());
  return TempDir(std::filesystem::path(pattern));
}

TempDir::~TempDir() {
  // A moved-from object has an empty path and removes nothing.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace brisvale::platform
