// Hashing the whole contents of an open file with BLAKE3: files of 8 MiB or more in pieces of
// 256 KiB read and hashed on the hasher's worker pool, smaller ones in 64 KiB pieces on the
// calling thread.
#pragma once

#include <cstdint>
#include <expected>

#include "desktop/hash/blake3_hasher.h"
#include "platform/os_error.h"

namespace brisvale::desktop {

// Files of this size or more take the multi-threaded path.
inline constexpr uint64_t kLargeFileHashThreshold = 8 * 1024 * 1024;

// Hashes everything read from the descriptor's position to the end of the file; `size` (from
// its metadata) chooses the path and plans the pieces, but a file longer or shorter than it is
// still hashed to its end. A read interrupted by a signal is repeated.
std::expected<Blake3Hash, platform::OsError> hash_file_contents(int fd, uint64_t size);

}  // namespace brisvale::desktop
