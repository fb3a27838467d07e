/*
 * Converts pile identifiers to and from their texts. The parser takes only the exact spelling the
 * formatter writes, so an accepted text formats back to itself.
 */
#include "desktop/browser/pile_id.h"

#include <cstdio>

namespace brisvale::desktop {
namespace {

// True for an empty text, so the caller checks the length first.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only and has no overflow check; the parser passes at most four.
int64_t digits_value(std::string_view text) {
  int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::optional<PileId> parse_pile_id(std::string_view text) {
  if (text == "big_videos") return PileId::big_videos();
  if (text == "screenshots") return PileId::screenshots();
  constexpr std::string_view kPrefix = "month:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  // The first "-" must be at index 4, as in "2024-03"; "-024-03" has it at 0 and is refused.
  if (rest.size() != 7 || rest.find('-') != 4) return std::nullopt;
  std::string_view year = rest.substr(0, 4);
  std::string_view month = rest.substr(5, 2);
  if (!all_digits(year) || !all_digits(month)) return std::nullopt;
  int64_t month_value = digits_value(month);
  if (month_value < 1 || month_value > 12) return std::nullopt;
  return PileId::of_month(digits_value(year), static_cast<uint32_t>(month_value));
}

std::string format_pile_id(const PileId& pile) {
  switch (pile.kind) {
    case PileKind::Screenshots:
      return "screenshots";
    case PileKind::BigVideos:
      return "big_videos";
    case PileKind::Month:
      break;
  }
  // The longest text needs 38 bytes: 6 for the prefix, 20 for the year with its sign, 1 for the
  // dash, 10 for the month and the terminator.
  char text[48];
  std::snprintf(text, sizeof text, "month:%04lld-%02u", static_cast<long long>(pile.year), pile.month);
  return text;
}

}  // namespace brisvale::desktop
