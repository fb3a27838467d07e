// The playback cache folder on disk: reading segment files, listing session folders with their
// sizes, and trimming the folder back below three quarters of its limit.
//
// Session folders outlive their sessions and runs of the application; only trimming deletes
// them, oldest first, and never the folder of a running session.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace brisvale::desktop {

// The largest segment file ever served: 32 MiB.
inline constexpr uint64_t kMaxSegmentFileBytes = 32u * 1024 * 1024;

// The whole file when it opens, reads and holds 1 byte to 32 MiB; otherwise none.
std::optional<std::vector<uint8_t>> read_small_file(const std::filesystem::path& path);

// One session folder of the cache.
struct CacheFolder {
  // Last-write time as nanoseconds since the Unix epoch.
  std::chrono::nanoseconds last_write{0};
  // Sum of the sizes of the regular files directly inside (not recursive).
  uint64_t size = 0;
  std::filesystem::path path;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Walks the directories directly inside the cache folder; links and plain files are passed over,
// and so are entries that cannot be read.
class CacheFolderLister {
 public:
  // None when the folder cannot be listed.
  static std::optional<CacheFolderLister> open(const std::filesystem::path& root);

  std::optional<CacheFolder> next_cache_folder();

 private:
  CacheFolderLister(std::filesystem::path root, DirHandle dir)
      : root_(std::move(root)), dir_(std::move(dir)) {}

  std::filesystem::path root_;
  DirHandle dir_;
};

// Deletes the oldest session folders (by last-write time, then size, then path) other than the
// `live` ones until the cache holds at most limit / 4 × 3 bytes. A folder that cannot be deleted
// stays and still counts. Nothing happens when the cache folder cannot be listed.
void trim_playback_cache(const std::filesystem::path& root,
                         const std::set<std::filesystem::path>& live, uint64_t limit);

}  // namespace brisvale::desktop
