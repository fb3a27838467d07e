// Large byte buffers that a thread takes and gives back again and again (the bytes of one photo
// after another, read for their previews), and what each thread keeps of them for its next take.
//
// The C library maps every allocation of 1 MiB or more on its own and unmaps it when it is freed
// (see allocator_settings.h), so each new large buffer has every page faulted in anew. A buffer
// given back instead stays with the thread that gave it back, and that thread's next take of no
// more than its capacity reuses pages that are already resident. A thread keeps at most
// kMaxKeptBuffers buffers and kMaxKeptBytes bytes of capacity: a buffer given back past that
// bound frees the smallest kept ones first, and one that could never fit is freed at once.
// Buffers under kMinKeptCapacity come from the allocator's heap and are not kept.
//
// What a thread keeps is freed when the thread ends or calls release_kept_buffers(); the
// blocking pool's threads call it once they have been idle for kKeptBuffersIdleRelease.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace brisvale::platform {

inline constexpr size_t kMinKeptCapacity = size_t{1} << 20;
inline constexpr size_t kMaxKeptBuffers = 2;
inline constexpr size_t kMaxKeptBytes = size_t{40} << 20;
inline constexpr std::chrono::milliseconds kKeptBuffersIdleRelease{2000};

class ReusableBuffer {
 public:
  ReusableBuffer() = default;
  // `size` bytes, not cleared: storage this thread kept when one is large enough, else new
  // storage (large capacities rounded up, so that sizes close to each other share buffers).
  explicit ReusableBuffer(size_t size);
  ReusableBuffer(ReusableBuffer&& other) noexcept;
  ReusableBuffer& operator=(ReusableBuffer&& other) noexcept;
  ReusableBuffer(const ReusableBuffer&) = delete;
  ReusableBuffer& operator=(const ReusableBuffer&) = delete;
  // Gives the storage back to the thread that drops the buffer.
  ~ReusableBuffer();

  uint8_t* data() { return storage_.get(); }
  const uint8_t* data() const { return storage_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::span<uint8_t> bytes() { return {storage_.get(), size_}; }
  std::span<const uint8_t> bytes() const { return {storage_.get(), size_}; }
  operator std::span<const uint8_t>() const { return bytes(); }

  // Sets the size; past the capacity, the bytes move to larger storage and the old storage is
  // given back. Bytes past the old size are not cleared.
  void resize(size_t size);

 private:
  void give_back() noexcept;

  std::unique_ptr<uint8_t[]> storage_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

struct KeptBuffers {
  size_t buffers = 0;
  size_t bytes = 0;  // of capacity
};

// What the calling thread keeps now.
KeptBuffers kept_buffers();

// The bytes of capacity that every thread of the process keeps now.
size_t bytes_kept_by_all_threads();

// Frees what the calling thread keeps.
void release_kept_buffers() noexcept;

}  // namespace brisvale::platform
