/*
 * Turns cursor texts into start indexes and works out a page's end, its following cursor and its
 * reportable total.
 */
#include "app/host/page_cursor.h"

#include <limits>

#include "platform/ascii.h"

namespace brisvale::app {

std::optional<uint64_t> parse_page_cursor(std::optional<std::string_view> cursor) {
  if (!cursor) return uint64_t{0};
  std::string_view digits = *cursor;
  // Only one sign is removed, so "++1" reaches the parser as "+1" and is refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return platform::parse_decimal<uint64_t>(digits);
}

uint64_t page_end(uint64_t cursor, uint64_t limit) {
  uint64_t end = 0;
  if (__builtin_add_overflow(cursor, limit, &end)) return std::numeric_limits<uint64_t>::max();
  return end;
}

std::optional<std::string> next_page_cursor(uint64_t cursor, uint64_t limit, uint64_t total) {
  const uint64_t end = page_end(cursor, limit);
  // A saturated end is never below a 64-bit total, so paging stops there.
  if (end >= total) return std::nullopt;
  return std::to_string(end);
}

std::optional<uint32_t> page_total_count(uint64_t total) {
  if (total > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(total);
}

}  // namespace brisvale::app
