/*
 * Checks by counting that permits are neither lost nor returned twice, first through single uses
 * of a pool of three, then with eight threads competing for a pool of five.
 */
#include "pairing/exec/permits.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brisvale::pairing {
namespace {

TEST(Permits, EveryPermitGoesBackExactlyOnce) {
  struct Case {
    const char* name;
    void (*use)(PermitPool& pool);
  };
  const Case cases[] = {
      {"destroyed", [](PermitPool& pool) { auto permit = pool.try_acquire(); }},
      {"released twice", [](PermitPool& pool) {
         Permit permit = *pool.try_acquire();
         permit.release();
         permit.release();
       }},
      {"moved, both destroyed", [](PermitPool& pool) {
         Permit first = *pool.try_acquire();
         Permit second = std::move(first);
         EXPECT_FALSE(first.held());
         EXPECT_TRUE(second.held());
       }},
      {"assigned over a held permit", [](PermitPool& pool) {
         Permit first = *pool.try_acquire();
         Permit second = *pool.try_acquire();
         // Two of three are out, so one is free; the assignment first returns the permit `first`
         // held, which makes 2.
         first = std::move(second);
         EXPECT_EQ(pool.available(), 2u);
       }},
      {"assigned to itself", [](PermitPool& pool) {
         Permit permit = *pool.try_acquire();
         Permit& same = permit;
         // Without the self check in operator=, this would release the permit and leave it empty.
         permit = std::move(same);
         EXPECT_TRUE(permit.held());
       }},
      {"released on another thread", [](PermitPool& pool) {
         Permit permit = *pool.try_acquire();
         std::thread([&] { permit.release(); }).join();
       }},
  };
  for (const Case& c : cases) {
    PermitPool pool(3);
    c.use(pool);
    EXPECT_EQ(pool.available(), 3u) << c.name;
  }
}

TEST(Permits, ConcurrentTakersNeverGetMoreThanThePool) {
  PermitPool pool(5);
  std::atomic<int> held{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (auto permit = pool.try_acquire()) {
          const int now = ++held;
          int seen = most.load();
          // Raises `most` to `now`; a failed exchange reloads `seen`, and the loop ends once
          // another thread has stored as much.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          // Lowered while the permit is still held, since `permit` is destroyed only at the
          // closing brace. `held` therefore never counts a permit that is already back, and `most`
          // cannot pass 5 through timing alone.
          --held;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), 5);
  EXPECT_EQ(pool.available(), 5u);
  // Copies share the same permits.
  PermitPool copy = pool;
  auto taken = copy.try_acquire();
  EXPECT_EQ(pool.available(), 4u);
}

}  // namespace
}  // namespace brisvale::pairing
