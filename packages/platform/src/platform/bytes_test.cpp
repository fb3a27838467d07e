/*
 * Checks the integer readers, the hexadecimal conversions, the comparison of secrets and the
 * decimal parser from ascii.h. Most cases sit at an edge: a top bit that is set, a length off by
 * one, a value one past the limit of its type.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/ascii.h"

namespace brisvale::platform {
namespace {

TEST(Bytes, ReadsBothByteOrders) {
  // Each byte differs, so a swapped position shows; the top bit of the last one would show a sign
  // extension in the little-endian 64-bit read.
  const uint8_t p[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(read_be16(p), 0x0102u);
  EXPECT_EQ(read_be32(p), 0x01020304u);
  EXPECT_EQ(read_be64(p), 0x0102030405060788u);
  EXPECT_EQ(read_le16(p), 0x0201u);
  EXPECT_EQ(read_le24(p), 0x030201u);
  EXPECT_EQ(read_le32(p), 0x04030201u);
  EXPECT_EQ(read_le64(p), 0x8807060504030201u);
  const uint8_t high[] = {0xFF, 0xFE, 0xFD, 0xFC};
  EXPECT_EQ(read_be32(high), 0xFFFEFDFCu);
  EXPECT_EQ(read_le16(high), 0xFEFFu);
}

TEST(Bytes, HexBothWays) {
  const std::array<uint8_t, 4> bytes{0x00, 0x9A, 0xF0, 0xFF};
  EXPECT_EQ(hex_lower(bytes), "009af0ff");
  EXPECT_EQ(hex_lower({}), "");
  std::array<uint8_t, 4> out{};
  ASSERT_TRUE(decode_hex("009AF0ff", out));
  EXPECT_EQ(out, bytes);
  // The first two have the wrong length. The other three have the right one, so only the check of
  // the single digits can refuse them.
  for (std::string_view bad : {"009af0f", "009af0fff", "009af0fg", "009af0f ", "+09af0ff"}) {
    EXPECT_FALSE(decode_hex(bad, out)) << bad;
  }
}

TEST(Bytes, SecretsAreEqualOnlyByteForByteAndLength) {
  // The length 3 is given for the texts with a NUL because a view made from the bare literal would
  // end at the NUL, and both would then be "a".
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"token-1", "token-1", true},
      {"token-1", "token-2", false},
      {"token", "token-1", false},  // a prefix
      {"token-1", "token", false},
      {"", "t", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},  // past a NUL
      {"Token-1", "token-1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_in_constant_time(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(Ascii, DecimalNeedsDigitsThatFit) {
  EXPECT_EQ(parse_decimal<uint64_t>("0"), 0u);
  EXPECT_EQ(parse_decimal<uint64_t>("007"), 7u);
  // The largest value of the type must parse; the same number plus one is refused below.
  EXPECT_EQ(parse_decimal<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_decimal<uint8_t>("255"), 255);
  EXPECT_EQ(parse_decimal<int32_t>("2147483647"), INT32_MAX);
  for (std::string_view bad : {"", "+1", "-1", " 1", "1 ", "1a", "0x1", "\xd9\xa1"}) {
    EXPECT_FALSE(parse_decimal<uint64_t>(bad).has_value()) << bad;
    EXPECT_FALSE(parse_decimal<int64_t>(bad).has_value()) << bad;
  }
  EXPECT_FALSE(parse_decimal<uint64_t>("18446744073709551616").has_value());
  EXPECT_FALSE(parse_decimal<uint8_t>("256").has_value());
  EXPECT_FALSE(parse_decimal<int32_t>("2147483648").has_value());
}

}  // namespace
}  // namespace brisvale::platform
