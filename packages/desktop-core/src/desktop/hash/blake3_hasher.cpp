/*
 * Wraps the C BLAKE3 state in a class and connects its parallel update to the shared worker pool.
 * Plain updates go straight to the library, while parallel ones go to the tree helpers with
 * run_on_pool as their runner. Both kinds advance the same state, so a caller may mix them before
 * finalize.
 */
#include "desktop/hash/blake3_hasher.h"

#include "desktop/hash/blake3_tree.h"
#include "desktop/hash/hash_pool.h"

namespace brisvale::desktop {
namespace {

// Pieces per thread: a few more pieces than threads even out threads that start late.
constexpr size_t kPiecesPerThread = 4;

// Gives the pool the plain function signature that the C code expects; the untyped pointer must be
// a HashWorkerPool.
void run_on_pool(void* pool, size_t count, brisvale_blake3_task task, void* task_context) {
  static_cast<HashWorkerPool*>(pool)->run(count, task, task_context);
}

}  // namespace

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

Blake3Hasher::Blake3Hasher(const Blake3Key& key) { blake3_hasher_init_keyed(&state_, key.data()); }

void Blake3Hasher::update(const void* data, size_t size) { blake3_hasher_update(&state_, data, size); }

void Blake3Hasher::update_parallel(const void* data, size_t size) {
  auto& pool = HashWorkerPool::shared();
  // The piece count is only an upper limit: 6 threads ask for 24 pieces, which the tree code
  // rounds down to 16.
  brisvale_blake3_update_parallel(&state_, data, size, &run_on_pool, &pool,
                                  pool.thread_count() * kPiecesPerThread);
}

// Finalizing leaves the state unchanged, so more input may be added afterwards.
Blake3Hash Blake3Hasher::finalize() const {
  Blake3Hash out;
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

Blake3Hasher::ChainingValue Blake3Hasher::subtree_chaining_value(const uint8_t* piece, size_t size,
                                                                  uint64_t chunk_counter) const {
  ChainingValue out;
  brisvale_blake3_subtree_cv(&state_, piece, size, chunk_counter, out.data());
  return out;
}

void Blake3Hasher::push_subtree(ChainingValue* pieces, size_t count, size_t subtree_size) {
  // The C code reads the values as one flat run of bytes, 32 for each piece, so the array type
  // must have no padding.
  static_assert(sizeof(ChainingValue) == BLAKE3_OUT_LEN);
  brisvale_blake3_push_subtree(&state_, pieces->data(), count, subtree_size);
}

Blake3Hash blake3_hash(std::string_view bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes.data(), bytes.size());
  return hasher.finalize();
}

Blake3Hash blake3_keyed_hash(const Blake3Key& key, std::string_view bytes) {
  Blake3Hasher hasher(key);
  hasher.update(bytes.data(), bytes.size());
  return hasher.finalize();
}

}  // namespace brisvale::desktop
