// Wall-clock readings in the units the records use, and the clock interface through which
// long-lived services read the time so that tests can set it.
#pragma once

#include <atomic>
#include <cstdint>

namespace brisvale::platform {

// Whole Unix seconds; 0 when the clock reads before 1970.
int64_t unix_seconds_now();

// Unix nanoseconds; 0 when the clock reads before 1970.
int64_t unix_nanos_now();

// A source of Unix seconds, shared by the services that stamp and expire records.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole Unix seconds (signed 64-bit).
  virtual int64_t now() const = 0;
};

// The real-time clock: unix_seconds_now(), so 0 before 1970.
class SystemClock final : public Clock {
 public:
  int64_t now() const override { return unix_seconds_now(); }
};

// A clock that reads what it was last set to; for tests. Safe to read and set from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t seconds) : seconds_(seconds) {}
  int64_t now() const override { return seconds_.load(); }
  void set(int64_t seconds) { seconds_.store(seconds); }
  void advance(int64_t seconds) { seconds_.fetch_add(seconds); }

 private:
  std::atomic<int64_t> seconds_;
};

}  // namespace brisvale::platform
