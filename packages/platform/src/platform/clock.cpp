/*
 * Reads the system's real-time clock as seconds or nanoseconds, with 0 for times before 1970.
 */
#include "platform/clock.h"

#include <ctime>

namespace brisvale::platform {

int64_t unix_seconds_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec < 0 ? 0 : static_cast<int64_t>(now.tv_sec);
}

int64_t unix_nanos_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  // Signed 64 bits hold nanoseconds until the year 2262.
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace brisvale::platform
