/*
 * Reads an open photo into a growing buffer and turns bytes into the hash text that names them.
 * The read is capped one byte above the input limit, so the size of the result shows whether the
 * file was too large.
 */
#include "desktop/preview/photo_bytes.h"

#include <algorithm>

#include "desktop/hash/blake3_hasher.h"
#include "desktop/preview/render_preview.h"
#include "platform/bytes.h"
#include "platform/dir_fs.h"
#include "platform/file_io.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

std::expected<platform::ReusableBuffer, platform::OsError> read_photo_bytes(int fd, uint64_t expected_size) {
  constexpr uint64_t kCap = kMaxPreviewInputBytes + 1;
  // The spare byte lets a file of the expected size end without growing the buffer: for 100 bytes
  // it holds 101, so the read that returns 0 still has room. It also keeps the size above zero,
  // which doubling needs.
  platform::ReusableBuffer bytes(static_cast<size_t>(std::min<uint64_t>(expected_size, kMaxPreviewInputBytes) + 1));
  size_t filled = 0;
  while (filled < kCap) {
    if (filled == bytes.size()) bytes.resize(static_cast<size_t>(std::min<uint64_t>(kCap, uint64_t{bytes.size()} * 2)));
    platform::OsResult<size_t> got = platform::read_some(fd, bytes.data() + filled, bytes.size() - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

std::string content_hash_hex(std::span<const uint8_t> bytes) {
  Blake3Hash hash = blake3_hash(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return platform::hex_lower(hash);
}

}  // namespace brisvale::desktop
