// Wall-clock readings in the units the records use.
#pragma once

#include <cstdint>

namespace brisvale::platform {

// Whole Unix seconds; 0 when the clock reads before 1970.
int64_t unix_seconds_now();

// Unix nanoseconds; 0 when the clock reads before 1970.
int64_t unix_nanos_now();

}  // namespace brisvale::platform
