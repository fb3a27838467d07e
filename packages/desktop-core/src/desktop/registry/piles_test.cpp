/*
 * Checks piles, month arithmetic, paging and the position cache against small registries built in
 * memory. Most tests make items with item(), put them in a single folder through registry_with()
 * and compare the file names that page_names() reads back from list_pile_page(). The calendar test
 * calls the month functions directly, and two tests also look at the size of the folder's session
 * index. Since a request can add a list to that index, the order of calls matters in those two.
 */
#include "desktop/registry/piles.h"

#include <gtest/gtest.h>

#include <limits>

namespace brisvale::desktop {
namespace {

constexpr char kFolderId[] = "00000000000000000000000000000001";

MediaItem item(std::string name, MediaKind kind = MediaKind::Photo, uint64_t size = 1,
               std::optional<int64_t> modified = std::nullopt) {
  MediaItem m;
  // The id is built from the name before the next line moves the name away. Items with different
  // names therefore get different ids.
  m.id = "id:" + name;
  m.name = std::move(name);
  m.kind = kind;
  m.size = size;
  m.modified = modified;
  return m;
}

// A registry with one folder holding these items (in the given, already sorted, order).
FolderRegistry registry_with(std::vector<MediaItem> items) {
  FolderRegistry registry = new_folder_registry(IdKey{}, {});
  OpenFolder folder;
  folder.listing.id = kFolderId;
  folder.listing.items = std::move(items);
  // Paths are indexed while the folder still holds its listing and before it is moved into the
  // registry. Without this step find_item could not resolve the ids and pages would come back
  // empty.
  folder.item_paths.index(folder.listing.items, {});
  registry.folders.emplace(kFolderId, std::move(folder));
  return registry;
}

// Returns the relative paths of one page in page order. A failed request marks the test as failed
// and gives an empty list, leaving `total` unwritten.
std::vector<std::string> page_names(const FolderRegistry& registry, std::optional<PileId> pile, uint64_t cursor = 0,
                                    uint64_t limit = 100, int32_t offset = 0, uint64_t* total = nullptr) {
  BrowseResult<PilePage> page = list_pile_page(registry, kFolderId, pile, cursor, limit, offset);
  EXPECT_TRUE(page.has_value());
  std::vector<std::string> names;
  if (!page) return names;
  for (const ItemRef& ref : page->items) names.push_back(ref.relative_path.native());
  if (total) *total = page->total;
  return names;
}

// 2024-03-31T23:30:00Z
constexpr int64_t kMarch31Late = 1711927800;

// The match ignores case and may sit inside a longer word, but it needs either no separator or a
// single space: "screen_shot" has an underscore, and "screens" is too short.
TEST(Piles, ScreenshotsByName) {
  FolderRegistry registry = registry_with({item("MyScreenshots.jpg"), item("SCREENSHOT_1.PNG"),
                                           item("Screen Shot 2020-01-01 at 10.00.00.png"), item("screen_shot.png"),
                                           item("screens.png")});
  EXPECT_EQ(page_names(registry, PileId::screenshots()),
            (std::vector<std::string>{"MyScreenshots.jpg", "SCREENSHOT_1.PNG", "Screen Shot 2020-01-01 at 10.00.00.png"}));
}

// The photo of size 900 must stay out although it is the largest item, and a.mp4 and e.mp4, both
// of size 5, must keep their listing order.
TEST(Piles, BigVideosLargestFirstStable) {
  FolderRegistry registry = registry_with({item("a.mp4", MediaKind::Video, 5), item("b.jpg", MediaKind::Photo, 900),
                                           item("c.mp4", MediaKind::Video, 0), item("d.mov", MediaKind::Video, 7),
                                           item("e.mp4", MediaKind::Video, 5)});
  EXPECT_EQ(page_names(registry, PileId::big_videos()), (std::vector<std::string>{"d.mov", "a.mp4", "e.mp4", "c.mp4"}));
}

TEST(Piles, MonthsFollowThePhonesOffset) {
  FolderRegistry registry =
      registry_with({item("late.jpg", MediaKind::Photo, 1, kMarch31Late), item("epoch.jpg", MediaKind::Photo, 1, 0),
                     item("untimed.jpg")});
  // 23:30 UTC on 31 March is 00:30 on 1 April at +60 minutes, so the item changes month with the
  // offset.
  EXPECT_EQ(page_names(registry, PileId::of_month(2024, 4), 0, 100, 60), (std::vector<std::string>{"late.jpg"}));
  EXPECT_EQ(page_names(registry, PileId::of_month(2024, 3), 0, 100, 0), (std::vector<std::string>{"late.jpg"}));
  // At -60 minutes the epoch becomes 23:00 on 31 December 1969, which exercises the flooring of
  // negative seconds.
  EXPECT_EQ(page_names(registry, PileId::of_month(1969, 12), 0, 100, -60), (std::vector<std::string>{"epoch.jpg"}));
  // list_months reads the items directly and adds nothing to the session index, so the three page
  // requests above account for its three lists.
  EXPECT_EQ(*list_months(registry, kFolderId, 60), (std::vector<std::string>{"2024-04", "1970-01"}));
  EXPECT_EQ(*list_months(registry, kFolderId, -60), (std::vector<std::string>{"2024-03", "1969-12"}));
  // The same month asked at two offsets is cached once per offset.
  EXPECT_EQ(registry.folders.at(kFolderId).session_index->lock_ignoring_poison()->size(), 3u);
}

// The cases sit on both sides of month ends: 58 and 59 are 28 February and 1 March of a common
// year, while 11016 is the leap day of 2000. Days -719468 and -719469 straddle the 1 March from
// which month_of_day counts.
TEST(Piles, CalendarMonths) {
  const struct {
    int64_t day;
    CalendarMonth month;
  } cases[] = {
      {0, {1970, 1}},          {-1, {1969, 12}},     {58, {1970, 2}},     {59, {1970, 3}},
      {11016, {2000, 2}},      {11017, {2000, 3}},   {19813, {2024, 3}},  {19814, {2024, 4}},
      {2932896, {9999, 12}},   {2932897, {10000, 1}}, {-719468, {0, 3}},  {-719469, {0, 2}},
      {-719529, {-1, 12}},
  };
  for (const auto& c : cases) EXPECT_EQ(month_of_day(c.day), c.month) << c.day;
  // Shifts saturate instead of wrapping.
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(month_of_time(max, 720), month_of_day(max / 86400));
  // The division truncates toward zero and leaves a remainder, so one more day down gives the
  // floored day.
  EXPECT_EQ(month_of_time(min, -720), month_of_day(min / 86400 - 1));
}

TEST(Piles, ListMonthsNewestFirstWithinFourDigitYearsAndBounded) {
  std::vector<MediaItem> items;
  // 700 items 31 days apart fall in 700 different months; each month appears twice.
  for (int i = 0; i < 700; ++i) {
    // No month is longer than 31 days, so two times 31 days apart cannot share one. The extra
    // minute on the "b" item stays within the same day.
    const int64_t seconds = (int64_t{i} * 31 + 15) * 86400;
    items.push_back(item("a" + std::to_string(i) + ".jpg", MediaKind::Photo, 1, seconds));
    items.push_back(item("b" + std::to_string(i) + ".jpg", MediaKind::Photo, 1, seconds + 60));
  }
  // This lands far beyond year 9999 and sorts first, so it also shows that a skipped year does not
  // take one of the 600 places.
  items.push_back(item("future.jpg", MediaKind::Photo, 1, int64_t{400000} * 365 * 86400));
  items.push_back(item("untimed.jpg"));
  FolderRegistry registry = registry_with(items);

  std::vector<std::string> expected;
  // Counting down from 699 and stopping at 600 entries leaves out the oldest hundred months, i =
  // 99 down to 0.
  for (int i = 699; i >= 0 && expected.size() < kMaxListedMonths; --i) {
    CalendarMonth m = month_of_time((int64_t{i} * 31 + 15) * 86400, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%04lld-%02u", static_cast<long long>(m.year), m.month);
    expected.push_back(text);
  }
  EXPECT_EQ(*list_months(registry, kFolderId, 0), expected);
}

TEST(Piles, PagingWithCursorAndLimit) {
  FolderRegistry registry = registry_with({item("a.jpg"), item("b.jpg"), item("c.jpg"), item("d.jpg")});
  uint64_t total = 0;
  EXPECT_EQ(page_names(registry, std::nullopt, 1, 2, 0, &total), (std::vector<std::string>{"b.jpg", "c.jpg"}));
  EXPECT_EQ(total, 4u);
  // A cursor equal to the total, or past it, gives an empty page rather than an error, and the
  // total is still reported.
  EXPECT_EQ(page_names(registry, std::nullopt, 4, 2, 0, &total), std::vector<std::string>{});
  EXPECT_EQ(total, 4u);
  EXPECT_EQ(page_names(registry, std::nullopt, 9, 2), std::vector<std::string>{});
  EXPECT_EQ(page_names(registry, std::nullopt, 0, 0), std::vector<std::string>{});
  // A cursor and limit whose sum overflows reach to the end.
  EXPECT_EQ(page_names(registry, std::nullopt, 2, std::numeric_limits<uint64_t>::max()),
            (std::vector<std::string>{"c.jpg", "d.jpg"}));
  // These items have no modified time, so they belong to no month pile.
  EXPECT_EQ(page_names(registry, PileId::of_month(2024, 1), 0, 10, 0, &total), std::vector<std::string>{});
  EXPECT_EQ(total, 0u);

  // Items that no longer resolve are left out while the total stays.
  registry.folders.at(kFolderId).item_paths.clear();
  // The listing still has its four items, and the total is counted from it rather than from the
  // resolved references.
  EXPECT_EQ(page_names(registry, std::nullopt, 0, 3, 0, &total), std::vector<std::string>{});
  EXPECT_EQ(total, 4u);

  EXPECT_EQ(list_pile_page(registry, "unknown", std::nullopt, 0, 1, 0).error(), BrowseError::FolderUnavailable);
  EXPECT_EQ(list_months(registry, "unknown", 0).error(), BrowseError::FolderUnavailable);
}

TEST(Piles, SeventeenthKeyEmptiesTheCache) {
  std::vector<MediaItem> items;
  for (int i = 0; i < 20; ++i) {
    // Steps of 40 days put p10 on 1 January, p11 on 10 February and p12 on 22 March 1970, so
    // February holds p11 alone.
    items.push_back(item("p" + std::to_string(10 + i) + ".jpg", MediaKind::Photo, 1, int64_t{i} * 40 * 86400));
  }
  FolderRegistry registry = registry_with(items);
  auto& index = *registry.folders.at(kFolderId).session_index;
  std::vector<std::vector<std::string>> first_round;
  for (int32_t offset = 0; offset < 17; ++offset) {
    first_round.push_back(page_names(registry, PileId::of_month(1970, 2), 0, 100, offset * 60));
    // Each offset makes a new key, so the size climbs from 1 to 16; the request at offset 16 then
    // empties the index and stores its own list.
    EXPECT_EQ(index.lock_ignoring_poison()->size(), offset < 16 ? size_t(offset + 1) : 1u);
  }
  // The second round starts with only the list for offset 16. Offsets 0 to 14 fill the index up to
  // 16 lists and offset 15 empties it again, so every list is rebuilt and must equal the first
  // result.
  for (int32_t offset = 0; offset < 17; ++offset) {
    EXPECT_EQ(page_names(registry, PileId::of_month(1970, 2), 0, 100, offset * 60), first_round[offset]);
  }
  EXPECT_EQ(first_round[0], (std::vector<std::string>{"p11.jpg"}));
}

}  // namespace
}  // namespace brisvale::desktop
