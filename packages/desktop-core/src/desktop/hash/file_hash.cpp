#include "desktop/hash/file_hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "desktop/hash/hash_pool.h"
#include "platform/dir_fs.h"
#include "platform/file_io.h"

namespace brisvale::desktop {
namespace {

constexpr size_t kLargeBlock = 8 * 1024 * 1024;
constexpr size_t kSmallPiece = 64 * 1024;
constexpr size_t kChunk = 1024;
constexpr size_t kMaxPieces = 64;
constexpr size_t kPiecesPerThread = 4;

// One 8 MiB block, read and hashed in pieces on the worker pool: each piece is read with pread
// at its own offset and, when it came back full, hashed as a complete subtree right away, so
// that copying from the page cache is spread over the threads like the hashing.
struct Block {
  int fd;
  uint8_t* buffer;
  size_t piece_size;
  uint64_t offset;         // file offset of the block
  uint64_t chunk_counter;  // BLAKE3 chunk number of the block's first byte
  const Blake3Hasher* hasher;
  std::array<size_t, kMaxPieces> filled{};
  std::array<int, kMaxPieces> error{};
  std::array<Blake3Hasher::ChainingValue, kMaxPieces> values{};
};

void read_and_hash_piece(void* context, size_t index) {
  auto& block = *static_cast<Block*>(context);
  uint8_t* piece = block.buffer + index * block.piece_size;
  auto read = platform::read_at(block.fd, piece, block.piece_size, block.offset + index * block.piece_size);
  if (!read) {
    block.error[index] = read.error().code;
    return;
  }
  block.filled[index] = *read;
  if (*read == block.piece_size) {
    block.values[index] = block.hasher->subtree_chaining_value(
        piece, block.piece_size, block.chunk_counter + index * (block.piece_size / kChunk));
  }
}

std::expected<Blake3Hash, platform::OsError> hash_large(int fd) {
  auto start = platform::file_position(fd);
  if (!start) return std::unexpected(start.error());
  auto& pool = HashWorkerPool::shared();
  const size_t pieces = std::bit_floor(std::clamp<size_t>(pool.thread_count() * kPiecesPerThread, 2, kMaxPieces));
  auto buffer = std::make_unique<uint8_t[]>(kLargeBlock);
  Blake3Hasher hasher;
  Block block{fd, buffer.get(), kLargeBlock / pieces, *start, 0, &hasher};
  for (;;) {
    block.filled.fill(0);
    block.error.fill(0);
    pool.run(pieces, &read_and_hash_piece, &block);
    for (size_t i = 0; i < pieces; ++i) {
      if (block.error[i] != 0) return std::unexpected(platform::OsError{block.error[i]});
    }
    // The block's bytes run up to the first piece that the end of the file cut short.
    size_t filled = 0;
    for (size_t i = 0; i < pieces; ++i) {
      filled += block.filled[i];
      if (block.filled[i] < block.piece_size) break;
    }
    if (filled == kLargeBlock) {
      hasher.push_subtree(block.values.data(), pieces, kLargeBlock);
      block.offset += kLargeBlock;
      block.chunk_counter += kLargeBlock / kChunk;
      continue;
    }
    // The last, partial block is not a complete subtree: hash its bytes the ordinary way.
    hasher.update_parallel(buffer.get(), filled);
    return hasher.finalize();
  }
}

std::expected<Blake3Hash, platform::OsError> hash_small(int fd) {
  Blake3Hasher hasher;
  auto buffer = std::make_unique<uint8_t[]>(kSmallPiece);
  for (;;) {
    auto n = platform::read_some(fd, buffer.get(), kSmallPiece);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return hasher.finalize();
    hasher.update(buffer.get(), *n);
  }
}

}  // namespace

std::expected<Blake3Hash, platform::OsError> hash_file_contents(int fd, uint64_t size) {
  return size >= kLargeFileHashThreshold ? hash_large(fd) : hash_small(fd);
}

}  // namespace brisvale::desktop
