/*
 * Checks the paging rules through tables of inputs and expected results, with the weight on the
 * edges: malformed cursor texts, ends that meet or pass the total, sums too large for 64 bits and
 * totals around the 32-bit limit.
 */
#include "app/host/page_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace brisvale::app {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(PageCursorTest, CursorTexts) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<uint64_t> index;
  };
  // The longest numbers sit on either side of the 64-bit limit: the one ending in 615 is the
  // largest that fits, and one more gives none.
  const Case cases[] = {
      {std::nullopt, 0},
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", kMax},
      {"+18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    // An absent text has no value to read, so the failure message prints a placeholder for it.
    EXPECT_EQ(parse_page_cursor(c.text), c.index) << (c.text ? std::string(*c.text) : "(absent)");
  }
}

TEST(PageCursorTest, PageEndsAndNextCursors) {
  struct Case {
    uint64_t cursor;
    uint64_t limit;
    uint64_t total;
    uint64_t end;
    std::optional<std::string> next;
  };
  // The last row stops one short of saturating: its end is kMax - 1, still below the total, so a
  // next cursor is due.
  const Case cases[] = {
      {0, 100, 250, 100, "100"},
      {100, 100, 250, 200, "200"},
      {200, 100, 250, 300, std::nullopt},
      {0, 5, 5, 5, std::nullopt},       // the end equals the total: no further page
      {0, 4, 5, 4, "4"},
      {10, 5, 3, 15, std::nullopt},     // past the end
      {0, 0, 3, 0, "0"},                // an empty page keeps the cursor
      {kMax - 10, 100, kMax, kMax, std::nullopt},  // saturates instead of wrapping to 89
      {kMax, 1, kMax, kMax, std::nullopt},
      {kMax - 100, 99, kMax, kMax - 1, "18446744073709551614"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_end(c.cursor, c.limit), c.end) << c.cursor << "+" << c.limit;
    EXPECT_EQ(next_page_cursor(c.cursor, c.limit, c.total), c.next) << c.cursor << "+" << c.limit;
  }
}

TEST(PageCursorTest, TotalCountsOnlyBelowTwoToThe32) {
  // Zero is a real count and must not come back as none.
  EXPECT_EQ(page_total_count(0), 0u);
  EXPECT_EQ(page_total_count(4294967295ULL), 4294967295u);
  EXPECT_EQ(page_total_count(4294967296ULL), std::nullopt);
}

}  // namespace
}  // namespace brisvale::app
