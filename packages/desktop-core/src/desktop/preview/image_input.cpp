/*
 * Serves bytes in chunks, from memory or from a file through a buffer. read and skip are built on
 * the virtual next_chunk and seek, so both sources share them. next_chunk moves past the whole
 * chunk it returns, so a caller that uses less must seek back.
 */
#include "desktop/preview/image_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace brisvale::desktop {

size_t ImageInput::read(std::span<uint8_t> out) noexcept {
  size_t done = 0;
  while (done < out.size()) {
    uint64_t start = position();
    std::span<const uint8_t> chunk = next_chunk();
    if (chunk.empty()) break;
    size_t take = std::min(chunk.size(), out.size() - done);
    std::memcpy(out.data() + done, chunk.data(), take);
    done += take;
    // Gives back the unused tail: reading 16 of 100 bytes in memory moves to 100, then back to 16.
    if (take < chunk.size() && !seek(start + take)) break;
  }
  return done;
}

bool ImageInput::skip(uint64_t count) noexcept {
  uint64_t target = position() + count;
  // A sum that wrapped around is smaller than the position it started from.
  if (target < position()) return false;
  return seek(target);
}

std::span<const uint8_t> MemoryImageInput::next_chunk() noexcept {
  if (position_ >= bytes_.size()) return {};
  std::span<const uint8_t> rest = bytes_.subspan(position_);
  position_ = bytes_.size();
  return rest;
}

bool MemoryImageInput::seek(uint64_t position) noexcept {
  if (position > bytes_.size()) return false;
  position_ = position;
  return true;
}

std::span<const uint8_t> BoundedFileInput::next_chunk() noexcept {
  if (failed_ || position_ >= limit_) return {};
  if (position_ < buffer_start_ || position_ >= buffer_start_ + buffered_) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), limit_ - position_));
    auto got = platform::read_once_at(fd_, buffer_.data(), want, position_);
    if (!got) {
      failed_ = true;
      return {};
    }
    buffer_start_ = position_;
    buffered_ = *got;
    // Zero bytes mean the end, not a failure, so failed_ stays false.
    if (buffered_ == 0) return {};
  }
  const size_t skip = static_cast<size_t>(position_ - buffer_start_);
  std::span<const uint8_t> chunk(buffer_.data() + skip, buffered_ - skip);
  position_ += chunk.size();
  return chunk;
}

bool BoundedFileInput::seek(uint64_t position) noexcept {
  // Only the limit is checked; a position past the file's real end shows up as an empty chunk on
  // the next read.
  if (failed_ || position > limit_) return false;
  position_ = position;
  return true;
}

}  // namespace brisvale::desktop
