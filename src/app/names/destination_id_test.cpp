#include "app/names/destination_id.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::app {
namespace {

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(DestinationIdTest, EncodesNamesAndDecodesThemBack) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Holidays", "Holidays"},
      {"a b", "x-612062"},
      // Looks like a hex form but is a safe id, so it is its own id.
      {"x-41", "x-41"},
      {"x-4", "x-4"},
      {"\xc3\x89t\xc3\xa9", "x-c38974c3a9"},
      {repeated("a ", 63) + "a", "x-" + repeated("6120", 63) + "61"},  // 127 bytes
      {repeated("a ", 64), std::nullopt},                              // 128 bytes
  };
  for (const auto& [name, id] : cases) {
    EXPECT_EQ(encode_destination_id(name), id) << name;
    if (id) {
      EXPECT_EQ(decode_destination_id(*id), name) << *id;
    }
  }
}

TEST(DestinationIdTest, DecodesOnlyPlainNames) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"x-41", "x-41"},          // a safe id is never read as hex
      {"x-412", "x-412"},        // odd digit count: taken as the name itself
      {"x-4g", "x-4g"},          // not a hex digit
      {"x-2E2E", std::nullopt},  // ".." is no subfolder name
      {"x-2e", std::nullopt},    // "."
      {"x-612f62", std::nullopt},  // "a/b"
      {"x-615c62", std::nullopt},  // "a\b"
      {"x-610062", std::nullopt},  // NUL inside
      {"x-", std::nullopt},      // the empty name
      {"x-ff", "x-ff"},          // not UTF-8 as hex, so the name itself
      {"x-41204142", "A AB"},    // upper- or lower-case digits
      {"x-4A204b", "J K"},
      {"..", std::nullopt},
      {"", std::nullopt},
      {"a:b", std::nullopt},     // a safe id that the file name rule refuses
      {"/etc", std::nullopt},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(decode_destination_id(id), name) << id;
}

TEST(DestinationIdTest, NextHexByteStopsAtANonDigit) {
  size_t pos = 0;
  EXPECT_EQ(next_hex_byte("fF0z", pos), 0xff);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(next_hex_byte("fF0z", pos), std::nullopt);
  EXPECT_EQ(pos, 2u);
  pos = 0;
  EXPECT_EQ(next_hex_byte("a", pos), std::nullopt);
}

}  // namespace
}  // namespace brisvale::app
