/*
 * Compares DecisionMap with std::map through a long run of random changes, then checks copies,
 * moves and erasing by iterator on three entries. Both tests build their values with one helper
 * whose revision argument tells versions of the same id apart, so a stale or wrongly replaced
 * decision compares unequal.
 */
#include "app/records/decision_map.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>

namespace brisvale::app {
namespace {

pairing::PendingDecision decision_on(const std::string& image_id, uint64_t revision) {
  pairing::PendingDecision decision;
  decision.image = pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, "folder"}, image_id};
  decision.revision = revision;
  decision.action = revision % 2 == 0 ? pairing::DecisionAction::Delete : pairing::DecisionAction::Keep;
  return decision;
}

// The map and a std::map given the same random inserts, replacements and erases agree on the
// order, on every position's entry and on lookups, at every step.
TEST(DecisionMapTest, PositionsFollowTheKeyOrderThroughInsertsAndErases) {
  DecisionMap decisions;
  std::map<std::string, pairing::PendingDecision> model;
  // The fixed seed gives the same sequence on every run, so a failing step can be repeated.
  std::mt19937 random(7);
  for (uint64_t step = 1; step <= 3000; ++step) {
    // With 400 ids over 3000 steps, ids recur often, so erases find entries and inserts meet ids
    // already stored.
    const std::string id = "img-" + std::to_string(random() % 400);
    switch (random() % 4) {
      case 0:
        EXPECT_EQ(decisions.erase(id), model.erase(id));
        break;
      case 1:
        // Both must refuse an id already present and keep its old decision; the flags are compared
        // here, the values by the position checks.
        EXPECT_EQ(decisions.emplace(id, decision_on(id, step)).second, model.emplace(id, decision_on(id, step)).second);
        break;
      default:
        decisions.insert_or_assign(id, decision_on(id, step));
        model.insert_or_assign(id, decision_on(id, step));
    }
    ASSERT_EQ(decisions.size(), model.size());
    // An empty model would make the modulo divide by zero, hence the fixed 0 and the guard below.
    const size_t position = model.empty() ? 0 : random() % model.size();
    if (!model.empty()) {
      const auto expected = std::next(model.begin(), static_cast<std::ptrdiff_t>(position));
      const auto found = decisions.nth(position);
      ASSERT_NE(found, decisions.end());
      EXPECT_EQ(found->first, expected->first);
      EXPECT_EQ(found->second, expected->second);
    }
    EXPECT_EQ(decisions.contains(id), model.contains(id));
  }
  EXPECT_TRUE(std::equal(decisions.begin(), decisions.end(), model.begin(), model.end()));
  EXPECT_EQ(decisions.nth(model.size()), decisions.end());
  EXPECT_EQ(decisions.nth(model.size() + 1000), decisions.end());
  EXPECT_EQ(std::prev(decisions.end())->first, model.rbegin()->first);
}

TEST(DecisionMapTest, CopiesCompareEqualAndAMoveLeavesTheSourceEmpty) {
  DecisionMap decisions;
  for (const char* id : {"b", "a", "c"}) decisions.emplace(id, decision_on(id, 1));
  DecisionMap copy = decisions;
  EXPECT_EQ(copy, decisions);
  copy["b"].revision = 9;
  EXPECT_NE(copy, decisions);
  EXPECT_EQ(decisions.at("b").revision, 1u);

  DecisionMap moved = std::move(copy);
  // Reading the moved-from map is intended: its move constructor swaps with a new, empty tree.
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(moved.at("b").revision, 9u);
  // The target already holds revision 9 for "b", so reading 1 next shows that its old contents
  // were replaced.
  moved = std::move(decisions);
  EXPECT_EQ(moved.at("b").revision, 1u);
  EXPECT_EQ(moved.nth(0)->first, "a");
  EXPECT_THROW((void)moved.at("z"), std::out_of_range);
  // Erasing "a" moves "b" from position 1 to 0.
  moved.erase(moved.find("a"));
  EXPECT_EQ(moved.nth(0)->first, "b");
}

}  // namespace
}  // namespace brisvale::app
