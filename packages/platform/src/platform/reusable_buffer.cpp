/*
 * Recycles large byte buffers through a small store per thread. A ReusableBuffer takes its storage
 * from the calling thread's Keep or else from the allocator, and give_back puts it into the Keep
 * of whichever thread drops it, evicting the longest-kept buffers first. The slots are
 * thread-local and need no lock. Only the atomic total all_kept_bytes is shared, so code that
 * fills or empties a slot must adjust it as well.
 */
#include "platform/reusable_buffer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace brisvale::platform {

namespace {

// Large capacities are rounded up to this step: a page of it costs nothing until it is touched.
constexpr size_t kCapacityStep = size_t{4} << 20;

struct Kept {
  std::unique_ptr<uint8_t[]> storage;
  size_t capacity = 0;  // 0: the slot is empty
  uint64_t given_back = 0;  // when, counted in give-backs; the smallest was kept longest
};

std::atomic<size_t> all_kept_bytes{0};

// Set as the thread's keep is destroyed (trivially destructible, so it outlives the keep): a
// buffer dropped later, by another thread-local object's destructor, is freed instead.
thread_local bool keep_gone = false;

struct Keep {
  std::array<Kept, kMaxKeptBuffers> slots;
  uint64_t give_backs = 0;

  ~Keep() {
    release();
    keep_gone = true;
  }

  void drop(Kept& slot) noexcept {
    all_kept_bytes.fetch_sub(slot.capacity, std::memory_order_relaxed);
    slot.storage.reset();
    slot.capacity = 0;
  }

  void release() noexcept {
    for (Kept& slot : slots) {
      if (slot.capacity != 0) drop(slot);
    }
  }

  KeptBuffers totals() const {
    KeptBuffers kept;
    for (const Kept& slot : slots) {
      if (slot.capacity == 0) continue;
      ++kept.buffers;
      kept.bytes += slot.capacity;
    }
    return kept;
  }
};

// Built on a thread's first call. Callers test keep_gone first, because the object must not be
// used once its destructor has run.
Keep& keep() {
  thread_local Keep k;
  return k;
}

// Rounds 5 MiB up to 8 MiB and leaves 4 MiB as it is. Sizes below the minimum stay exact, as do
// those so large that adding the step would overflow.
size_t rounded_capacity(size_t size) {
  if (size < kMinKeptCapacity) return size;
  if (size > SIZE_MAX - kCapacityStep) return size;
  return (size + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
}

}  // namespace

ReusableBuffer::ReusableBuffer(size_t size) : size_(size) {
  if (size >= kMinKeptCapacity && !keep_gone) {
    Keep& k = keep();
    Kept* best = nullptr;
    for (Kept& slot : k.slots) {
      // Picks the tightest fit: with 4 and 12 MiB kept, a request for 3 MiB takes the 4 MiB slot.
      // Empty slots have capacity 0 and cannot match.
      if (slot.capacity >= size && (best == nullptr || slot.capacity < best->capacity)) best = &slot;
    }
    if (best != nullptr) {
      all_kept_bytes.fetch_sub(best->capacity, std::memory_order_relaxed);
      storage_ = std::move(best->storage);
      capacity_ = std::exchange(best->capacity, 0);
      return;
    }
  }
  capacity_ = rounded_capacity(size);
  storage_ = std::make_unique_for_overwrite<uint8_t[]>(capacity_);
}

ReusableBuffer::ReusableBuffer(ReusableBuffer&& other) noexcept
    : storage_(std::move(other.storage_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

ReusableBuffer& ReusableBuffer::operator=(ReusableBuffer&& other) noexcept {
  if (this != &other) {
    give_back();
    storage_ = std::move(other.storage_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReusableBuffer::~ReusableBuffer() { give_back(); }

void ReusableBuffer::resize(size_t size) {
  if (size <= capacity_) {
    size_ = size;
    return;
  }
  // After the swap `larger` owns the old storage, and its destructor gives that back.
  ReusableBuffer larger(size);
  if (size_ > 0) std::memcpy(larger.data(), data(), size_);
  std::swap(*this, larger);
}

void ReusableBuffer::give_back() noexcept {
  // A default-constructed or moved-from buffer owns nothing, which also makes the moves inside
  // std::swap harmless.
  if (!storage_) return;
  std::unique_ptr<uint8_t[]> storage = std::move(storage_);
  const size_t capacity = std::exchange(capacity_, 0);
  size_ = 0;
  // Returning here frees the local `storage`. Refusing capacities above kMaxKeptBytes also
  // guarantees that the loop below ends: once all slots are empty, the buffer fits.
  if (capacity < kMinKeptCapacity || capacity > kMaxKeptBytes || keep_gone) return;
  Keep& k = keep();
  // The buffers kept longest make room first.
  for (;;) {
    // With 4 and 12 MiB kept, giving back 36 MiB drops both: the first because no slot is free,
    // the second because 36 plus either one exceeds 40 MiB.
    const KeptBuffers kept = k.totals();
    if (kept.buffers < kMaxKeptBuffers && kept.bytes + capacity <= kMaxKeptBytes) break;
    Kept* oldest = nullptr;
    for (Kept& slot : k.slots) {
      if (slot.capacity != 0 && (oldest == nullptr || slot.given_back < oldest->given_back)) oldest = &slot;
    }
    k.drop(*oldest);
  }
  // The loop left at least one slot empty, so the search always finds one.
  Kept& free_slot = *std::find_if(k.slots.begin(), k.slots.end(), [](const Kept& slot) { return slot.capacity == 0; });
  free_slot.storage = std::move(storage);
  free_slot.capacity = capacity;
  free_slot.given_back = ++k.give_backs;
  all_kept_bytes.fetch_add(capacity, std::memory_order_relaxed);
}

KeptBuffers kept_buffers() {
  if (keep_gone) return {};
  return keep().totals();
}

size_t bytes_kept_by_all_threads() { return all_kept_bytes.load(std::memory_order_relaxed); }

void release_kept_buffers() noexcept {
  if (!keep_gone) keep().release();
}

}  // namespace brisvale::platform
