/* BLAKE3 update that hashes large aligned subtrees in pieces on several threads.
 *
 * The pieces are complete subtrees of the standard BLAKE3 tree, so their chaining values combine
 * into exactly the hash that the one-threaded update gives. The caller supplies the threads: a
 * runner that calls task(task_ctx, i) for every i below count and returns when all have run. */
#ifndef BRISVALE_DESKTOP_HASH_BLAKE3_TREE_H
#define BRISVALE_DESKTOP_HASH_BLAKE3_TREE_H

#include <stddef.h>

#include "blake3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*brisvale_blake3_task)(void *task_ctx, size_t index);
typedef void (*brisvale_blake3_runner)(void *runner_ctx, size_t count, brisvale_blake3_task task,
                                       void *task_ctx);

/* Like blake3_hasher_update; a subtree of at least two pieces of 64 KiB or more is split into at
 * most max_pieces pieces (rounded down to a power of two, at most 64) for the runner. */
void brisvale_blake3_update_parallel(blake3_hasher *self, const void *input, size_t input_len,
                                     brisvale_blake3_runner runner, void *runner_ctx,
                                     size_t max_pieces);

/* The chaining value of one complete subtree: len bytes, a power of two of at least two chunks,
 * starting at chunk number chunk_counter (a multiple of its chunk count), hashed with the
 * hasher's key and flags. Never the root, so only for subtrees that a push below combines. */
void brisvale_blake3_subtree_cv(const blake3_hasher *self, const uint8_t *input, size_t len,
                                uint64_t chunk_counter, uint8_t out[BLAKE3_OUT_LEN]);

/* Adds a subtree of len bytes at the hasher's position, given as the chaining values of its
 * count equal consecutive pieces (count a power of two, 2 to 64; cvs is overwritten). The hasher
 * must hold no partial chunk and its position must be a multiple of len. */
void brisvale_blake3_push_subtree(blake3_hasher *self, uint8_t *cvs, size_t count, size_t len);

#ifdef __cplusplus
}
#endif

#endif
