/*
 * Shifts Unix seconds to the 1601 epoch and scales them to ticks, clamping instead of wrapping.
 */
#include "platform/file_time.h"

#include <limits>

namespace brisvale::platform {

uint64_t file_time_from_unix(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kEpochSeconds = static_cast<int64_t>(kFileTimeUnixEpoch / 10000000ULL);
  const uint64_t sub = nanoseconds / 100;
  if (seconds < -kEpochSeconds) return 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // A negative time wraps in the cast and the addition wraps it back: -1 becomes 11644473599.
  const uint64_t since_1601 = static_cast<uint64_t>(seconds) + static_cast<uint64_t>(kEpochSeconds);
  // Dividing the limit avoids a product that could overflow before it is checked.
  if (since_1601 > (kMax - sub) / 10000000ULL) return kMax;
  return since_1601 * 10000000ULL + sub;
}

uint64_t file_time_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return file_time_from_timespec(now);
}

}  // namespace brisvale::platform
