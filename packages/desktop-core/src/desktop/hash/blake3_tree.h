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

#ifdef __cplusplus
}
#endif

#endif
