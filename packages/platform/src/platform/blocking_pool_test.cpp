#include "platform/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/reusable_buffer.h"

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
  for (int i = 0; i < 12000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPoolTest, AThreadIdleForAWhileFreesTheBuffersItKeepsForReuse) {
  // A keep-alive far longer than the wait: the buffers go while the thread lives on.
  BlockingPool pool("test-pool", 512, std::chrono::minutes(10));
  const size_t before = bytes_kept_by_all_threads();
  std::promise<KeptBuffers> kept;
  pool.submit([&] {
    { ReusableBuffer photo(8 << 20); }
    kept.set_value(kept_buffers());
  });
  EXPECT_EQ(kept.get_future().get().buffers, 1u);
  for (int i = 0; i < 6000 && bytes_kept_by_all_threads() != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(bytes_kept_by_all_threads(), before);
  EXPECT_EQ(pool.thread_count(), 1u);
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
  for (int i = 0; i < 12000 && started < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started, 2);
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  for (int i = 0; i < 12000 && started < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started, 4);
}

// A thread starter that starts the first `working` threads and then fails as the system does.
BlockingPool::ThreadStarter starter_failing_after(int working) {
  auto started = std::make_shared<std::atomic<int>>(0);
  return [started, working](std::move_only_function<void()> body) {
    if (started->fetch_add(1) >= working) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  };
}

TEST(BlockingPoolTest, AJobNoThreadCanRunIsTakenBackBeforeTheFailureIsRethrown) {
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  BlockingPool pool("test-pool", 512, std::chrono::seconds(10), starter_failing_after(0));
  EXPECT_THROW(pool.submit([owned = std::move(owned)] { (void)owned; }), std::system_error);
  // What the job owned is released at once, not left in a queue that nothing will run.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPoolTest, AJobALivingThreadCanReachStaysQueuedWhenAnotherThreadCannotStart) {
  std::atomic<int> done{0};
  {
    BlockingPool pool("test-pool", 512, std::chrono::seconds(10), starter_failing_after(1));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch first_started(1);
    pool.submit([&, released] {
      first_started.count_down();
      released.wait();
      ++done;
    });
    first_started.wait();
    EXPECT_NO_THROW(pool.submit([&] { ++done; }));
    release.set_value();
  }
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace brisvale::platform
