// An exception that escapes start-up ends the process with its line and the fatal exit code while
// the threads of the caller's objects still run, instead of unwinding into them.
#include "app/shell/window/fatal_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace brisvale::app {
namespace {

TEST(FatalStopDeathTest, EscapedExceptionEndsWithItsLineAndTheFatalCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::function<void()> body;
    const char* line;
  } cases[] = {
      {[] { throw std::runtime_error("the window could not be made"); },
       "^Brisvale stopped: the window could not be made\n$"},
      {[] { throw 7; }, "^Brisvale stopped\\.\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          // A joinable thread that still works when the exception arrives: its destructor would
          // end the process with std::terminate (SIGABRT) instead of exit code 101.
          std::atomic<bool> stop{false};
          std::thread worker([&] {
            while (!stop) std::this_thread::yield();
          });
          run_or_stop(c.body);
          stop = true;
          worker.join();
        },
        ::testing::ExitedWithCode(101), c.line);
  }
}

TEST(FatalStopTest, BodyThatReturnsGoesOn) {
  int runs = 0;
  run_or_stop([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace brisvale::app
