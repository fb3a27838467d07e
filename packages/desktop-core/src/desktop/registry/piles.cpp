/*
 * Sorts the items of an open folder into piles and serves them in pages. A page request finds the
 * folder, takes the pile's list of positions from the session index or builds it by scanning the
 * listing, then turns the positions between cursor and end into item references. Without a pile,
 * the listing's own positions are used and the index is not touched. Month piles and the list of
 * months share the same calendar arithmetic, so a listed month and its pile agree when both are
 * asked at the same offset.
 */
#include "desktop/registry/piles.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace brisvale::desktop {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// C++ division truncates toward zero, which would put times just before 1970 on day 0. With
// floor_div(-1, 86400) the quotient is 0 and the remainder -1, so the result is stepped down to
// -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells
// which limit to return.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Only ASCII letters can lower-case into the letters of "screenshot" and the space: the
// characters outside ASCII whose lower case contains ASCII letters give 'k' and 'i', which these
// words do not hold. So ASCII folding finds exactly what full Unicode lower-casing finds.
bool mentions_screenshot(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("screenshot") != std::string::npos || lower.find("screen shot") != std::string::npos;
}

// Only month piles depend on the offset. The other kinds use 0, so one cached list serves them at
// every offset.
SessionIndexKey index_key_of(const PileId& pile, int32_t utc_offset_minutes) {
  return SessionIndexKey{pile, pile.kind == PileKind::Month ? utc_offset_minutes : 0};
}

PilePositions build_positions(const std::vector<MediaItem>& items, const PileId& pile, int32_t utc_offset_minutes) {
  auto positions = std::make_shared<std::vector<uint32_t>>();
  for (std::optional<size_t> at = session_filter_next(items, 0, pile, utc_offset_minutes); at;
       at = session_filter_next(items, *at + 1, pile, utc_offset_minutes)) {
    positions->push_back(static_cast<uint32_t>(*at));
  }
  if (pile.kind == PileKind::BigVideos) {
    // The sort has to be stable so that videos of equal size keep their listing order: sizes 5, 0,
    // 7, 5 at positions 0, 2, 3, 4 give 3, 0, 4, 2.
    std::stable_sort(positions->begin(), positions->end(),
                     [&](uint32_t a, uint32_t b) { return items[a].size > items[b].size; });
  }
  return positions;
}

PilePositions pile_positions(const OpenFolder& folder, const PileId& pile, int32_t utc_offset_minutes) {
  auto index = folder.session_index->lock_ignoring_poison();
  const SessionIndexKey key = index_key_of(pile, utc_offset_minutes);
  auto found = index->find(key);
  if (found != index->end()) return found->second;
  // Clearing drops only the index's own references. A list already handed to a caller lives on
  // through its shared pointer.
  if (index->size() >= kMaxSessionIndexLists) index->clear();
  PilePositions positions = build_positions(folder.listing.items, pile, utc_offset_minutes);
  index->emplace(key, positions);
  return positions;
}

}  // namespace

CalendarMonth month_of_day(int64_t day) {
  // Days are recounted from 1 March of year 0, so that a leap day falls at the end of its counting
  // year. Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is January
  // 1970.
  const int64_t z = day + 719468;
  const int64_t era = floor_div(z, 146097);
  // Flooring the era keeps doe within 0 to 146096 for negative days as well, which the truncating
  // divisions below rely on.
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counted from March, month lengths repeat in groups of five that total 153 days; mp runs from 0
  // for March to 11 for February.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a counting year that began the March before, so they belong to the
  // next calendar year.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CalendarMonth{year, static_cast<uint32_t>(month)};
}

CalendarMonth month_of_time(int64_t unix_seconds, int32_t utc_offset_minutes) {
  const int64_t shifted = saturating_add(unix_seconds, int64_t{utc_offset_minutes} * 60);
  return month_of_day(floor_div(shifted, kSecondsPerDay));
}

bool in_pile(const MediaItem& item, const PileId& pile, int32_t utc_offset_minutes) {
  switch (pile.kind) {
    case PileKind::Screenshots:
      return mentions_screenshot(item.name);
    case PileKind::BigVideos:
      return item.kind == MediaKind::Video;
    case PileKind::Month:
      if (!item.modified) return false;
      return month_of_time(*item.modified, utc_offset_minutes) == CalendarMonth{pile.year, pile.month};
  }
  return false;
}

std::optional<size_t> session_filter_next(const std::vector<MediaItem>& items, size_t start, const PileId& pile,
                                          int32_t utc_offset_minutes) {
  for (size_t i = start; i < items.size(); ++i) {
    if (in_pile(items[i], pile, utc_offset_minutes)) return i;
  }
  return std::nullopt;
}

BrowseResult<PilePage> list_pile_page(const FolderRegistry& registry, std::string_view folder_id,
                                      std::optional<PileId> pile, uint64_t cursor, uint64_t limit,
                                      int32_t utc_offset_minutes) {
  auto found = registry.folders.find(folder_id);
  if (found == registry.folders.end()) return std::unexpected(BrowseError::FolderUnavailable);
  const OpenFolder& folder = found->second;
  const std::vector<MediaItem>& items = folder.listing.items;

  uint64_t end = 0;
  if (__builtin_add_overflow(cursor, limit, &end)) end = std::numeric_limits<uint64_t>::max();

  PilePage page;
  auto add_item = [&](size_t position) {
    // A page may hold fewer items than the limit because unresolved ones are dropped, so a short
    // page does not prove that the end was reached.
    BrowseResult<ItemRef> item = find_item(registry, folder_id, items[position].id);
    if (item) page.items.push_back(std::move(*item));
  };
  if (!pile) {
    page.total = items.size();
    for (uint64_t at = cursor; at < std::min<uint64_t>(page.total, end); ++at) add_item(static_cast<size_t>(at));
    return page;
  }
  const PilePositions positions = pile_positions(folder, *pile, utc_offset_minutes);
  page.total = positions->size();
  for (uint64_t at = cursor; at < std::min<uint64_t>(page.total, end); ++at) {
    add_item((*positions)[static_cast<size_t>(at)]);
  }
  return page;
}

BrowseResult<std::vector<std::string>> list_months(const FolderRegistry& registry, std::string_view folder_id,
                                                   int32_t utc_offset_minutes) {
  auto found = registry.folders.find(folder_id);
  if (found == registry.folders.end()) return std::unexpected(BrowseError::FolderUnavailable);
  std::vector<CalendarMonth> months;
  for (const MediaItem& item : found->second.listing.items) {
    if (item.modified) months.push_back(month_of_time(*item.modified, utc_offset_minutes));
  }
  // Sorting brings equal months together, as std::unique requires, and the descending order makes
  // the cap below keep the newest.
  std::sort(months.begin(), months.end(), std::greater<>());
  months.erase(std::unique(months.begin(), months.end()), months.end());

  std::vector<std::string> texts;
  for (const CalendarMonth& m : months) {
    // Years outside four digits are skipped before the cap is tested, so they use up none of its
    // places.
    if (m.year < 0 || m.year > 9999) continue;
    if (texts.size() == kMaxListedMonths) break;
    char text[16];
    std::snprintf(text, sizeof text, "%04lld-%02u", static_cast<long long>(m.year), m.month);
    texts.emplace_back(text);
  }
  return texts;
}

}  // namespace brisvale::desktop
