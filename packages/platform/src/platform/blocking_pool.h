// BlockingPool: threads for work that may block (file and database work, dialogs, the pairing
// service's jobs), apart from the threads of an asynchronous runtime.
//
// A submitted job starts at once on an idle thread, or on a new thread when none is idle (up to
// `max_threads`; past that it queues), so a job never waits behind another below that bound. A
// thread that stays idle for `keep_alive` ends; one idle for kKeptBuffersIdleRelease first frees
// the buffers it keeps for reuse (reusable_buffer.h). Jobs are not ordered against each other.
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
  // Starts `body` on a new detached thread, or throws (std::system_error, as std::thread does)
  // when no thread can be made. Empty: std::thread.
  using ThreadStarter = std::function<void(std::move_only_function<void()> body)>;

  // `thread_name` names the pool's threads (at most 15 bytes are kept).
  explicit BlockingPool(std::string thread_name = "blocking", size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10),
                        ThreadStarter start_thread = {});
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Runs `job` on a pool thread. A job that throws ends that job only; the pool catches it, so
  // a job must report its own end. When no pool thread is alive and none can be started, the
  // job is taken back out of the queue and destroyed (releasing what it owns), and the thread's
  // failure is rethrown; a job that a living thread will reach stays queued.
  void submit(Job job);

  // The number of pool threads alive now (for tests).
  size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brisvale::platform
