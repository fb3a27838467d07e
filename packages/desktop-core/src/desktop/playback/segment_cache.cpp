#include "desktop/playback/segment_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "platform/unique_fd.h"

namespace brisvale::desktop {

namespace {

std::chrono::nanoseconds nanos_of(const struct timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

bool is_dot_entry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Sum of the regular files directly inside; 0 when the folder cannot be listed.
uint64_t folder_file_bytes(const std::filesystem::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  uint64_t total = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_dot_entry(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) total += static_cast<uint64_t>(info.st_size);
  }
  return total;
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
  // One byte more than the size tells a file that grew while it was read.
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled == 0 || filled > kMaxSegmentFileBytes) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

std::optional<CacheFolderLister> CacheFolderLister::open(const std::filesystem::path& root) {
  DirHandle dir(::opendir(root.c_str()));
  if (!dir) return std::nullopt;
  return CacheFolderLister(root, std::move(dir));
}

std::optional<CacheFolder> CacheFolderLister::next_cache_folder() {
  while (const dirent* entry = ::readdir(dir_.get())) {
    if (is_dot_entry(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir_.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) continue;
    std::filesystem::path path = root_ / entry->d_name;
    const uint64_t size = folder_file_bytes(path);
    return CacheFolder{nanos_of(info.st_mtim), size, std::move(path)};
  }
  return std::nullopt;
}

void trim_playback_cache(const std::filesystem::path& root,
                         const std::set<std::filesystem::path>& live, uint64_t limit) {
  std::optional<CacheFolderLister> lister = CacheFolderLister::open(root);
  if (!lister) return;
  std::vector<CacheFolder> folders;
  while (std::optional<CacheFolder> folder = lister->next_cache_folder()) {
    folders.push_back(std::move(*folder));
  }
  std::sort(folders.begin(), folders.end(), [](const CacheFolder& a, const CacheFolder& b) {
    return std::tie(a.last_write, a.size, a.path) < std::tie(b.last_write, b.size, b.path);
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
