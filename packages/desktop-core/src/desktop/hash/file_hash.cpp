#include "desktop/hash/file_hash.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <vector>

#include "desktop/hash/hash_pool.h"
#include "platform/dir_fs.h"
#include "platform/file_io.h"
#include "platform/try.h"

namespace brisvale::desktop {
namespace {

constexpr size_t kPiece = 256 * 1024;
constexpr size_t kSmallPiece = 64 * 1024;
constexpr size_t kChunk = 1024;
constexpr size_t kMaxPiecesPerSubtree = 64;

// A large file is planned from its size as pieces of 256 KiB, each a complete BLAKE3 subtree.
// The pool's threads take the pieces one by one from a shared counter, each reading its piece
// with pread into a buffer of its own that stays in its cache and hashing it there, so that
// reading out of the page cache is spread over the threads like the hashing, and the threads
// meet only once per file.
struct PlannedFile {
  int fd;
  uint64_t start;  // file offset of the first piece
  const Blake3Hasher* hasher;
  std::vector<Blake3Hasher::ChainingValue> values;  // one per piece
  std::atomic<int> error{0};
  std::atomic<bool> short_read{false};
};

uint8_t* piece_buffer() {
  thread_local const std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(kPiece);
  return buffer.get();
}

void read_and_hash_piece(void* context, size_t index) {
  auto& file = *static_cast<PlannedFile*>(context);
  if (file.error.load(std::memory_order_relaxed) != 0 || file.short_read.load(std::memory_order_relaxed)) return;
  uint8_t* piece = piece_buffer();
  auto read = platform::read_at(file.fd, piece, kPiece, file.start + index * kPiece);
  if (!read) {
    file.error.store(read.error().code);
    return;
  }
  if (*read != kPiece) {
    file.short_read.store(true);
    return;
  }
  file.values[index] = file.hasher->subtree_chaining_value(piece, kPiece, index * (kPiece / kChunk));
}

// Hashes from `offset` to the end of the file on the calling thread.
std::expected<void, platform::OsError> hash_rest(int fd, uint64_t offset, Blake3Hasher& hasher) {
  auto buffer = std::make_unique<uint8_t[]>(kSmallPiece);
  for (;;) {
    const size_t n = BRISVALE_TRY(platform::read_once_at(fd, buffer.get(), kSmallPiece, offset));
    if (n == 0) return {};
    hasher.update(buffer.get(), n);
    offset += n;
  }
}

std::expected<Blake3Hash, platform::OsError> hash_large(int fd, uint64_t size) {
  const uint64_t start = BRISVALE_TRY(platform::file_position(fd));
  Blake3Hasher hasher;
  const uint64_t pieces = start < size ? (size - start) / kPiece : 0;
  PlannedFile file{fd, start, &hasher, std::vector<Blake3Hasher::ChainingValue>(pieces)};
  HashWorkerPool::shared().run(pieces, &read_and_hash_piece, &file);
  if (file.error.load() != 0) return std::unexpected(platform::OsError{file.error.load()});
  // A file that became shorter than its metadata said is hashed as it is now, in one pass.
  uint64_t pushed = 0;
  if (!file.short_read.load()) {
    // Whole aligned subtrees of 64, then of fewer pieces, in order; a single piece left over is
    // hashed again with the rest of the file.
    while (pieces - pushed >= 2) {
      const uint64_t count = std::bit_floor(std::min<uint64_t>(pieces - pushed, kMaxPiecesPerSubtree));
      hasher.push_subtree(file.values.data() + pushed, count, count * kPiece);
      pushed += count;
    }
  }
  // The bytes after the planned pieces, up to wherever the file ends now.
  BRISVALE_TRY(hash_rest(fd, start + pushed * kPiece, hasher));
  return hasher.finalize();
}

std::expected<Blake3Hash, platform::OsError> hash_small(int fd) {
  Blake3Hasher hasher;
  auto buffer = std::make_unique<uint8_t[]>(kSmallPiece);
  for (;;) {
    const size_t n = BRISVALE_TRY(platform::read_some(fd, buffer.get(), kSmallPiece));
    if (n == 0) return hasher.finalize();
    hasher.update(buffer.get(), n);
  }
}

}  // namespace

std::expected<Blake3Hash, platform::OsError> hash_file_contents(int fd, uint64_t size) {
  return size >= kLargeFileHashThreshold ? hash_large(fd, size) : hash_small(fd);
}

}  // namespace brisvale::desktop
