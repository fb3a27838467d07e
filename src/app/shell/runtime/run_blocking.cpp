#include "app/shell/runtime/run_blocking.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

namespace brisvale::app {

boost::asio::awaitable<bool> run_on_blocking_pool(Runtime& runtime, std::move_only_function<void()> job) {
  auto initiate = [&runtime](auto handler, std::move_only_function<void()> work) {
    auto executor = boost::asio::get_associated_executor(handler, runtime.executor());
    // The handler is shared with the job rather than moved into it, so that a job the pool
    // gives back unrun (no thread could start) still completes the wait.
    auto waiter = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
    auto complete = [waiter, executor](bool returned) {
      boost::asio::post(executor, [handler = std::move(**waiter), returned]() mutable { std::move(handler)(returned); });
    };
    try {
      runtime.blocking().submit([work = std::move(work), complete]() mutable {
        bool returned = true;
        try {
          work();
        } catch (...) {
          returned = false;
        }
        complete(returned);
      });
    } catch (...) {
      complete(false);
    }
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
      std::move(initiate), boost::asio::use_awaitable, std::move(job));
}

}  // namespace brisvale::app
