// format_rfc3339_utc: the one writer of protocol timestamps.
#pragma once

#include <cstdint>
#include <string>

namespace brisvale::pairing {

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ" in the proleptic Gregorian calendar, UTC, without a
// fraction. The year is zero-padded to at least four characters, a sign counting as one
// ("-001"). Seconds outside the years -9999 to 9999 give the text of 0, the Unix epoch.
std::string format_rfc3339_utc(int64_t unix_seconds);

}  // namespace brisvale::pairing
