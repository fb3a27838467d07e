/*
 * Checks that a busy key has at most one holder and comes free again however its guard ends:
 * dropped, moved on, or unwound by an exception. The registry is shared by the whole process, so
 * tests use their own folder paths and let their guards go before they end. The global allocation
 * operators are replaced for this whole test program, which lets one test fail a chosen allocation
 * inside try_begin_operation.
 */
#include "desktop/busy/busy_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

// Allocation failure on demand, for the one test below that needs it: while armed, the Nth
// allocation of the arming thread throws std::bad_alloc. Unarmed, every allocation is malloc's.
namespace {
// Zero means unarmed. Being per thread, the countdown cannot fail allocations made by other
// threads.
thread_local int t_allocations_until_failure = 0;

void* allocate(std::size_t size) {
  // Armed with 3, two allocations succeed and the third throws. The counter is then 0, so later
  // allocations succeed again without an explicit reset.
  if (t_allocations_until_failure > 0 && --t_allocations_until_failure == 0) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion here, so a zero size asks for one
  // byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow form must report failure as null; letting bad_alloc leave a noexcept function would
// end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Memory from the replaced operators comes from malloc, so every delete form has to hand it to
// free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace brisvale::desktop {
namespace {

// Whichever allocation fails inside try_begin_operation, the key is either not taken or handed
// out in a guard: it is never left in the set with nobody to give it back.
TEST(BusyRegistry, FailedAllocationNeverLeavesTheKeyTaken) {
  const std::filesystem::path root = "/photos/a folder name long enough to be allocated on the heap";
  const std::string id = "operation id long enough to be allocated on the heap too";
  // Rounds numbered above the count of allocations the call makes fail nothing, and must then
  // return a guard.
  for (int failing = 1; failing <= 12; ++failing) {
    t_allocations_until_failure = failing;
    try {
      auto guard = try_begin_operation(root, id);
      // Disarm before the expectation, whose own allocations could otherwise use up the countdown
      // and throw.
      t_allocations_until_failure = 0;
      EXPECT_TRUE(guard.has_value()) << failing;
    } catch (const std::bad_alloc&) {
      t_allocations_until_failure = 0;
    }
    // The guard from the try block is already destroyed here, so a refusal can only mean that the
    // key was left behind.
    EXPECT_TRUE(try_begin_operation(root, id).has_value()) << "allocation " << failing << " failed";
  }
}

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
  // Destroying the moved-from guard must not release the key, which now belongs to the guard in
  // moved.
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
  // Sized up front so that the references given to the threads stay valid. The slots also outlive
  // the joins: a winner that dropped its guard early would let a later worker take the key too.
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
  // The key is taken before the poisoning, so the checks below show that the set's contents
  // survive it.
  auto held = try_begin_operation("/photos/poison", "op");
  poison_busy_registry_for_test();
  EXPECT_FALSE(try_begin_operation("/photos/poison", "op"));
  held.reset();
  EXPECT_TRUE(try_begin_operation("/photos/poison", "op"));
}

}  // namespace
}  // namespace brisvale::desktop
