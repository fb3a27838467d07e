// Reading open descriptors beyond what the directory-relative layer offers: a read capped at a
// limit, and a single positional read. Each call is repeated when a signal interrupts it;
// failures are the system's errno. (read_some, read_at and write_all live beside the layer that
// opens the descriptors: dir_fs.h and durable_file.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "platform/os_error.h"

namespace brisvale::platform {

// Reads from the descriptor's position until the end or until `limit` bytes are in, and returns
// them. To tell a source longer than N bytes, ask for N + 1. `size_hint` (the expected size, if
// known) sizes the first buffer; the buffer grows as needed up to `limit`.
std::expected<std::vector<uint8_t>, OsError> read_up_to(int fd, size_t limit, size_t size_hint = 0);

// One pread(2) of up to `size` bytes at `offset`; 0 at the end.
std::expected<size_t, OsError> read_once_at(int fd, void* buffer, size_t size, uint64_t offset);

}  // namespace brisvale::platform
