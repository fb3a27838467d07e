#include "desktop/browser/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <vector>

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

// Listed items whose ids still have to enter the id-to-path map, in listing order. The map is
// filled once the listing is done, sized in one step.
struct PendingPaths {
  std::vector<std::filesystem::path> names;
};

EntryOutcome examine_entry(int dir_fd, std::string_view name, const IdKey& key, OpenFolder& folder,
                           PendingPaths& pending) {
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

  pending.names.emplace_back(name);
  folder.listing.items.push_back(MediaItem{
      .id = item_media_id(key, folder.listing.id, name),
      .name = platform::utf8_lossy(name),
      .size = stx.stx_size,
      .modified = unix_seconds_of(stx),
      .kind = kind,
  });
  return EntryOutcome::Listed;
}

// Maps every listed id to its exact name. An id that is there already (two names with one id)
// leaves its later item out; returns how many were left out.
uint64_t map_item_paths(std::vector<MediaItem>& items, PendingPaths& pending,
                        std::unordered_map<std::string, std::filesystem::path>& item_paths) {
  item_paths.reserve(items.size());
  uint64_t duplicates = 0;
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!item_paths.try_emplace(items[i].id, std::move(pending.names[i])).second) {
      ++duplicates;
      continue;
    }
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
  return duplicates;
}

// A stable sort by name bytes that needs no second array of items: positions are sorted (equal
// names by listing position) and the items then moved into place cycle by cycle.
void sort_by_name(std::vector<MediaItem>& items) {
  std::vector<uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int by_name = items[a].name.compare(items[b].name);
    return by_name != 0 ? by_name < 0 : a < b;
  });
  // order[i] is the position whose item belongs at i; a settled slot is marked order[i] == i.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    MediaItem held = std::move(items[start]);
    size_t at = start;
    for (;;) {
      const size_t from = order[at];
      order[at] = static_cast<uint32_t>(at);
      if (from == start) {
        items[at] = std::move(held);
        break;
      }
      items[at] = std::move(items[from]);
      at = from;
    }
  }
}

}  // namespace

BrowseResult<OpenFolder> scan_folder(ScanSeed seed) {
  OpenFolder folder = std::move(seed.folder);
  if (!folder.dir) return std::unexpected(BrowseError::Unreadable);
  auto listing = platform::DirectoryListing::open(folder.dir->get());
  if (!listing) return std::unexpected(BrowseError::Unreadable);

  FolderListing& out = folder.listing;
  PendingPaths pending;
  uint64_t examined = 0;
  for (;;) {
    auto entry = listing->next();
    if (entry && !entry->has_value()) break;
    if (examined >= kScanMaxEntries || out.items.size() >= kScanMaxItems) {
      out.truncated = true;
      break;
    }
    ++examined;
    if (!entry) {
      // The listing itself failed: the entry counts as skipped and nothing more can be read, so
      // the listing is incomplete and must never pass for a complete one.
      ++out.skipped;
      out.truncated = true;
      break;
    }
    if (examine_entry(listing->fd(), (*entry)->name, seed.id_key, folder, pending) == EntryOutcome::Skipped) {
      ++out.skipped;
    }
  }
  out.skipped += map_item_paths(out.items, pending, folder.item_paths);
  sort_by_name(out.items);
  return folder;
}

}  // namespace brisvale::desktop
