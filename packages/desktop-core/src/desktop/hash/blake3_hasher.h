// BLAKE3 (the standard, unkeyed 32-byte hash, and the keyed hash) over the official C code, with
// an update that spreads large inputs over the hasher's shared worker pool and gives exactly the
// same hash as the one-threaded update.
#pragma once

#include <blake3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisvale::desktop {

using Blake3Hash = std::array<uint8_t, 32>;
using Blake3Key = std::array<uint8_t, 32>;

class Blake3Hasher {
 public:
  Blake3Hasher();
  explicit Blake3Hasher(const Blake3Key& key);

  // Hashes on the calling thread.
  void update(const void* data, size_t size);
  // Hashes large aligned parts on the shared worker pool; small inputs stay on this thread.
  void update_parallel(const void* data, size_t size);
  Blake3Hash finalize() const;

  // Building blocks for callers that hash the pieces of one aligned subtree themselves, for
  // example while reading them: the chaining value of a piece (a power of two of at least two
  // 1024-byte chunks, at chunk number `chunk_counter`; safe to call from several threads), and
  // adding the whole subtree from the values of its `count` pieces. The subtree must start at
  // the hasher's position, which must be a multiple of its length.
  using ChainingValue = std::array<uint8_t, 32>;
  ChainingValue subtree_chaining_value(const uint8_t* piece, size_t size, uint64_t chunk_counter) const;
  void push_subtree(ChainingValue* pieces, size_t count, size_t subtree_size);

 private:
  blake3_hasher state_;
};

Blake3Hash blake3_hash(std::string_view bytes);
Blake3Hash blake3_keyed_hash(const Blake3Key& key, std::string_view bytes);

}  // namespace brisvale::desktop
