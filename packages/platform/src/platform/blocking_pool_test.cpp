#include "platform/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace brisvale::platform {
namespace {

TEST(BlockingPoolTest, ATaskNeverWaitsBehindAnotherAndTheEndRunsWhatIsQueued) {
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

TEST(BlockingPoolTest, IdleThreadsAreReusedAndRetired) {
  BlockingPool pool("test-pool", 512, std::chrono::milliseconds(200));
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
  for (int i = 0; i < 2000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPoolTest, PastTheBoundJobsQueue) {
  BlockingPool pool("test-pool", 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  for (int i = 0; i < 4; ++i) {
    pool.submit([&, released] {
      ++started;
      released.wait();
    });
  }
  for (int i = 0; i < 200 && started < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started, 2);
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  for (int i = 0; i < 2000 && started < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started, 4);
}

}  // namespace
}  // namespace brisvale::platform
