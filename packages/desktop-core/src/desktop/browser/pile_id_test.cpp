/*
 * Checks pile texts in both directions, the refusal of near misses, and the formatting of years
 * the parser would not accept.
 */
#include "desktop/browser/pile_id.h"

#include <gtest/gtest.h>

namespace brisvale::desktop {
namespace {

TEST(PileId, ParsesAndFormatsExactly) {
  const struct {
    std::string_view text;
    PileId pile;
  } cases[] = {
      {"screenshots", PileId::screenshots()},
      {"big_videos", PileId::big_videos()},
      {"month:2024-03", PileId::of_month(2024, 3)},
      {"month:2024-12", PileId::of_month(2024, 12)},
      {"month:0000-01", PileId::of_month(0, 1)},
      {"month:9999-10", PileId::of_month(9999, 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pile_id(c.text), c.pile) << c.text;
    EXPECT_EQ(format_pile_id(c.pile), c.text);
  }
}

TEST(PileId, RefusesEverythingElse) {
  // The signed years keep the right length and fail on the sign or the dash position. The
  // full-width digits take three bytes each, so that text fails on length.
  for (std::string_view text :
       {"Screenshots", "BIG_VIDEOS", "", "month:", "month:2024-3", "month:2024-13", "month:2024-00",
        "month:24-03", "month:2024-03-01", "month:+024-03", "month:-024-03", "month:2024+03",
        "month:2024-1a", "Month:2024-03", " screenshots", "screenshots ", "month:２０２４-03"}) {
    EXPECT_EQ(parse_pile_id(text), std::nullopt) << text;
  }
}

TEST(PileId, FormatsYearsOutsideFourDigits) {
  EXPECT_EQ(format_pile_id(PileId::of_month(12345, 7)), "month:12345-07");
  // The width of four includes the sign, so -1 becomes "-001".
  EXPECT_EQ(format_pile_id(PileId::of_month(-1, 7)), "month:-001-07");
}

}  // namespace
}  // namespace brisvale::desktop
