/*
 * Exercises the field checks with GoogleTest tables, pairing accepted values at a limit with the
 * nearest refused ones. Checks that take one text and answer yes or no share expect_cases. Folder
 * names need their own table because the result is a text, and decisions start from a valid base
 * that each row changes. EXPECT_EQ does not stop at a failure, so later rows still run, and the
 * printed text or name tells which row failed.
 */
#include "pairing/protocol/field_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::pairing {
namespace {

// Repeats a piece of several bytes, which the fill constructor of std::string cannot do because it
// repeats a single char.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// This character, U+1F600, is four bytes but one code point, so it tells the ways of counting
// apart: 64 copies are 256 bytes, 128 UTF-16 units and 64 code points.
const std::string kAstral = "\xF0\x9F\x98\x80";  // two UTF-16 units

// Each row owns its text, so rows built from temporaries stay valid while the check looks at them
// through a view.
struct TextCase {
  std::string text;
  bool ok;
};

// Takes a plain function pointer, so a check with a further parameter, such as is_plain_text with
// its limit, does not fit and is reached through its callers.
void expect_cases(bool (*check)(std::string_view), std::initializer_list<TextCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(check(c.text), c.ok) << '"' << c.text << '"';
}

// The rows around the dot and colon mark how narrow those rules are: "a." passes because only a
// leading or doubled dot is refused, and "ab:" passes because only a single letter before the
// colon is. The two bytes C3 A9 are one letter outside ASCII and fail the character table.
TEST(FieldChecks, SafeId) {
  expect_cases(is_safe_id, {
                               {std::string(256, 'a'), true},
                               {std::string(257, 'a'), false},
                               {"", false},
                               {"a.", true},
                               {"a.b.c", true},
                               {".", false},
                               {".a", false},
                               {"a..b", false},
                               {"C:", false},
                               {"c:x", false},
                               {"c", true},
                               {"1:", true},
                               {"ab:", true},
                               {":", true},
                               {"a b", false},
                               {"a/b", false},
                               {"a\\b", false},
                               {"a@b", false},
                               {"\xC3\xA9", false},
                               {"A-Z_0.9:x", true},
                           });
}

// The rows ".a", "a..b" and "C:x" pass here although is_safe_id refuses all three, so merging the
// two checks would fail this test.
TEST(FieldChecks, SourceId) {
  expect_cases(is_valid_source_id, {
                                       {std::string(128, 'f'), true},
                                       {std::string(129, 'f'), false},
                                       {"", false},
                                       {".a", true},
                                       {"a..b", true},
                                       {"C:x", true},
                                       {"a b", false},
                                   });
}

// The 64 astral characters take 256 bytes, too many to pass on byte length alone, so their 128
// UTF-16 units must be counted; one more makes 130. U+0085 passes because only control characters
// below U+0020 and DEL count in display names. "..." passes because the dot rule compares the
// whole name.
TEST(FieldChecks, DisplayName) {
  expect_cases(is_safe_display_name, {
                                         {std::string(128, 'n'), true},
                                         {std::string(129, 'n'), false},
                                         {repeat(kAstral, 64), true},
                                         {repeat(kAstral, 65), false},
                                         {"...", true},
                                         {".", false},
                                         {"..", false},
                                         {"", false},
                                         {"a\tb", false},
                                         {"a\x7f", false},
                                         {"a\xC2\x85z", true},
                                         {"a/b", false},
                                         {"a\\b", false},
                                     });
}

// Wrong fraction lengths fail on total size, which must be 20 or 24: ".12Z" makes 23 and ".1234Z"
// makes 25. The February rows cover each branch of the leap year rule: 2024 by 4, 2000 and 0000 by
// 400, 1900 refused by 100 and 2023 not divisible at all. Second 60 is refused, so leap seconds
// are not accepted. "+024" and "1a" show that each position must hold a digit.
TEST(FieldChecks, Rfc3339Utc) {
  expect_cases(is_rfc3339_utc, {
                                   {"2024-05-01T10:20:30Z", true},
                                   {"2024-05-01T10:20:30.123Z", true},
                                   {"2024-05-01T10:20:3Z", false},
                                   {"2024-05-01T10:20:30.Z", false},
                                   {"2024-05-01T10:20:30.12Z", false},
                                   {"2024-05-01T10:20:30.1234Z", false},
                                   {"2024-05-01T10:20:30.123456Z", false},
                                   {"2024-05-01T10:20:30+00:00", false},
                                   {"2024-05-01t10:20:30Z", false},
                                   {"2024-05-01T10:20:30z", false},
                                   {"2024-02-29T00:00:00Z", true},
                                   {"2000-02-29T00:00:00Z", true},
                                   {"0000-02-29T00:00:00Z", true},
                                   {"2023-02-29T00:00:00Z", false},
                                   {"1900-02-29T00:00:00Z", false},
                                   {"2024-04-31T00:00:00Z", false},
                                   {"2024-04-00T00:00:00Z", false},
                                   {"2024-00-10T00:00:00Z", false},
                                   {"2024-13-10T00:00:00Z", false},
                                   {"2024-01-10T24:00:00Z", false},
                                   {"2024-01-10T23:60:00Z", false},
                                   {"2024-01-10T23:59:60Z", false},
                                   {"2024-01-10T23:59:59Z", true},
                                   {"9999-12-31T23:59:59Z", true},
                                   {"2024-01-10 23:59:59Z", false},
                                   {"2024-01-1aT23:59:59Z", false},
                                   {"+024-01-10T23:59:59Z", false},
                               });
}

// U+0085 is both white space and a control character, so it is trimmed at the ends but refused in
// the middle, while an inner U+00A0 is kept. A hundred astral characters are 200 UTF-16 units, so
// their acceptance proves that code points are counted. The literal before "b" is split because b
// is a hex digit and would otherwise extend the escape.
TEST(FieldChecks, FolderName) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"  Holiday  ", "Holiday"},
      {"\t\xE3\x80\x80Trip 2024\xC2\xA0", "Trip 2024"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::string(100, 'x'), std::string(100, 'x')},
      {std::string(101, 'x'), std::nullopt},
      {repeat(kAstral, 100), repeat(kAstral, 100)},
      {".hidden", std::nullopt},
      {"  .hidden", std::nullopt},
      {"\xC2\x85name\xC2\x85", "name"},
      {"na\xC2\x85me", std::nullopt},
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"name.", "name."},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\x01", std::nullopt},
      {"a:*?\"<>|", "a:*?\"<>|"},
      {"bad\xFF", std::nullopt},
  };
  // Comparing optionals checks both outcomes at once: nullopt equals only a refusal, and a text
  // must match exactly after trimming.
  for (const auto& c : cases) EXPECT_EQ(normalize_folder_name(c.text), c.expected) << c.text;
}

// Any four digits serve as a year, even 0000, but the month must be 01 to 12. "month:2024_12" has
// the right length and fails only on its separator, while "month:24-12" and "month:2024-1" fail on
// length.
TEST(FieldChecks, Pile) {
  expect_cases(is_valid_pile, {
                                  {"screenshots", true},
                                  {"big_videos", true},
                                  {"month:2024-12", true},
                                  {"month:0000-01", true},
                                  {"month:2024-00", false},
                                  {"month:2024-13", false},
                                  {"month:24-12", false},
                                  {"month:2024-1", false},
                                  {"month:2024_12", false},
                                  {"Screenshots", false},
                                  {"Month:2024-12", false},
                              });
}

// 1024 astral characters are 4096 bytes and exactly 2048 UTF-16 units. Adding "t" gives 4097
// bytes, still under the early cut at 4 * 2048 = 8192, so the unit count has to refuse it.
TEST(FieldChecks, UndoToken) {
  expect_cases(is_valid_undo_token, {
                                        {std::string(2048, 't'), true},
                                        {std::string(2049, 't'), false},
                                        {repeat(kAstral, 1024), true},
                                        {repeat(kAstral, 1024) + "t", false},
                                        {"", false},
                                        {"a\nb", false},
                                    });
}

TEST(FieldChecks, PendingDecision) {
  // A valid delete without a destination. Each refused row must break one rule only, or it would
  // not show which rule did the refusing.
  PendingDecision base;
  base.image = ImageRef{SourceRef{SourceKind::Computer, "0123456789abcdef"}, "img-1"};
  base.revision = 1;
  base.expected_image_revision = "r";
  base.action = DecisionAction::Delete;
  struct Case {
    const char* name;
    // The rows' lambdas capture nothing, which is what lets them convert to this pointer type.
    void (*change)(PendingDecision&);
    bool ok;
  } cases[] = {
      {"base", [](PendingDecision&) {}, true},
      {"revision 0", [](PendingDecision& d) { d.revision = 0; }, false},
      {"revision 2^53-1", [](PendingDecision& d) { d.revision = 9007199254740991ULL; }, true},
      {"revision 2^53", [](PendingDecision& d) { d.revision = 9007199254740992ULL; }, false},
      {"phone source", [](PendingDecision& d) { d.image.source.kind = SourceKind::PhoneLibrary; }, false},
      {"long source id", [](PendingDecision& d) { d.image.source.id = std::string(129, 'a'); }, false},
      {"unsafe image id", [](PendingDecision& d) { d.image.id = "../x"; }, false},
      {"empty revision text", [](PendingDecision& d) { d.expected_image_revision.clear(); }, false},
      {"256 units", [](PendingDecision& d) { d.expected_image_revision = std::string(256, 'r'); }, true},
      {"257 units", [](PendingDecision& d) { d.expected_image_revision = std::string(257, 'r'); }, false},
      {"C1 in revision", [](PendingDecision& d) { d.expected_image_revision = "r\xC2\x90"; }, true},
      {"tab in revision", [](PendingDecision& d) { d.expected_image_revision = "r\t"; }, false},
      {"folder with keep",
       [](PendingDecision& d) {
         // The action has to change too, because the base deletes and a folder is accepted only
         // with keep.
         d.action = DecisionAction::Keep;
         d.destination = DestinationRef{DestinationKind::Folder, "sub"};
       },
       true},
      {"folder with skip",
       [](PendingDecision& d) {
         // Differs from the accepted folder row only in the action, so the action alone causes the
         // refusal.
         d.action = DecisionAction::Skip;
         d.destination = DestinationRef{DestinationKind::Folder, "sub"};
       },
       false},
      {"folder with delete", [](PendingDecision& d) { d.destination = DestinationRef{DestinationKind::Folder, "sub"}; },
       false},
      {"album",
       [](PendingDecision& d) {
         // Keep is set so that the destination's kind is the only thing left to refuse.
         d.action = DecisionAction::Keep;
         d.destination = DestinationRef{DestinationKind::Album, "sub"};
       },
       false},
      {"import group",
       [](PendingDecision& d) {
         d.action = DecisionAction::Keep;
         d.destination = DestinationRef{DestinationKind::ImportGroup, "sub"};
       },
       false},
      {"unsafe destination id",
       [](PendingDecision& d) {
         // Kind and action both fit here, so the refusal comes from the doubled dot in the id.
         d.action = DecisionAction::Keep;
         d.destination = DestinationRef{DestinationKind::Folder, "a..b"};
       },
       false},
      {"skip without destination", [](PendingDecision& d) { d.action = DecisionAction::Skip; }, true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's change from reaching the next.
    PendingDecision d = base;
    c.change(d);
    EXPECT_EQ(validate_pending_decision(d), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace brisvale::pairing
