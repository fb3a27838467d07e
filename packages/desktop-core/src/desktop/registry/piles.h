// Piles, months and pages of an open folder: the screenshots pile, the big-videos pile (every
// video, largest first) and one pile per calendar month in the phone's UTC offset, the list of
// months that have items, and paging with a cursor and a limit.
//
// The caller holds the registry lock. A pile's position list is computed on first use and kept in
// the folder's session index (at most 16 lists; a 17th key empties it); a rescan drops them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/browse_error.h"
#include "desktop/browser/listing.h"
#include "desktop/browser/pile_id.h"
#include "desktop/registry/registry.h"

namespace brisvale::desktop {

inline constexpr size_t kMaxSessionIndexLists = 16;
inline constexpr size_t kMaxListedMonths = 600;

struct PilePage {
  std::vector<ItemRef> items;
  // Items in the pile, or in the whole listing when no pile was given.
  uint64_t total = 0;
};

struct CalendarMonth {
  int64_t year = 0;
  uint32_t month = 0;

  auto operator<=>(const CalendarMonth&) const = default;
};

// The proleptic Gregorian month of a day counted from 1970-01-01 (negative before it).
CalendarMonth month_of_day(int64_t day);

// The month of a Unix time shifted by the offset, with saturating arithmetic.
CalendarMonth month_of_time(int64_t unix_seconds, int32_t utc_offset_minutes);

// Whether the item belongs to the pile (month piles at the given offset).
bool in_pile(const MediaItem& item, const PileId& pile, int32_t utc_offset_minutes);

// The first position at or after `start` whose item belongs to the pile; none at the end.
std::optional<size_t> session_filter_next(const std::vector<MediaItem>& items, size_t start, const PileId& pile,
                                          int32_t utc_offset_minutes);

// One page of the folder or of one of its piles: positions cursor up to cursor + limit (the end
// saturating). Items that no longer resolve are left out while `total` stays. FolderUnavailable
// when the folder is not open.
BrowseResult<PilePage> list_pile_page(const FolderRegistry& registry, std::string_view folder_id,
                                      std::optional<PileId> pile, uint64_t cursor, uint64_t limit,
                                      int32_t utc_offset_minutes);

// The months with at least one item, newest first, as "YYYY-MM"; only years 0 to 9999, and at
// most the newest 600.
BrowseResult<std::vector<std::string>> list_months(const FolderRegistry& registry, std::string_view folder_id,
                                                   int32_t utc_offset_minutes);

}  // namespace brisvale::desktop
