#include "desktop/browser/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "desktop/browser/media_id.h"
#include "platform/directory_listing.h"
#include "platform/file_time.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

std::optional<int64_t> unix_seconds_of(const struct statx& stx) {
  if ((stx.stx_mask & STATX_MTIME) == 0) return std::nullopt;
  const uint64_t ticks = platform::file_time_from_unix(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  if (ticks < platform::kFileTimeUnixEpoch) return std::nullopt;
  return static_cast<int64_t>((ticks - platform::kFileTimeUnixEpoch) / 10000000);
}

bool is_mount_root(const struct statx& stx) {
#ifdef STATX_ATTR_MOUNT_ROOT
  return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
  (void)stx;
  return false;
#endif
}

enum class EntryOutcome { Listed, Skipped, Ignored };

EntryOutcome examine_entry(int dir_fd, std::string_view name, const IdKey& key, OpenFolder& folder) {
  struct statx stx {};
  // The listing's names are NUL-terminated.
  if (::statx(dir_fd, name.data(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_SIZE | STATX_MTIME, &stx) != 0) {
    return EntryOutcome::Skipped;
  }
  if ((stx.stx_mask & STATX_TYPE) == 0) return EntryOutcome::Skipped;
  const mode_t type = stx.stx_mode & S_IFMT;
  // A link, or a mount point below the folder (the counterpart of a junction).
  if (type == S_IFLNK || is_mount_root(stx)) return EntryOutcome::Skipped;
  if (type == S_IFDIR) return EntryOutcome::Ignored;
  // FIFOs, sockets and devices are counted and never opened.
  if (type != S_IFREG) return EntryOutcome::Skipped;
  if (!is_media_file_name(name)) return EntryOutcome::Ignored;
  const MediaKind kind = media_kind_of(name);
  if (kind == MediaKind::Photo && stx.stx_size > kMaxPhotoBytes) return EntryOutcome::Skipped;

  std::string id = item_media_id(key, folder.listing.id, name);
  auto [slot, inserted] = folder.item_paths.try_emplace(id, std::filesystem::path(std::string(name)));
  if (!inserted) return EntryOutcome::Skipped;
  folder.listing.items.push_back(MediaItem{
      .id = std::move(id),
      .name = platform::utf8_lossy(name),
      .size = stx.stx_size,
      .modified = unix_seconds_of(stx),
      .kind = kind,
  });
  return EntryOutcome::Listed;
}

}  // namespace

BrowseResult<OpenFolder> scan_folder(ScanSeed seed) {
  OpenFolder folder = std::move(seed.folder);
  if (!folder.dir) return std::unexpected(BrowseError::Unreadable);
  auto listing = platform::DirectoryListing::open(folder.dir->get());
  if (!listing) return std::unexpected(BrowseError::Unreadable);

  FolderListing& out = folder.listing;
  uint64_t examined = 0;
  for (;;) {
    auto entry = listing->next();
    if (entry && !entry->has_value()) break;
    if (examined >= kScanMaxEntries || folder.item_paths.size() >= kScanMaxItems) {
      out.truncated = true;
      break;
    }
    ++examined;
    if (!entry) {
      // The listing itself failed: the entry counts as skipped and nothing more can be read.
      ++out.skipped;
      break;
    }
    if (examine_entry(listing->fd(), (*entry)->name, seed.id_key, folder) == EntryOutcome::Skipped) {
      ++out.skipped;
    }
  }
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const MediaItem& a, const MediaItem& b) { return a.name < b.name; });
  return folder;
}

}  // namespace brisvale::desktop
