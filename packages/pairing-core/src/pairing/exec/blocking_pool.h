// BlockingPool: the threads on which the pairing service's blocking jobs run, apart from the
// threads of the asynchronous runtime.
//
// A submitted task never waits behind another: when no worker is idle a new one is started, so
// the pool grows to the largest number of tasks that ran at once (bounded by the job and stream
// permits of the services that use it) and keeps those threads until it is destroyed. The
// destructor waits for every task that is still running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisvale::pairing {

class BlockingPool {
 public:
  explicit BlockingPool(std::string thread_name);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the task on a worker. A task that throws is caught; the task must report its own end.
  void submit(std::move_only_function<void()> task);

  size_t thread_count() const;

 private:
  void work();

  const std::string thread_name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace brisvale::pairing
