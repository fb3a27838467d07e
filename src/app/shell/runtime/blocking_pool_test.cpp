/*
 * Exercises the pool with real threads, then run_blocking on top of a Runtime. Jobs are held back
 * or observed through promises, while thread start and retirement are polled with a time limit, so
 * a failure shows as a wrong count instead of an endless wait.
 */
#include "app/shell/runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "app/shell/runtime/run_blocking.h"

namespace brisvale::app {
namespace {

TEST(BlockingPoolTest, StartsAThreadWhenNoneIsIdleAndRetiresIdleOnes) {
  BlockingPool pool(512, std::chrono::milliseconds(100));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  for (int i = 0; i < 4; ++i) {
    // Each job holds its own copy of the shared future and keeps its thread until the release, so
    // four started jobs need four threads.
    pool.submit([&, released] {
      ++started;
      released.wait();
    });
  }
  // All four block at once: none waits behind another.
  for (int i = 0; i < 2000 && started < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started, 4);
  EXPECT_EQ(pool.thread_count(), 4u);
  release.set_value();
  // Waits at most about 10 s (2000 rounds of 5 ms) for threads whose idle limit is 100 ms.
  for (int i = 0; i < 2000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPoolTest, AThrowingJobEndsOnlyItself) {
  BlockingPool pool;
  pool.submit([] { throw std::runtime_error("job failed"); });
  std::promise<int> after;
  pool.submit([&] { after.set_value(7); });
  // get() blocks until the second job has run, which shows that the pool still works after the
  // throw.
  EXPECT_EQ(after.get_future().get(), 7);
}

TEST(RunBlockingTest, PassesTheResultOnAndTurnsAnAbnormalEndIntoTheSentence) {
  Runtime runtime(2);
  auto await = [&](std::move_only_function<std::expected<int, std::string>()> job) {
    return boost::asio::co_spawn(runtime.executor(), run_blocking<int>(runtime, std::move(job)), boost::asio::use_future)
        .get();
  };
  EXPECT_EQ(await([] { return std::expected<int, std::string>(42); }), 42);
  // An error the job returns itself comes through as it is; only a throw is replaced by the fixed
  // sentence.
  EXPECT_EQ(await([] { return std::expected<int, std::string>(std::unexpected("No.")); }).error(), "No.");
  EXPECT_EQ(await([]() -> std::expected<int, std::string> { throw std::runtime_error("x"); }).error(),
            "The desktop workspace is unavailable. Restart the desktop app.");
}

}  // namespace
}  // namespace brisvale::app
