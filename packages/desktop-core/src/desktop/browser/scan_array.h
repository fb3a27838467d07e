// ScanArray: a growable array of plain values for a folder scan's temporaries (entry names and
// what they tell, ranks, orders), held in pages mapped for it alone rather than in the heap.
//
// A scan of a large folder makes several arrays of megabytes that live only while it runs. Kept
// in the heap, their freed blocks stay resident and split its free space, so that the next scan's
// listing no longer fits and the heap grows. Here growing moves the pages instead of copying
// them, only the pages written to are resident, and all of them go back to the system when the
// array dies. An array that cannot get memory throws std::bad_alloc, as the standard containers do.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace brisvale::desktop {

// The mapped pages under a ScanArray.
class ScanPages {
 public:
  ScanPages() = default;
  ScanPages(ScanPages&& other) noexcept;
  ScanPages& operator=(ScanPages&& other) noexcept;
  ScanPages(const ScanPages&) = delete;
  ScanPages& operator=(const ScanPages&) = delete;
  ~ScanPages();

  // Makes room for at least `bytes`, keeping what is written; at least doubles when it grows.
  void reserve(size_t bytes);
  void* data() const { return base_; }
  size_t capacity() const { return mapped_; }

 private:
  void* base_ = nullptr;
  size_t mapped_ = 0;
};

template <typename T>
  requires std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>
class ScanArray {
 public:
  ScanArray() = default;
  ScanArray(size_t count, const T& value) { resize(count, value); }
  ScanArray(ScanArray&& other) noexcept : pages_(std::move(other.pages_)), size_(std::exchange(other.size_, 0)) {}
  ScanArray& operator=(ScanArray&& other) noexcept {
    pages_ = std::move(other.pages_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  void reserve(size_t count) {
    if (count > capacity()) pages_.reserve(count * sizeof(T));
  }
  void push_back(const T& value) {
    if (size_ == capacity()) pages_.reserve((size_ + 1) * sizeof(T));
    data()[size_++] = value;
  }
  // Appends the values in [first, first + count).
  void append(const T* first, size_t count) {
    if (size_ + count > capacity()) pages_.reserve((size_ + count) * sizeof(T));
    if (count > 0) std::memcpy(data() + size_, first, count * sizeof(T));
    size_ += count;
  }
  void resize(size_t count, const T& value) {
    if (count > capacity()) pages_.reserve(count * sizeof(T));
    for (size_t i = size_; i < count; ++i) data()[i] = value;
    size_ = count;
  }

  T* data() { return static_cast<T*>(pages_.data()); }
  const T* data() const { return static_cast<const T*>(pages_.data()); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  size_t capacity() const { return pages_.capacity() / sizeof(T); }

  ScanPages pages_;
  size_t size_ = 0;
};

}  // namespace brisvale::desktop
