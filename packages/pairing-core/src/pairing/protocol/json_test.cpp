/*
 * Compares the JSON writer and parser with expected texts, bytes and error kinds, so that a
 * changed escape, comma or key order fails a test. The writer tests go from single strings through
 * whole JsonValue trees to the streaming writer; the parser tests cover syntax, nesting, repeated
 * keys, number kinds and escapes. Writer and parser are tested apart, with no round trip, so a
 * mistake common to both cannot cancel out. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::pairing {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonWrite, StringEscapesAreExact) {
  // Inputs are std::string because one of them holds a NUL: built from a plain literal it would
  // end at that byte, so its length of 3 is given explicitly.
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x0b\x1b", "\"\\u000b\\u001b\""},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.input), c.expected);
}

// The escape of one byte as JSON writes it, for comparing whole texts byte by byte.
std::string reference_escape(unsigned char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (byte >= 0x20) return std::string(1, static_cast<char>(byte));
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xF];
}

TEST(JsonWrite, EveryByteAtEveryPlaceOfALongTextIsWrittenAsItself) {
  // Long texts are scanned eight bytes at a time: every byte value, at every place around two
  // word boundaries, beside bytes of the high half, appended after earlier text.
  for (int value = 0; value < 256; ++value) {
    // Eighteen places cover two full words, bytes 0 to 7 and 8 to 15, and a tail of two bytes that
    // is scanned singly.
    for (size_t at = 0; at < 18; ++at) {
      std::string text(18, 'a');
      // The neighbour has its high bit set, which the word test must not take for a control
      // character. At place 17 it wraps round to place 0, so it never lands on the byte under
      // test.
      text[(at + 1) % 18] = '\xE9';
      text[at] = static_cast<char>(value);
      std::string expected = "prefix\"";
      for (unsigned char byte : text) expected += reference_escape(byte);
      expected += '"';
      std::string out = "prefix";
      append_json_string(out, text);
      ASSERT_EQ(out, expected) << "byte " << value << " at " << at;
    }
  }
}

// Keys compare as unsigned bytes: 'A' (0x41) comes before 'a' (0x61), and the key starting with
// 0xC3 comes last, where a signed comparison would put it first.
TEST(JsonWrite, TreeObjectsListKeysInByteOrder) {
  JsonObject object;
  object.put("zeta", JsonValue::u64(1));
  object.put("Alpha", JsonValue::boolean(true));
  object.put("alpha", nullptr);
  object.put("\xC3\xA9", JsonValue::i64(-5));
  object.put("zeta", "again");  // replaces, keeps one member
  JsonArray array{JsonValue::u64(18446744073709551615ULL), JsonValue(JsonObject()), JsonValue(JsonArray())};
  object.put("list", std::move(array));
  auto text = write_json(JsonValue(std::move(object)));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\"Alpha\":true,\"alpha\":null,\"list\":[18446744073709551615,{},[]],\"zeta\":\"again\","
            "\"\xC3\xA9\":-5}");
}

TEST(JsonWrite, TreeRefusesWhatIsNotJson) {
  EXPECT_EQ(write_json(JsonValue("bad \xFF")).error(), JsonWriteError::InvalidText);
  JsonObject object;
  // 0xC0 never occurs in UTF-8, and here it stands in a key: keys are checked as well as string
  // values.
  object.put("\xC0", nullptr);
  EXPECT_EQ(write_json(JsonValue(std::move(object))).error(), JsonWriteError::InvalidText);
  EXPECT_EQ(write_json(JsonValue::real(1.0 / 0.0)).error(), JsonWriteError::NonFiniteNumber);
}

// Key b is written before a and must stay there, since the streaming writer does not sort. The
// empty object inside the array checks that the comma after it still appears.
TEST(JsonWrite, StreamingWriterPlacesCommas) {
  CompactJsonWriter w;
  w.begin_object();
  w.key("b");
  w.u64(1);
  w.key("a");
  w.begin_array();
  w.null();
  w.boolean(false);
  w.begin_object();
  w.end_object();
  w.i64(-3);
  w.end_array();
  w.key("c");
  w.string("x");
  w.end_object();
  EXPECT_EQ(w.text(), "{\"b\":1,\"a\":[null,false,{},-3],\"c\":\"x\"}");
}

TEST(JsonParse, AcceptsOneValueWithJsonWhiteSpace) {
  const JsonParseOptions options;
  // The case of "{}" with a NUL has an explicit length of 3, so the NUL is part of the text and
  // counts as data after the value.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" \t\r\n{} \n", true},
      {"[1,2]", true},
      {"\"s\"", true},
      {"", false},
      {"   ", false},
      {"{} {}", false},
      {"{}x", false},
      {std::string("{}\0", 3), false},
      {"\xEF\xBB\xBF{}", false},  // byte-order mark
      {"\f{}", false},             // form feed is not JSON white space
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"{/*c*/}", false},
      {"\"\xFF\"", false},
      {"\"\xED\xA0\x80\"", false},  // encoded surrogate
      {"\"\\ud800\"", false},        // lone escaped surrogate
      {"\"a\tb\"", false},           // raw control character
      {"\"\\x\"", false},
      {"01", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text, options).has_value(), c.ok) << c.text;
}

TEST(JsonParse, BoundsNesting) {
  const JsonParseOptions options;
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 is the default max_depth, so this is the last accepted depth and 128 the first refused.
  EXPECT_TRUE(parse_json(nested(127), options).has_value());
  auto too_deep = parse_json(nested(128), options);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind, JsonParseErrorKind::TooDeep);
  std::string objects;
  // Each object holds the next one under k. The number inside the innermost adds no level, so the
  // text sits exactly at the limit.
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse_json(objects, options).has_value());
}

TEST(JsonParse, RepeatedKeysFollowThePolicy) {
  const std::string text = "{\"a\":1,\"b\":{\"x\":true,\"x\":false},\"a\":2}";
  // Only the policy is given, so max_depth keeps its default. The policy must hold at both levels:
  // a ends as 2 and the nested x as false.
  auto last = parse_json(text, JsonParseOptions{RepeatedKeys::LastWins});
  ASSERT_TRUE(last.has_value());
  const JsonObject& object = *last->as_object();
  EXPECT_EQ(object.size(), 2u);
  EXPECT_EQ(*object.find("a")->as_unsigned(), 2u);
  EXPECT_FALSE(*object.find("b")->as_object()->find("x")->as_bool());

  auto refused = parse_json(text, JsonParseOptions{RepeatedKeys::Refuse});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, JsonParseErrorKind::RepeatedKey);
  // The same key at two different depths is no repetition, because keys are compared within one
  // object only.
  EXPECT_TRUE(parse_json("{\"a\":{\"a\":1}}", JsonParseOptions{RepeatedKeys::Refuse}).has_value());
}

TEST(JsonParse, NumbersKeepTheirKind) {
  const JsonParseOptions options;
  // The large cases sit on the edges: 2^64 - 1 is the last Unsigned and 2^64 already a Double,
  // while -2^63 is the lowest Signed.
  struct Case {
    std::string text;
    JsonValue::Kind kind;
  } cases[] = {
      {"0", JsonValue::Kind::Unsigned},
      {"18446744073709551615", JsonValue::Kind::Unsigned},
      {"18446744073709551616", JsonValue::Kind::Double},
      {"-1", JsonValue::Kind::Signed},
      {"-9223372036854775808", JsonValue::Kind::Signed},
      {"3.0", JsonValue::Kind::Double},
      {"3e0", JsonValue::Kind::Double},
      {"true", JsonValue::Kind::Bool},
      {"null", JsonValue::Kind::Null},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text, options);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
}

TEST(JsonParse, DecodesEscapesIntoUtf8) {
  auto v = parse_json("\"a\\u00e9\\ud83d\\ude00\\n\\/\"", JsonParseOptions{});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v->as_string(), "a\xC3\xA9\xF0\x9F\x98\x80\n/");
}

}  // namespace
}  // namespace brisvale::pairing
