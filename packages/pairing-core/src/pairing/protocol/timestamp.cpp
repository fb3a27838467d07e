/*
 * Turns a count of Unix seconds into calendar text. The count is range-checked, split by floor
 * division into a day number and a second of that day, and the day number is converted to a date
 * before both halves are printed together.
 */
#include "pairing/protocol/timestamp.h"

#include <cstdio>

namespace brisvale::pairing {

namespace {

constexpr int64_t kFirstSecond = -377705116800;   // -9999-01-01T00:00:00Z
constexpr int64_t kLastSecond = 253402300799;     // 9999-12-31T23:59:59Z
constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (the era-based method: 400-year eras of
// 146,097 days, counted from 0000-03-01).
CivilDate civil_from_days(int64_t days) {
  days += 719468;
  // Division truncates toward zero, so negative days are lowered first to get the floor. Day -1
  // gives era -1 and day_of_era 146096, which keeps day_of_era non-negative for the unsigned
  // arithmetic below.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March here, which puts the leap day at the end of the year. 1970-01-01
  // arrives as day_of_year 306, giving shifted_month 10, day 1, month 1 and year 1969 + 1.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

}  // namespace

std::string format_rfc3339_utc(int64_t unix_seconds) {
  if (unix_seconds < kFirstSecond || unix_seconds > kLastSecond) unix_seconds = 0;
  const int64_t days = floor_div(unix_seconds, kSecondsPerDay);
  // Stays within 0 to 86399 before 1970 too: -1 gives day -1 and second 86399, printed as
  // 1969-12-31T23:59:59Z.
  const int64_t second_of_day = unix_seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                              static_cast<long long>(date.year), date.month, date.day,
                              static_cast<long long>(second_of_day / 3600),
                              static_cast<long long>(second_of_day / 60 % 60),
                              static_cast<long long>(second_of_day % 60));
  // The range check limits the text to 21 characters, so it fits in buf and n is its exact length.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace brisvale::pairing
