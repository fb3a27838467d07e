// The desktop's reading of the wall clock for the times it records (approvals, history rows,
// completions): whole Unix seconds from the precise system clock, 0 for any time before 1970.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace brisvale::app {

inline int64_t system_clock_now() { return platform::unix_seconds_now(); }

}  // namespace brisvale::app
