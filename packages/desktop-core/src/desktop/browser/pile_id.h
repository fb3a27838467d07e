// Pile identifiers: the screenshots pile, the big-videos pile and one pile per calendar month,
// with the exact texts the phone sends and receives ("screenshots", "big_videos",
// "month:YYYY-MM").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::desktop {

enum class PileKind : uint8_t { Screenshots = 0, BigVideos = 1, Month = 2 };

struct PileId {
  PileKind kind = PileKind::Screenshots;
  // Month piles only: year (0 to 9999 when read from text) and month (1 to 12).
  int64_t year = 0;
  uint32_t month = 0;

  static PileId screenshots() { return PileId{PileKind::Screenshots, 0, 0}; }
  static PileId big_videos() { return PileId{PileKind::BigVideos, 0, 0}; }
  static PileId of_month(int64_t year, uint32_t month) { return PileId{PileKind::Month, year, month}; }

  auto operator<=>(const PileId&) const = default;
};

// "screenshots", "big_videos", or "month:" + four ASCII digits + "-" + two ASCII digits
// naming a month from 01 to 12; anything else is none.
std::optional<PileId> parse_pile_id(std::string_view text);

// The text form; a month pile's year is written with at least four digits and its month with two.
std::string format_pile_id(const PileId& pile);

}  // namespace brisvale::desktop
