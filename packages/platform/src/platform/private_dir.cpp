#include "platform/private_dir.h"
#include "platform/try.h"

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
  BRISVALE_TRY(make_missing(path.parent_path()));
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_os_error());
}

}  // namespace

OsResult<void> ensure_private_directory(const std::filesystem::path& path) {
  BRISVALE_TRY(make_missing(path));
  // Checked and tightened through one descriptor, so the name cannot change in between.
  const UniqueFd dir = BRISVALE_TRY(open_path(path, O_RDONLY | O_DIRECTORY));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return std::unexpected(last_os_error());
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
  if (::fchmod(dir.get(), st.st_mode & 07700) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace brisvale::platform
