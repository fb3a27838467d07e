// Reading a photo for a preview: the bounded read of an open file and the hash that names the
// bytes read. The read stops one byte past the 32 MiB input limit, so that a file that grew
// after its size was taken is still caught.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace brisvale::desktop {

// Reads from the current position to the end, never more than kMaxPreviewInputBytes + 1
// bytes. `expected_size` only sizes the buffer.
std::expected<std::vector<uint8_t>, platform::OsError> read_photo_bytes(int fd, uint64_t expected_size);

// The unkeyed BLAKE3 hash of the bytes as 64 lower-case hexadecimal digits.
std::string content_hash_hex(std::span<const uint8_t> bytes);

}  // namespace brisvale::desktop
