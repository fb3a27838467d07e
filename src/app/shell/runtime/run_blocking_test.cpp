/*
 * Checks how run_blocking ends when the job returns, throws or never starts, and that a Runtime
 * can be destroyed while a job is running. The helper spawns the coroutine on the runtime and
 * blocks the test thread on a future, so the runtime's own threads must drive it.
 */
#include "app/shell/runtime/run_blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <expected>
#include <latch>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace brisvale::app {
namespace {

std::expected<int, std::string> await_job(Runtime& runtime, std::move_only_function<std::expected<int, std::string>()> job) {
  return boost::asio::co_spawn(runtime.executor(), run_blocking<int>(runtime, std::move(job)), boost::asio::use_future)
      .get();
}

TEST(RunBlockingTest, PassesTheResultOnAndTurnsAnAbnormalEndIntoTheSentence) {
  Runtime runtime(2);
  auto await = [&](std::move_only_function<std::expected<int, std::string>()> job) {
    return await_job(runtime, std::move(job));
  };
  EXPECT_EQ(await([] { return std::expected<int, std::string>(42); }), 42);
  EXPECT_EQ(await([] { return std::expected<int, std::string>(std::unexpected("No.")); }).error(), "No.");
  EXPECT_EQ(await([]() -> std::expected<int, std::string> { throw std::runtime_error("x"); }).error(),
            "The desktop workspace is unavailable. Restart the desktop app.");
}

TEST(RunBlockingTest, APoolThatCannotStartAThreadAnswersTheSentence) {
  // The throwing starter affects only the blocking pool; the two task threads are started
  // separately, so the coroutine itself still runs and can receive the failure.
  Runtime runtime(2, [](std::move_only_function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  bool ran = false;
  EXPECT_EQ(await_job(runtime,
                      [&ran]() -> std::expected<int, std::string> {
                        ran = true;
                        return 1;
                      })
                .error(),
            "The desktop workspace is unavailable. Restart the desktop app.");
  EXPECT_FALSE(ran);
}

// The pointers are copied into the coroutine frame, so the runtime and the latch must outlive
// their use by the job.
boost::asio::awaitable<void> await_slow_job(Runtime* runtime, std::latch* started) {
  auto slow = [started]() -> std::expected<int, std::string> {
    started->count_down();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 1;
  };
  (void)co_await run_blocking<int>(*runtime, std::move(slow));
}

// A job still running when the runtime ends posts its completion into the context afterwards:
// the context must still be there (the sanitizer build reports the use of a freed one).
TEST(RuntimeTest, EndsItsPoolBeforeItsContext) {
  // Declared outside the block so that it outlives the runtime and the job that counts it down.
  std::latch started(1);
  {
    Runtime runtime(1);
    boost::asio::co_spawn(runtime.executor(), await_slow_job(&runtime, &started), boost::asio::detached);
    // Makes sure the job is already running, since a job still queued would be dropped. Its 100 ms
    // sleep then normally outlasts the stop and join of the task threads.
    started.wait();
  }
  SUCCEED();
}

}  // namespace
}  // namespace brisvale::app
