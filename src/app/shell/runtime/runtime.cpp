/*
 * Keeps an io_context running on a fixed set of threads until the destructor stops and joins them;
 * the members are destroyed only after that.
 */
#include "app/shell/runtime/runtime.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thread_name.h"

namespace brisvale::app {

struct Runtime::Context {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned task_threads, platform::BlockingPool::ThreadStarter start_thread)
    : context_(std::make_unique<Context>()),
      blocking_("blocking", 512, std::chrono::seconds(10), std::move(start_thread)) {
  // Must come before the threads start: without the guard, run() returns at once on an empty
  // context.
  context_->work.emplace(context_->io.get_executor());
  for (unsigned i = 0; i < std::max(task_threads, 1u); ++i) {
    context_->threads.emplace_back([io = &context_->io] {
      platform::set_current_thread_name("runtime");
      for (;;) {
        try {
          // An exception from a handler leaves run(), which may be called again without a restart.
          io->run();
          return;
        } catch (...) {
          // One handler failed; the others go on.
        }
      }
    });
  }
}

Runtime::~Runtime() {
  context_->work.reset();
  // Handlers still queued are not run; the joins wait only for those already executing.
  context_->io.stop();
  for (auto& thread : context_->threads) thread.join();
}

boost::asio::any_io_executor Runtime::executor() const { return context_->io.get_executor(); }

unsigned default_task_threads() {
  // May be 0 when unknown, which gives 2; 6 stays 6 and 16 becomes 8.
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 2u, 8u);
}

}  // namespace brisvale::app
