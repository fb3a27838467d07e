// Byte sources that the image decoders read from: a span of bytes in memory, or the first 32 MiB
// of an open file read through an 8 KiB buffer.
//
// The decoders call these from inside C library callbacks, so every member is noexcept and none
// allocates after construction. A read past the end is not an error: it yields an empty chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brisvale::desktop {

class ImageInput {
 public:
  virtual ~ImageInput() = default;

  // The next bytes from the current position, advancing past them; empty at the end or after a
  // failure. The span stays valid until the next call.
  virtual std::span<const uint8_t> next_chunk() noexcept = 0;
  // Moves to an absolute position; false when it lies beyond the readable part or on failure.
  virtual bool seek(uint64_t position) noexcept = 0;
  virtual uint64_t position() const noexcept = 0;
  // True once a read of the underlying file failed (not merely ended).
  virtual bool failed() const noexcept = 0;

  // Copies up to `out.size()` bytes; returns how many came (fewer only at the end or on failure).
  size_t read(std::span<uint8_t> out) noexcept;
  // Skips forward; false when the end came first.
  bool skip(uint64_t count) noexcept;
};

class MemoryImageInput final : public ImageInput {
 public:
  explicit MemoryImageInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::span<const uint8_t> next_chunk() noexcept override;
  bool seek(uint64_t position) noexcept override;
  uint64_t position() const noexcept override { return position_; }
  bool failed() const noexcept override { return false; }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t position_ = 0;
};

// Reads an open file from its start; nothing at or after `limit` bytes is ever read.
class BoundedFileInput final : public ImageInput {
 public:
  static constexpr uint64_t kDefaultLimit = 33'554'432;
  static constexpr size_t kBufferSize = 8192;

  explicit BoundedFileInput(int fd, uint64_t limit = kDefaultLimit) : fd_(fd), limit_(limit) {}
  std::span<const uint8_t> next_chunk() noexcept override;
  bool seek(uint64_t position) noexcept override;
  uint64_t position() const noexcept override { return position_; }
  bool failed() const noexcept override { return failed_; }

 private:
  int fd_;
  uint64_t limit_;
  uint64_t position_ = 0;
  bool failed_ = false;
  // The buffer holds the file's bytes from buffer_start_ on, so short seeks within it read nothing.
  uint64_t buffer_start_ = 0;
  size_t buffered_ = 0;
  std::array<uint8_t, kBufferSize> buffer_{};
};

}  // namespace brisvale::desktop
