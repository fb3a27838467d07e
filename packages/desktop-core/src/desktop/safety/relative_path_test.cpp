/*
 * Checks the splitting rules with both separators, the parent and name split, and the comparison
 * by components, mostly through pairs of inputs that look alike but must be told apart.
 */
#include "desktop/safety/relative_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brisvale::desktop {
namespace {

using namespace std::string_view_literals;
using Parts = std::optional<std::vector<std::string>>;

// The case with a NUL byte needs its "sv" suffix: a view built from a plain literal would end at
// the NUL and hold just "a", which is a plain name. Names that merely begin with dots, such as
// "..x", must pass.
TEST(RelativePath, PlainPartsRefuseEveryWayOutOfTheFolder) {
  const std::pair<std::string_view, Parts> cases[] = {
      {"a/b.jpg", Parts{{"a", "b.jpg"}}},
      {"a\\b.jpg", Parts{{"a", "b.jpg"}}},
      {"a//b/./c/", Parts{{"a", "b", "c"}}},
      {"", Parts{std::vector<std::string>{}}},
      {"/etc/passwd", std::nullopt},
      {"\\server\\share", std::nullopt},
      {"C:photo.jpg", std::nullopt},
      {".", std::nullopt},
      {"./a", std::nullopt},
      {".\\a", std::nullopt},
      {"a/../b", std::nullopt},
      {"a\\..", std::nullopt},
      {"a\0b.jpg"sv, std::nullopt},
      {".hidden/..x", Parts{{".hidden", "..x"}}},
  };
  for (const auto& [path, parts] : cases) EXPECT_EQ(plain_parts(path), parts) << path;

  EXPECT_TRUE(is_single_plain_name("photo.jpg"));
  for (std::string_view name : {"a/b", "a\\b", "..", ".", "", "x/"}) EXPECT_FALSE(is_single_plain_name(name)) << name;
}

TEST(RelativePath, ParentAndNameOfAPath) {
  // Mixed separators and a "." part in the middle must still give a parent joined with "/".
  const auto deep = split_parent_and_name("2024\\trip/./beach.jpg");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->parent, "2024/trip");
  EXPECT_EQ(deep->name, "beach.jpg");

  const auto top = split_parent_and_name("beach.jpg");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->parent, "");
  EXPECT_EQ(top->name, "beach.jpg");

  for (std::string_view none : {"", ".", "./", "a/.."}) EXPECT_EQ(split_parent_and_name(none), std::nullopt) << none;
  // Unlike plain_parts, which refuses this same path, relative_components keeps the ".." as a
  // part.
  EXPECT_EQ(relative_components("a/../b"), (std::vector<std::string>{"a", "..", "b"}));
}

TEST(RelativePath, AbsolutePathsCompareByComponents) {
  EXPECT_TRUE(paths_equal_by_components("/a//b/", "/a/b"));
  EXPECT_FALSE(paths_equal_by_components("/a/b", "/a/bc"));
  EXPECT_TRUE(path_starts_with("/home/u/Pictures/2024", "/home/u/Pictures/"));
  // As text, "/home/u/Pictures" is a prefix of "/home/u/Pictures2"; the last components differ, so
  // the folder does not contain it.
  EXPECT_FALSE(path_starts_with("/home/u/Pictures2", "/home/u/Pictures"));
}

}  // namespace
}  // namespace brisvale::desktop
