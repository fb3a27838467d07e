/*
 * Checks the index from item ids to positions and paths, which is kept apart from the items
 * themselves. Each test makes a vector of items, indexes it, and passes the same vector again to
 * every lookup. Names whose listed form differs from their exact bytes are handed over separately,
 * by position.
 */
#include "desktop/browser/item_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisvale::desktop {
namespace {

// Only id and name are set; size, time and kind keep their defaults.
std::vector<MediaItem> items_named(const std::vector<std::pair<std::string, std::string>>& ids_and_names) {
  std::vector<MediaItem> items;
  for (const auto& [id, name] : ids_and_names) items.push_back(MediaItem{.id = id, .name = name});
  return items;
}

TEST(ItemPaths, FindsEveryIdAndItsExactName) {
  std::vector<std::pair<std::string, std::string>> ids_and_names;
  for (int i = 0; i < 1000; ++i) ids_and_names.emplace_back("id" + std::to_string(i), "p" + std::to_string(i) + ".jpg");
  ids_and_names.emplace_back("odd", "x\xEF\xBF\xBD.jpg");
  const auto items = items_named(ids_and_names);
  ItemPaths paths;
  // The odd item follows the 1000 numbered ones, so its position is 1000. Its listed name holds
  // U+FFFD where the exact one has the byte FF.
  EXPECT_TRUE(paths.index(items, {ExactName{1000, "x\xff.jpg"}}).empty());
  ASSERT_EQ(paths.size(), items.size());
  for (uint32_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(paths.find(items, items[i].id), i);
    EXPECT_EQ(paths.find_path(items, items[i].id), std::filesystem::path(items[i].name));
  }
  EXPECT_EQ(paths.find_path(items, "odd")->native(), "x\xff.jpg");
  // Near misses: "id1000" is one past the last numbered id, and "od" is only a prefix of "odd".
  for (const char* unknown : {"", "id1000", "id-1", "od"}) {
    EXPECT_EQ(paths.find(items, unknown), std::nullopt) << unknown;
    EXPECT_EQ(paths.find_path(items, unknown), std::nullopt) << unknown;
  }
}

TEST(ItemPaths, RepeatedIdsAreReportedAndTheFirstKept) {
  const auto items = items_named({{"a", "1.jpg"}, {"b", "2.jpg"}, {"a", "3.jpg"}, {"b", "4.jpg"}, {"c", "5.jpg"}});
  ItemPaths paths;
  // The result holds the positions of the second "a" and the second "b".
  EXPECT_EQ(paths.index(items, {}), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths.find(items, "a"), 0u);
  EXPECT_EQ(paths.find(items, "b"), 1u);
  // Positions count in the whole vector, repeats included, so "c" stays at 4 although only three
  // ids are kept.
  EXPECT_EQ(paths.find(items, "c"), 4u);
}

TEST(ItemPaths, EmptyAndClearedFindNothing) {
  ItemPaths paths;
  const std::vector<MediaItem> none;
  EXPECT_TRUE(paths.index(none, {}).empty());
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(paths.find(none, "a"), std::nullopt);

  const auto items = items_named({{"a", "1.jpg"}});
  paths.index(items, {ExactName{0, "1\xff.jpg"}});
  paths.clear();
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(paths.find(items, "a"), std::nullopt);
  // Indexing again forgets the earlier items and exact names.
  paths.index(items, {});
  // Without a clear in between, "a" must not be taken for a repeat of itself.
  paths.index(items, {});
  EXPECT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths.find_path(items, "a"), std::filesystem::path("1.jpg"));
}

}  // namespace
}  // namespace brisvale::desktop
