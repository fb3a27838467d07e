// Windows FILETIME values (100-nanosecond ticks since 1601-01-01 UTC) from Linux times.
// Stored records and version tags keep the Windows scale, so every conversion goes through here.
#pragma once

#include <cstdint>
#include <ctime>

namespace brisvale::platform {

inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// Saturates at 0 for times before 1601 and at UINT64_MAX for times far in the future.
uint64_t file_time_from_unix(int64_t seconds, uint32_t nanoseconds);

inline uint64_t file_time_from_timespec(const struct timespec& t) {
  return file_time_from_unix(static_cast<int64_t>(t.tv_sec), static_cast<uint32_t>(t.tv_nsec));
}

// The current time as a FILETIME, from the precise real-time clock.
uint64_t file_time_now();

}  // namespace brisvale::platform
