#include "platform/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brisvale::platform {
namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;

OsResult<void> make_missing(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT || !path.has_relative_path() || path.parent_path() == path) {
    return std::unexpected(last_os_error());
  }
  // A missing parent: create it first, then try again.
  auto parent = make_missing(path.parent_path());
  if (!parent) return parent;
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_os_error());
}

}  // namespace

OsResult<void> ensure_private_directory(const std::filesystem::path& path) {
  auto made = make_missing(path);
  if (!made) return made;
  // Checked and tightened through one descriptor, so the name cannot change in between.
  auto dir = open_path(path, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  struct stat st {};
  if (::fstat(dir->get(), &st) != 0) return std::unexpected(last_os_error());
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
  if (::fchmod(dir->get(), st.st_mode & 07700) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace brisvale::platform
