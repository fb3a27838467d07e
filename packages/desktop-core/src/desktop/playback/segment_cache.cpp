#include "desktop/playback/segment_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "platform/dir_fs.h"
#include "platform/directory_listing.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {

namespace {

// One session folder of the cache.
struct CacheFolder {
  platform::UnixTime last_write;
  // Sum of the sizes of the regular files directly inside (not recursive).
  uint64_t size = 0;
  std::filesystem::path path;
};

// Calls `visit(name, stat)` for each entry directly inside `folder` whose metadata reads; links
// are not followed. False when the folder cannot be opened or listed.
template <typename Visit>
bool for_each_entry(const std::filesystem::path& folder, Visit&& visit) {
  auto dir = platform::open_path(folder, O_RDONLY | O_DIRECTORY);
  if (!dir) return false;
  auto listing = platform::DirectoryListing::open(dir->get());
  if (!listing) return false;
  for (;;) {
    auto entry = listing->next();
    if (!entry) return false;
    if (!*entry) return true;
    auto stat = platform::stat_beneath(listing->fd(), (*entry)->name);
    if (stat) visit((*entry)->name, *stat);
  }
}

// Sum of the regular files directly inside; what was counted when the folder cannot be listed.
uint64_t folder_file_bytes(const std::filesystem::path& folder) {
  uint64_t total = 0;
  for_each_entry(folder, [&](std::string_view, const platform::EntryStat& stat) {
    if (stat.type == platform::EntryType::Regular) total += stat.size;
  });
  return total;
}

// The directories directly inside the cache folder; links and plain files are passed over.
std::vector<CacheFolder> list_cache_folders(const std::filesystem::path& root) {
  std::vector<CacheFolder> folders;
  for_each_entry(root, [&](std::string_view name, const platform::EntryStat& stat) {
    if (stat.type != platform::EntryType::Directory) return;
    std::filesystem::path path = root / name;
    const uint64_t size = folder_file_bytes(path);
    folders.push_back(CacheFolder{stat.modified, size, std::move(path)});
  });
  return folders;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_small_file(const std::filesystem::path& path) {
  // Non-blocking so that a FIFO in its place cannot stall the open; regular files ignore it.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size == 0 || size > kMaxSegmentFileBytes) return std::nullopt;
  // One byte more than the cap tells a file that grew past it while it was read.
  auto bytes = platform::read_up_to(fd.get(), kMaxSegmentFileBytes + 1, static_cast<size_t>(size) + 1);
  if (!bytes || bytes->empty() || bytes->size() > kMaxSegmentFileBytes) return std::nullopt;
  return std::move(*bytes);
}

void trim_playback_cache(const std::filesystem::path& root,
                         const std::set<std::filesystem::path>& live, uint64_t limit) {
  std::vector<CacheFolder> folders = list_cache_folders(root);
  std::sort(folders.begin(), folders.end(), [](const CacheFolder& a, const CacheFolder& b) {
    return std::tie(a.last_write.seconds, a.last_write.nanoseconds, a.size, a.path) <
           std::tie(b.last_write.seconds, b.last_write.nanoseconds, b.size, b.path);
  });

  uint64_t total = 0;
  for (const CacheFolder& folder : folders) total += folder.size;
  const uint64_t target = limit / 4 * 3;
  for (const CacheFolder& folder : folders) {
    if (total <= target) break;
    if (live.contains(folder.path)) continue;
    std::error_code error;
    std::filesystem::remove_all(folder.path, error);
    if (!error) total -= folder.size;
  }
}

}  // namespace brisvale::desktop
