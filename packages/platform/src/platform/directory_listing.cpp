#include "platform/directory_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brisvale::platform {

std::expected<DirectoryListing, OsError> DirectoryListing::open(int directory_fd) {
  int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    OsError error = last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  return DirectoryListing(dir);
}

std::expected<std::optional<DirectoryEntry>, OsError> DirectoryListing::next() {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir_.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      return std::optional<DirectoryEntry>();
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    return std::optional<DirectoryEntry>(DirectoryEntry{name, entry->d_type});
  }
}

int DirectoryListing::fd() const { return ::dirfd(dir_.get()); }

}  // namespace brisvale::platform
