// Reading a photo for a preview: the bounded read of an open file and the hash that names the
// bytes read. The read stops one byte past the 32 MiB input limit, so that a file that grew
// after its size was taken is still caught. The bytes land in a reusable buffer: a thread that
// renders one photo after another reads each into the pages the last one left resident.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include "platform/os_error.h"
#include "platform/reusable_buffer.h"

namespace brisvale::desktop {

// Reads from the current position to the end, never more than kMaxPreviewInputBytes + 1
// bytes. `expected_size` only sizes the buffer.
std::expected<platform::ReusableBuffer, platform::OsError> read_photo_bytes(int fd, uint64_t expected_size);

// The unkeyed BLAKE3 hash of the bytes as 64 lower-case hexadecimal digits.
std::string content_hash_hex(std::span<const uint8_t> bytes);

}  // namespace brisvale::desktop
