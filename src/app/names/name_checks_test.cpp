#include "app/names/name_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::app {
namespace {

TEST(NameChecksTest, NewFolderNames) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Trip 2024 \t", "Trip 2024"},
      {"\xe2\x80\x83Wide\xe3\x80\x80", "Wide"},  // Unicode white space at the ends
      {".hidden", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string(100, 'x'), std::string(100, 'x')},
      {std::string(101, 'x'), std::nullopt},
      {"tab\there", std::nullopt},
      {"c1\xc2\x85mid", std::nullopt},  // U+0085 inside is a control character
      {"   ", std::nullopt},
  };
  for (const auto& [proposed, expected] : cases) EXPECT_EQ(check_new_folder_name(proposed), expected) << proposed;
}

TEST(NameChecksTest, DisplayNamesAreCutAtWholeCharacters) {
  EXPECT_EQ(truncate_display_name(std::string(130, 'a')), std::string(128, 'a'));
  EXPECT_EQ(truncate_display_name("Holidays"), "Holidays");
  // A character above the basic plane counts two units and is not split.
  const std::string emoji = "\xf0\x9f\x98\x80";
  std::string long_emoji;
  for (int i = 0; i < 65; ++i) long_emoji += emoji;
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += emoji;
  EXPECT_EQ(truncate_display_name(long_emoji), expected);
  EXPECT_EQ(truncate_display_name(std::string(127, 'a') + emoji), std::string(127, 'a'));
  // A line feed within the kept prefix refuses the name; beyond it, it is cut away.
  EXPECT_EQ(truncate_display_name("line\nfeed"), std::nullopt);
  EXPECT_EQ(truncate_display_name(std::string(128, 'a') + "\n"), std::string(128, 'a'));
  EXPECT_EQ(truncate_display_name(""), std::nullopt);
  EXPECT_EQ(truncate_display_name(".."), std::nullopt);
  EXPECT_EQ(truncate_display_name("bad\xff"), std::nullopt);
}

TEST(NameChecksTest, DisplayFileNameIsTheLastComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_1.jpg", "IMG_1.jpg"},
      {"2024/IMG_2.jpg", "IMG_2.jpg"},
      {"2024\\IMG_3.jpg", "IMG_3.jpg"},
      {"a/b/", "b"},
      {"", "photo"},
      {"..", "photo"},
      {"a/.", "photo"},
      {"bad\xff.jpg", "bad\xef\xbf\xbd.jpg"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(display_file_name(path), name) << path;
}

}  // namespace
}  // namespace brisvale::app
