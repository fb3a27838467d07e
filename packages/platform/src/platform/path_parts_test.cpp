/*
 * Checks the path splitters against tables of inputs and expected results, with the input shown
 * when a row fails. The texts are literals, so the views compared stay valid for the whole test.
 * One table covers the full split under both separator rules; the others cover the last part and
 * the extension, where no result and an empty one are kept apart.
 */
#include "platform/path_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisvale::platform {
namespace {

using namespace std::string_view_literals;
using Parts = std::vector<std::string_view>;

TEST(PathParts, SplitsAtTheChosenSeparators) {
  struct Case {
    std::string_view path;
    PathSeparators separators;
    Parts parts;
  };
  // The two "a\\b/c" rows differ only in the separator rule and its result. The text with a NUL
  // needs the sv literal, since a view made from a plain literal would end at the NUL.
  const Case cases[] = {
      {"", PathSeparators::Slash, {}},
      {"a", PathSeparators::Slash, {"a"}},
      {"a/b/c", PathSeparators::Slash, {"a", "b", "c"}},
      {"/abs//x/", PathSeparators::Slash, {"abs", "x"}},
      {"./a/./b/.", PathSeparators::Slash, {"a", "b"}},
      {"a/../b", PathSeparators::Slash, {"a", "..", "b"}},
      {"a\\b/c", PathSeparators::Slash, {"a\\b", "c"}},
      {"a\\b/c", PathSeparators::SlashOrBackslash, {"a", "b", "c"}},
      {"\\\\server\\share", PathSeparators::SlashOrBackslash, {"server", "share"}},
      {".hidden/..x", PathSeparators::Slash, {".hidden", "..x"}},
      {"a\0b/c"sv, PathSeparators::Slash, {"a\0b"sv, "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(path_parts(c.path, c.separators), c.parts) << c.path;
}

TEST(PathParts, LastPartNamesTheFinalEntryOrNone) {
  // A trailing slash or "." is passed over, while a final ".." gives none rather than the part
  // before it.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"a/b.jpg", "b.jpg"}, {"b.jpg", "b.jpg"}, {"a/b/", "b"}, {"a/b/.", "b"},
      {"/", std::nullopt},  {"", std::nullopt}, {"a/..", std::nullopt}, {".", std::nullopt},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(last_path_part(path), last) << path;

  EXPECT_EQ(split_at_last_slash("a/b/c").parent, "a/b");
  EXPECT_EQ(split_at_last_slash("a/b/c").last, "c");
  EXPECT_EQ(split_at_last_slash("c").parent, "");
  EXPECT_EQ(split_at_last_slash("c").last, "c");
}

TEST(PathParts, ExtensionIsAfterTheLastDotOfAName) {
  // The empty extension of "trailing." is a value, unlike the none of ".profile", whose only dot
  // leads the name.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"photo.JPG", "JPG"}, {"a.tar.gz", "gz"},      {"trailing.", ""},
      {".profile", std::nullopt}, {"plain", std::nullopt}, {"..", std::nullopt},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(name_extension(name), extension) << name;
}

}  // namespace
}  // namespace brisvale::platform
