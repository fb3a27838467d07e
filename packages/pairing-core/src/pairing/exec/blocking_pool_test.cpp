#include "pairing/exec/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

namespace brisvale::pairing {
namespace {

TEST(BlockingPool, ATaskNeverWaitsBehindAnother) {
  std::atomic<int> done{0};
  {
    BlockingPool pool("test-pool");
    // Every task waits until all have started: with any queueing this would never end.
    constexpr int kTasks = 6;
    std::latch all_started(kTasks);
    for (int i = 0; i < kTasks; ++i) {
      pool.submit([&] {
        all_started.arrive_and_wait();
        ++done;
      });
    }
    all_started.wait();
    // A task that throws neither ends its worker nor the pool.
    pool.submit([] { throw std::runtime_error("job failure"); });
    pool.submit([&] { ++done; });
  }  // the destructor waits for every task
  EXPECT_EQ(done.load(), 7);
}

TEST(BlockingPool, IdleWorkersAreReused) {
  BlockingPool pool("test-pool");
  for (int i = 0; i < 20; ++i) {
    std::latch finished(1);
    pool.submit([&] { finished.count_down(); });
    finished.wait();
    // The worker counts down before it is idle again; give it the moment to get there, so that
    // a loaded machine does not turn the next task into a new thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One task at a time needs no more than a couple of threads (a worker may still be on its way
  // back to idle when the next task comes).
  EXPECT_LE(pool.thread_count(), 3u);
}

}  // namespace
}  // namespace brisvale::pairing
