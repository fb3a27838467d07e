// Runtime: the application's shared asynchronous runtime: an Asio execution context run by a
// few threads for tasks (command tasks, the pairing service), and a pool for blocking work.
//
// It is created before the setup hook and lives until the process ends. A handler or task that
// throws is caught on its thread; the thread goes on running the others.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "platform/blocking_pool.h"

namespace brisvale::app {

class Runtime {
 public:
  // Starts `task_threads` threads (at least one) that run the execution context. The pool
  // starts its threads through `start_thread` (std::thread when empty).
  explicit Runtime(unsigned task_threads, platform::BlockingPool::ThreadStarter start_thread = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the context and joins its threads, then ends the blocking pool, and only then
  // destroys the context: a job still running posts its completion into the context.
  ~Runtime();

  boost::asio::any_io_executor executor() const;
  platform::BlockingPool& blocking() { return blocking_; }

 private:
  struct Context;
  // Declared in this order so that the pool ends before the context it posts into is destroyed.
  std::unique_ptr<Context> context_;
  platform::BlockingPool blocking_;
};

// The number of task threads the application uses: one per processor, at least two, at most 8.
unsigned default_task_threads();

}  // namespace brisvale::app
