#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::platform {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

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
  }
  EXPECT_EQ(base64url_encode(std::vector<uint8_t>(16, 0)).size(), 22u);
  EXPECT_EQ(base64url_encode(std::vector<uint8_t>(32, 0)).size(), 43u);
}

TEST(Base64Test, DecodingRefusesEveryNonCanonicalForm) {
  for (std::string_view text : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "-_-_", "Zg==Zm9v", "=Zg=",
                                "Z===", "====", "Zm9vYg=a"}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace brisvale::platform
