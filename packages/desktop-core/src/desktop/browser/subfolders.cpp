#include "desktop/browser/subfolders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/directory_listing.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

bool is_plain_directory(int dir_fd, const platform::DirectoryEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct statx stx {};
  if (::statx(dir_fd, entry.name.data(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) return false;
  return (stx.stx_mode & S_IFMT) == S_IFDIR;
}

}  // namespace

FsResult<SubfolderNames> list_subfolder_entries(const AuthorizedFolder& folder, uint64_t max_entries,
                                                uint64_t max_names) {
  if (!folder.dir) return std::unexpected(FsSafetyError::io(platform::OsError{EBADF}));
  auto listing = platform::DirectoryListing::open(folder.dir->get());
  if (!listing) return std::unexpected(FsSafetyError::io(listing.error()));

  SubfolderNames result;
  uint64_t examined = 0;
  for (;;) {
    auto entry = listing->next();
    if (entry && !entry->has_value()) break;
    if (examined == max_entries) {
      result.truncated = true;
      break;
    }
    ++examined;
    // A listing that fails part-way passes the entry over; nothing further can be read.
    if (!entry) break;
    const platform::DirectoryEntry& e = **entry;
    if (!is_plain_directory(listing->fd(), e)) continue;
    if (e.name.starts_with('.') || !platform::is_valid_utf8(e.name)) continue;
    result.names.emplace_back(e.name);
  }
  std::sort(result.names.begin(), result.names.end());
  if (result.names.size() > max_names) {
    result.names.resize(static_cast<size_t>(max_names));
    result.truncated = true;
  }
  return result;
}

}  // namespace brisvale::desktop
