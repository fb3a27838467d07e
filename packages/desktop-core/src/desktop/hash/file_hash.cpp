#include "desktop/hash/file_hash.h"

#include <memory>

#include "platform/dir_fs.h"

namespace brisvale::desktop {
namespace {

constexpr size_t kLargeBlock = 8 * 1024 * 1024;
constexpr size_t kSmallPiece = 64 * 1024;

// Reads until the buffer is full or the file ends; the number of bytes read.
std::expected<size_t, platform::OsError> fill(int fd, uint8_t* buffer, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    auto n = platform::read_some(fd, buffer + filled, size - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

}  // namespace

std::expected<Blake3Hash, platform::OsError> hash_file_contents(int fd, uint64_t size) {
  Blake3Hasher hasher;
  if (size >= kLargeFileHashThreshold) {
    auto buffer = std::make_unique<uint8_t[]>(kLargeBlock);
    for (;;) {
      auto filled = fill(fd, buffer.get(), kLargeBlock);
      if (!filled) return std::unexpected(filled.error());
      hasher.update_parallel(buffer.get(), *filled);
      if (*filled < kLargeBlock) break;
    }
  } else {
    auto buffer = std::make_unique<uint8_t[]>(kSmallPiece);
    for (;;) {
      auto n = platform::read_some(fd, buffer.get(), kSmallPiece);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      hasher.update(buffer.get(), *n);
    }
  }
  return hasher.finalize();
}

}  // namespace brisvale::desktop
