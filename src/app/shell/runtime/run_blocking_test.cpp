#include "app/shell/runtime/run_blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <expected>
#include <stdexcept>
#include <string>

namespace brisvale::app {
namespace {

TEST(RunBlockingTest, PassesTheResultOnAndTurnsAnAbnormalEndIntoTheSentence) {
  Runtime runtime(2);
  auto await = [&](std::move_only_function<std::expected<int, std::string>()> job) {
    return boost::asio::co_spawn(runtime.executor(), run_blocking<int>(runtime, std::move(job)),
                                 boost::asio::use_future)
        .get();
  };
  EXPECT_EQ(await([] { return std::expected<int, std::string>(42); }), 42);
  EXPECT_EQ(await([] { return std::expected<int, std::string>(std::unexpected("No.")); }).error(), "No.");
  EXPECT_EQ(await([]() -> std::expected<int, std::string> { throw std::runtime_error("x"); }).error(),
            "The desktop workspace is unavailable. Restart the desktop app.");
}

}  // namespace
}  // namespace brisvale::app
