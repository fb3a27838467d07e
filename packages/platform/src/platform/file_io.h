// Reading and writing open descriptors: whole writes, single and filling reads, positional reads,
// a read capped at a limit, and flushing. Each call is repeated when a signal interrupts it;
// failures are the system's errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/os_error.h"

namespace brisvale::platform {

// One read(2) of up to `size` bytes; 0 at the end.
std::expected<size_t, OsError> read_some(int fd, void* buffer, size_t size);

// One pread(2) of up to `size` bytes at `offset`; 0 at the end.
std::expected<size_t, OsError> read_once_at(int fd, void* buffer, size_t size, uint64_t offset);

// pread(2) until `size` bytes are read or the file ends; the number of bytes read.
std::expected<size_t, OsError> read_at(int fd, void* buffer, size_t size, uint64_t offset);

// Reads from the descriptor's position until the end or until `limit` bytes are in, and returns
// them. To tell a source longer than N bytes, ask for N + 1. `size_hint` (the expected size, if
// known) sizes the first buffer; the buffer grows as needed up to `limit`.
std::expected<std::vector<uint8_t>, OsError> read_up_to(int fd, size_t limit, size_t size_hint = 0);

// Writes all of `bytes` to the descriptor, retrying partial writes; a write that accepts nothing
// is an error.
std::expected<void, OsError> write_all(int fd, std::string_view bytes);

// fsync(2) of an open descriptor.
std::expected<void, OsError> sync_fd(int fd);

}  // namespace brisvale::platform
