#include "desktop/browser/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/media_id.h"
#include "desktop/browser/scan_array.h"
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

inline constexpr uint32_t kNoRank = (uint32_t{1} << 30) - 1;
static_assert(kScanMaxEntries < kNoRank);

// What an entry's name alone tells: whether it is a media name and of which kind, its place
// among the folder's media names in item order, and whether it is valid UTF-8 (listed as it is).
// Four bytes, as one is kept for every entry of the folder while it is examined.
struct NamedEntry {
  uint32_t rank : 30 = kNoRank;
  uint32_t video : 1 = 0;
  uint32_t exact : 1 = 1;

  MediaKind kind() const { return video != 0 ? MediaKind::Video : MediaKind::Photo; }
};
static_assert(sizeof(NamedEntry) == 4);

// `exact_names` collects, in listing order, the items whose listed name is not their exact one.
EntryOutcome examine_entry(int dir_fd, std::string_view name, const NamedEntry& named, const IdKey& key,
                           FolderListing& out, std::vector<ExactName>& exact_names) {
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
  if (named.rank == kNoRank) return EntryOutcome::Ignored;
  // Relative paths split at "\" as well as "/", so such a name would later resolve to a file
  // of another folder; it is left out and counted.
  if (name.find('\\') != std::string_view::npos) return EntryOutcome::Skipped;
  const MediaKind kind = named.kind();
  if (kind == MediaKind::Photo && stx.stx_size > kMaxPhotoBytes) return EntryOutcome::Skipped;

  if (!named.exact) exact_names.push_back(ExactName{static_cast<uint32_t>(out.items.size()), std::string(name)});
  out.items.push_back(MediaItem{
      .id = item_media_id(key, out.id, name),
      .name = named.exact ? std::string(name) : platform::utf8_lossy(name),
      .size = stx.stx_size,
      .modified = unix_seconds_of(stx),
      .kind = kind,
  });
  return EntryOutcome::Listed;
}

// The entry names of one directory, read before any entry is examined so that the items can be
// allocated once, at their final count: a listing grown by doubling holds up to twice its items
// while it grows and leaves that much freed memory behind in a long-lived process.
struct EntryNames {
  // Each name NUL-terminated, in listing order; `starts` holds where each begins, needed only
  // while the names are sorted.
  ScanArray<char> bytes;
  ScanArray<uint32_t> starts;
  size_t entries = 0;
  // How the reading ended: at the directory's end, at the entry bound with something (an entry
  // or a failure) left unread, or at a failure of the listing below the bound.
  enum class End { Complete, BoundReached, Failed } end = End::Complete;

  size_t count() const { return entries; }
  std::string_view name(size_t i) const {
    const size_t end_at = i + 1 < starts.size() ? starts[i + 1] - 1 : bytes.size() - 1;
    return std::string_view(bytes.data() + starts[i], end_at - starts[i]);
  }
};

// Room for the most entries a scan reads, with names of up to 255 bytes; longer ones make the
// names grow. Only the pages written to become resident, and growing moves pages, which is
// slow enough to be worth avoiding.
inline constexpr size_t kNameBytesReserved = kScanMaxEntries * 256;

EntryNames read_entry_names(platform::DirectoryListing& listing) {
  EntryNames names;
  names.bytes.reserve(kNameBytesReserved);
  names.starts.reserve(kScanMaxEntries);
  for (;;) {
    auto entry = listing.next();
    if (entry && !entry->has_value()) return names;
    if (names.count() >= kScanMaxEntries) {
      names.end = EntryNames::End::BoundReached;
      return names;
    }
    if (!entry) {
      names.end = EntryNames::End::Failed;
      return names;
    }
    names.starts.push_back(static_cast<uint32_t>(names.bytes.size()));
    ++names.entries;
    const std::string_view name = (*entry)->name;
    // The listing's names are NUL-terminated: the terminator is copied with the name.
    names.bytes.append(name.data(), name.size() + 1);
  }
}

inline constexpr uint32_t kNoLossyName = UINT32_MAX;

// The first 16 bytes of a name as two big-endian numbers, zero-padded: comparing them orders
// names as their bytes do (no name holds a NUL byte), so most comparisons of a sort end here
// without reaching the names.
struct NameKey {
  uint64_t head = 0;
  uint64_t tail = 0;
  uint32_t entry = 0;
  // Where the entry's listed name is kept when it differs from the exact one.
  uint32_t lossy = kNoLossyName;
};

NameKey name_key(std::string_view listed, uint32_t entry, uint32_t lossy) {
  uint8_t bytes[16] = {};
  std::memcpy(bytes, listed.data(), std::min(listed.size(), sizeof bytes));
  NameKey key;
  for (int i = 0; i < 8; ++i) key.head = (key.head << 8) | bytes[i];
  for (int i = 8; i < 16; ++i) key.tail = (key.tail << 8) | bytes[i];
  key.entry = entry;
  key.lossy = lossy;
  return key;
}

// What each entry's name tells (see NamedEntry), and how many media names there are. Items are
// ordered by their listed names (UTF-8, odd bytes replaced) by bytes, equal ones by listing
// position. Worked out from the names alone, so the sort's keys are freed before the items and
// their ids are made. The keys are the one large temporary in the heap: made once at their
// largest size and freed before the next large block is asked for, they reuse the memory a
// previous listing left free there instead of adding mapped pages beside it.
struct NamedEntries {
  ScanArray<NamedEntry> of_entry;
  uint32_t media_count = 0;
};

NamedEntries named_entries(const EntryNames& names) {
  NamedEntries named;
  named.of_entry.resize(names.count(), NamedEntry{});
  std::vector<std::string> lossy_names;
  std::vector<NameKey> keys;
  keys.reserve(names.count());
  for (uint32_t entry = 0; entry < names.count(); ++entry) {
    const std::string_view name = names.name(entry);
    const std::optional<MediaKind> media = media_file_kind(name);
    if (!media) continue;
    NamedEntry& info = named.of_entry[entry];
    info.video = *media == MediaKind::Video ? 1 : 0;
    info.exact = platform::is_valid_utf8(name) ? 1 : 0;
    if (info.exact) {
      keys.push_back(name_key(name, entry, kNoLossyName));
      continue;
    }
    lossy_names.push_back(platform::utf8_lossy(name));
    keys.push_back(name_key(lossy_names.back(), entry, static_cast<uint32_t>(lossy_names.size() - 1)));
  }
  const auto listed = [&](const NameKey& key) -> std::string_view {
    return key.lossy == kNoLossyName ? names.name(key.entry) : std::string_view(lossy_names[key.lossy]);
  };
  std::sort(keys.begin(), keys.end(), [&](const NameKey& a, const NameKey& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.tail != b.tail) return a.tail < b.tail;
    const int by_name = listed(a).compare(listed(b));
    return by_name != 0 ? by_name < 0 : a.entry < b.entry;
  });
  named.media_count = static_cast<uint32_t>(keys.size());
  for (uint32_t rank = 0; rank < keys.size(); ++rank) named.of_entry[keys[rank].entry].rank = rank;
  return named;
}

// The listing positions in item order, from the ranks of the items' names: one pass, no
// comparisons.
ScanArray<uint32_t> name_order(const ScanArray<uint32_t>& item_ranks, uint32_t rank_count) {
  constexpr uint32_t kNoItem = UINT32_MAX;
  ScanArray<uint32_t> at_rank(rank_count, kNoItem);
  for (uint32_t position = 0; position < item_ranks.size(); ++position) at_rank[item_ranks[position]] = position;
  ScanArray<uint32_t> order;
  order.reserve(item_ranks.size());
  for (const uint32_t position : at_rank) {
    if (position != kNoItem) order.push_back(position);
  }
  return order;
}

// Moves the items into `order` (order[i] is the position whose item belongs at i) without a
// second array of items, cycle by cycle. The positions of `exact_names` follow their items.
void put_in_order(std::vector<MediaItem>& items, std::vector<ExactName>& exact_names, ScanArray<uint32_t> order) {
  if (!exact_names.empty()) {
    // Listing order is ascending, so each old position is found by bisection.
    std::vector<ExactName> moved;
    moved.reserve(exact_names.size());
    for (uint32_t at = 0; at < order.size(); ++at) {
      const auto found = std::lower_bound(exact_names.begin(), exact_names.end(), order[at],
                                          [](const ExactName& e, uint32_t p) { return e.position < p; });
      if (found != exact_names.end() && found->position == order[at]) moved.push_back(ExactName{at, std::move(found->name)});
    }
    exact_names = std::move(moved);
  }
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

// Leaves out the items at the (ascending) positions, and their exact names, keeping the order of
// the rest; the later exact names move down with their items.
void drop_items(std::vector<MediaItem>& items, std::vector<ExactName>& exact_names,
                const std::vector<uint32_t>& positions) {
  size_t kept = 0;
  size_t next = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
  std::vector<ExactName> moved;
  next = 0;
  for (ExactName& exact : exact_names) {
    while (next < positions.size() && positions[next] < exact.position) ++next;
    if (next < positions.size() && positions[next] == exact.position) continue;
    moved.push_back(ExactName{static_cast<uint32_t>(exact.position - next), std::move(exact.name)});
  }
  exact_names = std::move(moved);
}

}  // namespace

BrowseResult<OpenFolder> scan_folder(ScanSeed seed) {
  OpenFolder folder = std::move(seed.folder);
  if (!folder.granted.dir) return std::unexpected(BrowseError::Unreadable);
  auto listing = platform::DirectoryListing::open(folder.granted.dir->get());
  if (!listing) return std::unexpected(BrowseError::Unreadable);

  FolderListing& out = folder.listing;
  std::vector<ExactName> exact_names;
  // The rank of each listed item's name, in listing order.
  ScanArray<uint32_t> item_ranks;
  uint32_t rank_count = 0;
  {
    // The names are let go before the items are put in order.
    EntryNames names = read_entry_names(*listing);
    const NamedEntries named = named_entries(names);
    // From here on the names are only walked in order.
    names.starts = ScanArray<uint32_t>();
    rank_count = named.media_count;
    const size_t most_items = std::min<size_t>(named.media_count, kScanMaxItems);
    out.items.reserve(most_items);
    item_ranks.reserve(most_items);
    size_t examined = 0;
    const char* next_name = names.bytes.data();
    for (; examined < names.count() && out.items.size() < kScanMaxItems; ++examined) {
      const std::string_view name(next_name);
      next_name += name.size() + 1;
      const NamedEntry& entry = named.of_entry[examined];
      switch (examine_entry(listing->fd(), name, entry, seed.id_key, out, exact_names)) {
        case EntryOutcome::Listed:
          item_ranks.push_back(entry.rank);
          break;
        case EntryOutcome::Skipped:
          ++out.skipped;
          break;
        case EntryOutcome::Ignored:
          break;
      }
    }
    if (examined < names.count() || names.end == EntryNames::End::BoundReached) {
      out.truncated = true;
    } else if (names.end == EntryNames::End::Failed) {
      // The listing itself failed: nothing more could be read, so the listing is incomplete and
      // must never pass for a complete one. The failed read counts as a skipped entry unless
      // the item bound had already ended the scan.
      out.truncated = true;
      if (out.items.size() < kScanMaxItems) ++out.skipped;
    }
  }
  put_in_order(out.items, exact_names, name_order(item_ranks, rank_count));
  // Two names with one id: the later one (by name) is left out and counted.
  const std::vector<uint32_t> repeated = folder.item_paths.index(out.items, exact_names);
  if (!repeated.empty()) {
    out.skipped += repeated.size();
    drop_items(out.items, exact_names, repeated);
    folder.item_paths.index(out.items, std::move(exact_names));
  }
  return folder;
}

}  // namespace brisvale::desktop
