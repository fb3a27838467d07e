// The process-wide worker pool of the BLAKE3 hasher: runs the pieces of one large update on
// several threads. Created on first use; every hashing thread shares it, and the calling thread
// works on its own update's pieces too, so an update never waits for an idle pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brisvale::desktop {

class HashWorkerPool {
 public:
  using Task = void (*)(void* context, size_t index);

  static HashWorkerPool& shared();

  explicit HashWorkerPool(size_t workers);
  HashWorkerPool(const HashWorkerPool&) = delete;
  HashWorkerPool& operator=(const HashWorkerPool&) = delete;
  ~HashWorkerPool();

  // Threads that work on one run: the workers and the caller.
  size_t thread_count() const { return threads_.size() + 1; }

  // Calls task(context, i) for every i below count, on the workers and the calling thread, and
  // returns when every call has returned. The task must not throw.
  void run(size_t count, Task task, void* context);

 private:
  struct Batch;
  void work_loop();
  static void work_on(Batch& batch);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace brisvale::desktop
