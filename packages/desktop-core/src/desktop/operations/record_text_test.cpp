/*
 * Pins the record format from both sides: the exact bytes written, the fields read back, the loose
 * input that is accepted and the malformed input that is refused. Literal texts stand on one side
 * of the comparisons, so a matching mistake in writer and reader would still show.
 */
#include "desktop/operations/record_text.h"

#include <gtest/gtest.h>

namespace brisvale::desktop {
namespace {

using Fields = std::vector<RecordField>;

// The "=" and ";" in the value stay raw, yet the field reads back whole because the line splits at
// its first "=".
TEST(RecordText, EscapesOnlyLineBreaksAndPercent) {
  std::string record = start_record(kIntentHeader);
  write_record_field(record, "source", "a\nb\rc%d=e;f");
  EXPECT_EQ(record, "brisvale-intent-v1\nsource=a%0Ab%0Dc%25d=e;f\n");
  EXPECT_EQ(parse_record_lines(record, kIntentHeader), (Fields{{"source", "a\nb\rc%d=e;f"}}));
}

TEST(RecordText, ReadsLeniently) {
  struct Case {
    const char* name;
    std::string text;
    Fields expected;
  } cases[] = {
      {"header only, no final LF", "brisvale-intent-v1", {}},
      {"header only", "brisvale-intent-v1\n", {}},
      {"empty lines skipped", "brisvale-intent-v1\n\na=1\n\n\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {"last line without LF", "brisvale-intent-v1\na=1", {{"a", "1"}}},
      {"empty key and value", "brisvale-intent-v1\n=\nk=\n", {{"", ""}, {"k", ""}}},
      {"raw CR kept", "brisvale-intent-v1\na=x\ry\n", {{"a", "x\ry"}}},
      {"repeated key kept in order", "brisvale-intent-v1\nroot=/a\nroot=/b\n", {{"root", "/a"}, {"root", "/b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_record_lines(c.text, kIntentHeader), c.expected) << c.name;
  // Index 6 is the repeated-key row, so a row inserted before it must move this index.
  EXPECT_EQ(find_record_field(cases[6].expected, "root"), "/a");
}

// The CR LF text fails at its header, which keeps the CR. "%0a" fails because escapes match in
// upper case, and "%41" because it is none of the three codes. In the last row the good first
// field is dropped with the bad second.
TEST(RecordText, RefusesUnreadableText) {
  for (const char* text : {
           "brisvale-intent-v1\r\nroot=/a\r\n",  // CR LF line ends
           " brisvale-intent-v1\n",
           "\xEF\xBB\xBF" "brisvale-intent-v1\n",
           "brisvale-outcome-v1\n",
           "",
           "brisvale-intent-v1\nno equals sign\n",
           "brisvale-intent-v1\na=%0a\n",
           "brisvale-intent-v1\na=%41\n",
           "brisvale-intent-v1\na=x%2\n",
           "brisvale-intent-v1\na=%\n",
           "brisvale-intent-v1\na=ok\nb=50%\n",
       }) {
    EXPECT_EQ(parse_record_lines(text, kIntentHeader), std::nullopt) << text;
  }
}

TEST(RecordText, DestinationIsTheFirstOne) {
  EXPECT_EQ(find_destination(Fields{{"action", "organise"}, {"destination", "Trips"}, {"destination", "x"}}), "Trips");
  EXPECT_EQ(find_destination(Fields{{"action", "organise"}}), std::nullopt);
}

}  // namespace
}  // namespace brisvale::desktop
