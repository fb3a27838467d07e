/* The internal subtree helpers of the official C implementation are static, so this file
 * compiles its own copy of blake3.c with the public names renamed, next to the library's. */
#define blake3_version brisvale_blake3_tree_version
#define blake3_hasher_init brisvale_blake3_tree_init
#define blake3_hasher_init_keyed brisvale_blake3_tree_init_keyed
#define blake3_hasher_init_derive_key brisvale_blake3_tree_init_derive_key
#define blake3_hasher_init_derive_key_raw brisvale_blake3_tree_init_derive_key_raw
#define blake3_hasher_update brisvale_blake3_tree_update
#define blake3_hasher_finalize brisvale_blake3_tree_finalize
#define blake3_hasher_finalize_seek brisvale_blake3_tree_finalize_seek
#define blake3_hasher_reset brisvale_blake3_tree_reset
#include "blake3.c"
#undef blake3_version
#undef blake3_hasher_init
#undef blake3_hasher_init_keyed
#undef blake3_hasher_init_derive_key
#undef blake3_hasher_init_derive_key_raw
#undef blake3_hasher_update
#undef blake3_hasher_finalize
#undef blake3_hasher_finalize_seek
#undef blake3_hasher_reset

#include "desktop/hash/blake3_tree.h"

/* A piece below 64 KiB is not worth handing to another thread. The cap of 64 pieces also fixes the
   size of the stack buffer for their chaining values, 64 * 32 = 2048 bytes. */
enum { kMinPieceLen = 64 * 1024, kMaxPieces = 64 };

/* Combines the chaining values of count equal, consecutive subtrees level by level until the top
 * two remain: the message of the parent node above them all. */
static void combine_to_parent_node(uint8_t *cvs, size_t count, const uint32_t key[8], uint8_t flags,
                                   uint8_t out[2 * BLAKE3_OUT_LEN]) {
  /* Eight values become four and then two. Working in place is possible because parent i goes into
     slot i after slots 2i and 2i + 1 have been read. The count must be a power of two of at least
     2: an odd count on the way would drop a value. */
  while (count > 2) {
    for (size_t i = 0; i < count / 2; ++i) {
      output_t parent = parent_output(cvs + 2 * i * BLAKE3_OUT_LEN, key, flags);
      output_chaining_value(&parent, cvs + i * BLAKE3_OUT_LEN);
    }
    count /= 2;
  }
  memcpy(out, cvs, 2 * BLAKE3_OUT_LEN);
}

/* The library call stops at the top two values, so one more parent compression is needed to get
   the single value. It is made without the root flag, hence the result cannot serve as a final
   hash. */
static void subtree_cv(const uint8_t *input, size_t len, const uint32_t key[8],
                       uint64_t chunk_counter, uint8_t flags, uint8_t out[BLAKE3_OUT_LEN]) {
  uint8_t pair[2 * BLAKE3_OUT_LEN];
  compress_subtree_to_parent_node(input, len, key, chunk_counter, flags, pair);
  output_t output = parent_output(pair, key, flags);
  output_chaining_value(&output, out);
}

void brisvale_blake3_subtree_cv(const blake3_hasher *self, const uint8_t *input, size_t len,
                                uint64_t chunk_counter, uint8_t out[BLAKE3_OUT_LEN]) {
  /* Only the key and flags are read from the hasher, not its position, which is why several
     threads can share one hasher here. */
  subtree_cv(input, len, self->key, chunk_counter, self->chunk.flags, out);
}

/* Pushes the top two chaining values of a subtree of subtree_len bytes, as the update does. */
static void push_parent_node(blake3_hasher *self, uint8_t cv_pair[2 * BLAKE3_OUT_LEN],
                             size_t subtree_len) {
  uint64_t subtree_chunks = subtree_len / BLAKE3_CHUNK_LEN;
  /* The two halves are pushed separately, left before right, because their parent might turn out
     to be the root, which is only known once the input ends. For 64 KiB at chunk 64, the left half
     goes in at chunk 64, the right at 96, and the counter moves on to 128. */
  hasher_push_cv(self, cv_pair, self->chunk.chunk_counter);
  hasher_push_cv(self, &cv_pair[BLAKE3_OUT_LEN], self->chunk.chunk_counter + (subtree_chunks / 2));
  self->chunk.chunk_counter += subtree_chunks;
}

void brisvale_blake3_push_subtree(blake3_hasher *self, uint8_t *cvs, size_t count, size_t len) {
  uint8_t cv_pair[2 * BLAKE3_OUT_LEN];
  combine_to_parent_node(cvs, count, self->key, self->chunk.flags, cv_pair);
  push_parent_node(self, cv_pair, len);
}

/* One job is shared by all the pieces of a subtree. It only borrows its pointers, so input, key
   and cvs must stay alive until the runner returns. */
typedef struct {
  const uint8_t *input;
  size_t piece_len;
  const uint32_t *key;
  uint64_t chunk_counter;
  uint8_t flags;
  uint8_t *cvs;
} piece_job;

static void hash_piece(void *ctx, size_t index) {
  const piece_job *job = (const piece_job *)ctx;
  /* Input offset, chunk number and output slot all follow from the index, so tasks may run in any
     order and need no lock. With 128 KiB pieces, index 3 starts 384 chunks in and writes its value
     at byte 96 of cvs. */
  subtree_cv(job->input + index * job->piece_len, job->piece_len, job->key,
             job->chunk_counter + index * (job->piece_len / BLAKE3_CHUNK_LEN), job->flags,
             job->cvs + index * BLAKE3_OUT_LEN);
}

/* compress_subtree_to_parent_node, with the pieces hashed by the runner. */
static void subtree_to_parent_node_parallel(const uint8_t *input, size_t input_len,
                                            const uint32_t key[8], uint64_t chunk_counter,
                                            uint8_t flags, uint8_t out[2 * BLAKE3_OUT_LEN],
                                            brisvale_blake3_runner runner, void *runner_ctx,
                                            size_t max_pieces) {
  /* A limit of 48 is rounded down to 32 pieces. For a 1 MiB subtree these would be 32 KiB each, so
     the count is halved to 16 pieces of 64 KiB. */
  size_t pieces = max_pieces < kMaxPieces ? max_pieces : kMaxPieces;
  pieces = pieces == 0 ? 1 : round_down_to_power_of_2(pieces);
  while (pieces > 1 && input_len / pieces < kMinPieceLen) pieces /= 2;
  if (runner == NULL || pieces < 2) {
    compress_subtree_to_parent_node(input, input_len, key, chunk_counter, flags, out);
    return;
  }
  uint8_t cvs[kMaxPieces * BLAKE3_OUT_LEN];
  piece_job job = {input, input_len / pieces, key, chunk_counter, flags, cvs};
  /* The runner must not return before every piece is done: job and cvs live in this stack frame,
     and the next line reads all the values. */
  runner(runner_ctx, pieces, hash_piece, &job);
  combine_to_parent_node(cvs, pieces, key, flags, out);
}

/* The loop of blake3_hasher_update, with the subtree step made parallel. */
void brisvale_blake3_update_parallel(blake3_hasher *self, const void *input, size_t input_len,
                                     brisvale_blake3_runner runner, void *runner_ctx,
                                     size_t max_pieces) {
  if (input_len == 0) return;
  const uint8_t *input_bytes = (const uint8_t *)input;

  /* A partly filled chunk has to be completed first, since subtrees can only start on a chunk
     boundary. */
  if (chunk_state_len(&self->chunk) > 0) {
    size_t take = BLAKE3_CHUNK_LEN - chunk_state_len(&self->chunk);
    if (take > input_len) take = input_len;
    chunk_state_update(&self->chunk, input_bytes, take);
    input_bytes += take;
    input_len -= take;
    /* A chunk filled exactly by this input stays buffered: with 1023 bytes held and 1 added, it
       may still be the last chunk and need finalizing as the root. */
    if (input_len == 0) return;
    output_t output = chunk_state_output(&self->chunk);
    uint8_t chunk_cv[32];
    output_chaining_value(&output, chunk_cv);
    hasher_push_cv(self, chunk_cv, self->chunk.chunk_counter);
    chunk_state_reset(&self->chunk, self->key, self->chunk.chunk_counter + 1);
  }

  /* The comparison is strict so that a last chunk of exactly 1024 bytes is left for the chunk
     state below. */
  while (input_len > BLAKE3_CHUNK_LEN) {
    /* The subtree is the largest power of two that fits the input and whose length divides the
       position. At position 4096 with 10000 bytes left, 8192 fits but is not aligned, so 4096
       bytes are taken. */
    size_t subtree_len = round_down_to_power_of_2(input_len);
    uint64_t count_so_far = self->chunk.chunk_counter * BLAKE3_CHUNK_LEN;
    while ((((uint64_t)(subtree_len - 1)) & count_so_far) != 0) subtree_len /= 2;
    uint64_t subtree_chunks = subtree_len / BLAKE3_CHUNK_LEN;
    /* A single chunk has no two halves to push, so its one chaining value is computed in a local
       state, leaving the hasher's own chunk empty. */
    if (subtree_len <= BLAKE3_CHUNK_LEN) {
      blake3_chunk_state chunk_state;
      chunk_state_init(&chunk_state, self->key, self->chunk.flags);
      chunk_state.chunk_counter = self->chunk.chunk_counter;
      chunk_state_update(&chunk_state, input_bytes, subtree_len);
      output_t output = chunk_state_output(&chunk_state);
      uint8_t cv[BLAKE3_OUT_LEN];
      output_chaining_value(&output, cv);
      hasher_push_cv(self, cv, chunk_state.chunk_counter);
      self->chunk.chunk_counter += subtree_chunks;
    } else {
      uint8_t cv_pair[2 * BLAKE3_OUT_LEN];
      subtree_to_parent_node_parallel(input_bytes, subtree_len, self->key,
                                      self->chunk.chunk_counter, self->chunk.flags, cv_pair,
                                      runner, runner_ctx, max_pieces);
      push_parent_node(self, cv_pair, subtree_len);
    }
    input_bytes += subtree_len;
    input_len -= subtree_len;
  }

  if (input_len > 0) {
    chunk_state_update(&self->chunk, input_bytes, input_len);
    /* The buffered tail proves that more input follows the stacked subtrees, so none of them can
       be the root and finished pairs can be merged now. */
    hasher_merge_cv_stack(self, self->chunk.chunk_counter);
  }
}
