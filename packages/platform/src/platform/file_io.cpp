/*
 * Turns single system calls into results holding a value or an OsError, and builds the longer
 * transfers by looping over them: read_at repeats read_once_at, and read_up_to repeats read_some.
 * Both loops take a read of zero bytes as the end.
 */
#include "platform/file_io.h"

#include <unistd.h>

#include <algorithm>

#include "platform/eintr.h"
#include "platform/try.h"

namespace brisvale::platform {

std::expected<size_t, OsError> read_some(int fd, void* buffer, size_t size) {
  const ssize_t n = retry_on_eintr([&] { return ::read(fd, buffer, size); });
  if (n < 0) return std::unexpected(last_os_error());
  return static_cast<size_t>(n);
}

std::expected<size_t, OsError> read_once_at(int fd, void* buffer, size_t size, uint64_t offset) {
  const ssize_t n = retry_on_eintr([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
  if (n < 0) return std::unexpected(last_os_error());
  return static_cast<size_t>(n);
}

std::expected<size_t, OsError> read_at(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t filled = 0;
  while (filled < size) {
    const size_t got = BRISVALE_TRY(read_once_at(fd, bytes + filled, size - filled, offset + filled));
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

std::expected<std::vector<uint8_t>, OsError> read_up_to(int fd, size_t limit, size_t size_hint) {
  constexpr size_t kFirstChunk = 64 * 1024;
  std::vector<uint8_t> bytes(std::min(limit, size_hint != 0 ? size_hint : kFirstChunk));
  size_t filled = 0;
  while (filled < limit) {
    // Grows only when full, so the read below always has room and a 0 from it means the end. With
    // limit 100,001 and no hint, the buffer goes from 65,536 to 100,001 bytes, since doubling
    // would pass the limit.
    if (filled == bytes.size()) bytes.resize(std::min(limit, std::max(kFirstChunk, bytes.size() * 2)));
    const size_t got = BRISVALE_TRY(read_some(fd, bytes.data() + filled, bytes.size() - filled));
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

std::expected<void, OsError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return std::unexpected(last_os_error());
    // A zero-byte write sets no errno, and retrying it could loop forever. On failure the caller
    // is not told how many bytes went out.
    if (written == 0) return std::unexpected(OsError{EIO});
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::expected<void, OsError> sync_fd(int fd) {
  if (retry_on_eintr([&] { return ::fsync(fd); }) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace brisvale::platform
