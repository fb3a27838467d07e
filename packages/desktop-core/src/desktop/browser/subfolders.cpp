#include "desktop/browser/subfolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "platform/dir_fs.h"
#include "platform/directory_listing.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

// A directory that is not a link and not a mount point: every move into a mount below the folder
// is refused as a link, so such a directory is no destination. The listing's type rules out the
// rest; a directory costs one metadata read (never following a link) for its mount status.
bool is_plain_directory(int dir_fd, const platform::DirectoryEntry& entry, uint64_t folder_device) {
  if (entry.type != DT_UNKNOWN && entry.type != DT_DIR) return false;
  struct statx stx {};
  if (::statx(dir_fd, entry.name.data(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) return false;
  if ((stx.stx_mode & S_IFMT) != S_IFDIR) return false;
  const bool mount_root =
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return !mount_root && makedev(stx.stx_dev_major, stx.stx_dev_minor) == folder_device;
}

}  // namespace

FsResult<SubfolderNames> list_subfolder_entries(const AuthorizedFolder& folder, uint64_t max_entries,
                                                uint64_t max_names) {
  if (!folder.dir) return std::unexpected(FsSafetyError::io(platform::OsError{EBADF}));
  auto listing = platform::DirectoryListing::open(folder.dir->get());
  if (!listing) return std::unexpected(FsSafetyError::io(listing.error()));

  auto folder_stat = platform::stat_fd(listing->fd());
  if (!folder_stat) return std::unexpected(FsSafetyError::io(folder_stat.error()));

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
    // A listing that fails part-way passes the entry over; nothing further can be read, so the
    // names are incomplete.
    if (!entry) {
      result.truncated = true;
      break;
    }
    const platform::DirectoryEntry& e = **entry;
    if (!is_plain_directory(listing->fd(), e, folder_stat->device)) continue;
    if (e.name.starts_with('.') || !platform::is_valid_utf8(e.name)) continue;
    // Relative paths split at "\" as well, so such a folder would resolve to another place.
    if (e.name.find('\\') != std::string_view::npos) continue;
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
