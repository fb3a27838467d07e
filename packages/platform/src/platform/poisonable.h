// A mutex-protected value that remembers a holder leaving through an exception.
//
// The guard marks the value poisoned when it is released while an exception unwinds through
// it. Each caller decides what a poisoned value means for it: report a sentence, answer
// nothing, or use it as sound (`lock_ignoring_poison`).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace brisvale::platform {

// Why a non-waiting lock was not taken.
enum class LockRefusal { Busy, Poisoned };

template <typename T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guard(Poisonable* owner, std::try_to_lock_t)
        : owner_(owner), lock_(owner->mutex_, std::try_to_lock), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Poisonable()
    requires std::is_default_constructible_v<T>
  = default;
  template <typename... Args>
  explicit Poisonable(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Poisonable(T value) : value_(std::move(value)) {}

  // Locks; nullopt when the value was poisoned (the lock is then released again).
  std::optional<Guard> lock() {
    Guard guard(this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  // Locks only when nobody holds the mutex: Busy when someone does, Poisoned when the value was
  // poisoned (the lock is then released again at once).
  std::expected<Guard, LockRefusal> try_lock() {
    Guard guard(this, std::try_to_lock);
    if (!guard.lock_.owns_lock()) {
      busy_refusals_.fetch_add(1, std::memory_order_relaxed);
      return std::unexpected(LockRefusal::Busy);
    }
    if (poisoned_) return std::unexpected(LockRefusal::Poisoned);
    return std::expected<Guard, LockRefusal>(std::move(guard));
  }

  // Locks and hands out the value whether or not it was poisoned.
  Guard lock_ignoring_poison() { return Guard(this); }

  bool is_poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

  // How many `try_lock` calls found the mutex held: a test sees by it that a caller that retries
  // is waiting for the lock.
  uint64_t busy_refusals() const { return busy_refusals_.load(std::memory_order_relaxed); }

  // For tests of the callers' poisoned paths.
  void poison_for_test() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::atomic<uint64_t> busy_refusals_ = 0;
  T value_{};
};

}  // namespace brisvale::platform
