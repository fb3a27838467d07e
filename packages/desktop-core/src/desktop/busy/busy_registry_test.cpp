#include "desktop/busy/busy_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace brisvale::desktop {
namespace {

TEST(BusyRegistry, KeyIsHeldUntilTheGuardIsDropped) {
  auto first = try_begin_operation("/photos/a", "op-1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->root(), "/photos/a");
  EXPECT_EQ(first->operation_id(), "op-1");
  EXPECT_FALSE(try_begin_operation("/photos/a", "op-1"));
  EXPECT_FALSE(try_begin_operation("/photos//a/", "op-1"));  // the same path by components

  {
    // Other ids and other folders are independent.
    auto other_id = try_begin_operation("/photos/a", "op-2");
    auto other_root = try_begin_operation("/photos/b", "op-1");
    EXPECT_TRUE(other_id && other_root);
  }
  first.reset();
  EXPECT_TRUE(try_begin_operation("/photos/a", "op-1"));
}

TEST(BusyRegistry, GuardMovedOnHoldsTheKeyOnce) {
  auto guard = try_begin_operation("/photos/moved", "op");
  ASSERT_TRUE(guard);
  std::optional<BusyGuard> moved(std::move(*guard));
  guard.reset();
  EXPECT_FALSE(try_begin_operation("/photos/moved", "op"));
  moved.reset();
  EXPECT_TRUE(try_begin_operation("/photos/moved", "op"));
}

TEST(BusyRegistry, ChangeThatFailsHalfWayReleasesItsKey) {
  auto change = [] {
    auto guard = try_begin_operation("/photos/fail", "op");
    ASSERT_TRUE(guard);
    throw std::runtime_error("disk failed");
  };
  EXPECT_THROW(change(), std::runtime_error);
  EXPECT_TRUE(try_begin_operation("/photos/fail", "op"));
}

TEST(BusyRegistry, OnlyOneOfManyConcurrentWorkersGetsTheKey) {
  std::atomic<int> winners{0};
  std::vector<std::thread> workers;
  std::vector<std::optional<BusyGuard>> held(8);
  for (auto& slot : held) {
    workers.emplace_back([&slot, &winners] {
      slot = try_begin_operation("/photos/race", "op");
      if (slot) winners.fetch_add(1);
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(BusyRegistry, PoisonedMutexIsUsedAsSound) {
  auto held = try_begin_operation("/photos/poison", "op");
  poison_busy_registry_for_test();
  EXPECT_FALSE(try_begin_operation("/photos/poison", "op"));
  held.reset();
  EXPECT_TRUE(try_begin_operation("/photos/poison", "op"));
}

}  // namespace
}  // namespace brisvale::desktop
