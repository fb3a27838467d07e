/*
 * Checks that purging removes the failures of one folder without disturbing the order of the rest
 * or the renders in progress, and that a poisoned state is not changed.
 */
#include "desktop/preview/poster_cache.h"

#include <gtest/gtest.h>

namespace brisvale::desktop {
namespace {

TEST(PosterCache, PurgeKeepsOtherFoldersInOrder) {
  SharedPosterCache posters = new_poster_cache([](const std::filesystem::path&, int, uint32_t) { return std::nullopt; });
  EXPECT_EQ(posters->wake.load(), 0u);
  {
    // The inner scope releases this guard before the purge, which takes the same lock.
    auto state = posters->state.lock();
    ASSERT_TRUE(state.has_value());
    (*state)->failures = {{"a", "1", "v1-1-1"}, {"b", "1", "v1-1-1"}, {"a", "2", "v1-1-1"}, {"c", "3", "v1-2-2"}};
    (*state)->rendering.insert({"a", "9", "v1-9-9"});
  }
  purge_failed_posters(*posters, "a");
  auto state = posters->state.lock();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)->failures, (std::deque<PosterKey>{{"b", "1", "v1-1-1"}, {"c", "3", "v1-2-2"}}));
  // Posters being made are not failures and stay.
  EXPECT_EQ((*state)->rendering.size(), 1u);
}

TEST(PosterCache, PurgeLeavesAPoisonedStateAlone) {
  // The renderer can be empty because the purge does not call it.
  SharedPosterCache posters = new_poster_cache({});
  posters->state.lock_ignoring_poison()->failures.push_back({"a", "1", "v1-1-1"});
  posters->state.poison_for_test();
  purge_failed_posters(*posters, "a");
  // An ordinary lock would be refused after the poisoning, so the count is read past it.
  EXPECT_EQ(posters->state.lock_ignoring_poison()->failures.size(), 1u);
}

}  // namespace
}  // namespace brisvale::desktop
