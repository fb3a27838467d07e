// BlockingPool: threads for work that may block (file and database work, dialogs).
//
// A submitted job starts at once on an idle thread, or on a new thread when none is idle (up to
// `max_threads`; past that it queues). A thread that stays idle for `keep_alive` ends. Jobs are
// not ordered against each other. Destroying the pool drops the jobs still queued and waits for
// the running ones to return.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace brisvale::app {

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Runs `job` on a pool thread. A job that throws ends that job only; the pool catches it.
  void submit(Job job);

  // The number of pool threads alive now (for tests).
  size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brisvale::app
