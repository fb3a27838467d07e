// BlockingPool: threads for work that may block (file and database work, dialogs, the pairing
// service's jobs), apart from the threads of an asynchronous runtime.
//
// A submitted job starts at once on an idle thread, or on a new thread when none is idle (up to
// `max_threads`; past that it queues), so a job never waits behind another below that bound. A
// thread that stays idle for `keep_alive` ends. Jobs are not ordered against each other.
// Destroying the pool runs the jobs still queued and waits until every thread has ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace brisvale::platform {

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  // `thread_name` names the pool's threads (at most 15 bytes are kept).
  explicit BlockingPool(std::string thread_name = "blocking", size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Runs `job` on a pool thread. A job that throws ends that job only; the pool catches it, so
  // a job must report its own end.
  void submit(Job job);

  // The number of pool threads alive now (for tests).
  size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brisvale::platform
