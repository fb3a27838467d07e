#include "app/shell/runtime/run_blocking.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brisvale::app {

boost::asio::awaitable<bool> run_on_blocking_pool(Runtime& runtime, std::move_only_function<void()> job) {
  auto initiate = [&runtime](auto handler, std::move_only_function<void()> work) {
    auto executor = boost::asio::get_associated_executor(handler, runtime.executor());
    runtime.blocking().submit([work = std::move(work), handler = std::move(handler), executor]() mutable {
      bool returned = true;
      try {
        work();
      } catch (...) {
        returned = false;
      }
      boost::asio::post(executor, [handler = std::move(handler), returned]() mutable { std::move(handler)(returned); });
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
      std::move(initiate), boost::asio::use_awaitable, std::move(job));
}

}  // namespace brisvale::app
