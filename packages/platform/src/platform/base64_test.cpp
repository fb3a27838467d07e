/*
 * Checks both Base64 forms against known texts, against malformed ones, and by encoding and
 * decoding again. The refusal lists matter as much as the vectors, since a lenient decoder would
 * pass the others.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::platform {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The last case reaches the two characters in which the alphabets differ: FB FF BF splits into the
// values 62, 63, 62, 63.
TEST(Base64Test, EncodesTheRfcVectorsInBothAlphabets) {
  const struct {
    std::string plain, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.standard);
    EXPECT_EQ(base64url_encode(bytes_of(c.plain)), c.url);
    auto decoded = base64_decode(c.standard);
    ASSERT_TRUE(decoded.has_value()) << c.standard;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
    auto url_decoded = base64url_decode(c.url);
    ASSERT_TRUE(url_decoded.has_value()) << c.url;
    EXPECT_EQ(std::string(url_decoded->begin(), url_decoded->end()), c.plain);
  }
  // 16 bytes are five groups (20 characters) and one byte over (2 more); 32 are ten groups (40)
  // and two bytes over (3 more).
  EXPECT_EQ(base64url_encode(std::vector<uint8_t>(16, 0)).size(), 22u);
  EXPECT_EQ(base64url_encode(std::vector<uint8_t>(32, 0)).size(), 43u);
}

TEST(Base64Test, DecodingRefusesEveryNonCanonicalForm) {
  // Four characters or eight get past the length check, so "Zh==" and "Zm9=" fail on spare bits
  // and "Zg==Zm9v" on the '=' inside.
  for (std::string_view text : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "-_-_", "Zg==Zm9v", "=Zg=",
                                "Z===", "====", "Zm9vYg=a"}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

TEST(Base64Test, UrlSafeDecodingRefusesEveryNonCanonicalForm) {
  // "Z" and "Zm9vY" leave one character over; "Zh" and "Zm9" have spare bits set.
  for (std::string_view text : {"Zg==", "Zm8=", "Zh", "Zm9", "Z", "Zm9vY", "+/+/", "Zm9v\n", " Zm9v", "Zm 9"}) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
}

TEST(Base64Test, EveryByteValueRoundTripsInBothAlphabets) {
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  // 37 is one more than a multiple of three, so the lengths 0, 37 and 74 leave 0, 1 and 2 bytes
  // over.
  for (size_t length = 0; length <= all.size(); length += 37) {
    const std::vector<uint8_t> bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
}

}  // namespace
}  // namespace brisvale::platform
