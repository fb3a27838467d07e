/*
 * Runs numbered tasks on a fixed set of threads plus the calling one. A caller queues a batch,
 * helps with it and returns once all its tasks are done; workers take indices from the batch at
 * the front of the queue.
 */
#include "desktop/hash/hash_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace brisvale::desktop {

// Shared ownership keeps it alive for a worker that still holds it after run() has returned; such
// a worker finds no index left and does not touch the context.
struct HashWorkerPool::Batch {
  Batch(Task t, void* c, size_t n) : task(t), context(c), count(n) {}
  Task task;
  void* context;
  size_t count;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
};

HashWorkerPool& HashWorkerPool::shared() {
  // One fewer than the processors, at most 15, because the caller works too.
  static HashWorkerPool pool(std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16) - 1);
  return pool;
}

HashWorkerPool::HashWorkerPool(size_t workers) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work_loop(); });
}

HashWorkerPool::~HashWorkerPool() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void HashWorkerPool::work_on(Batch& batch) {
  for (;;) {
    const size_t index = batch.next.fetch_add(1);
    if (index >= batch.count) return;
    batch.task(batch.context, index);
    // Counts finished tasks, not taken ones, so the last to finish wakes the caller.
    if (batch.done.fetch_add(1) + 1 == batch.count) batch.done.notify_all();
  }
}

void HashWorkerPool::work_loop() {
  try {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        batch = queue_.front();
        // A batch with no index left may still be running; it leaves the queue so that the next
        // can start.
        if (batch->next.load() >= batch->count) {
          queue_.pop_front();
          continue;
        }
      }
      work_on(*batch);
    }
  } catch (...) {
    // Tasks do not throw; should anything else fail, this worker ends and the callers carry on
    // with the remaining threads, their own included.
    std::fputs("hash worker stopped after an unexpected failure\n", stderr);
  }
}

void HashWorkerPool::run(size_t count, Task task, void* context) {
  if (count == 0) return;
  if (threads_.empty() || count == 1) {
    for (size_t i = 0; i < count; ++i) task(context, i);
    return;
  }
  auto batch = std::make_shared<Batch>(task, context, count);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(batch);
  }
  wake_.notify_all();
  work_on(*batch);
  // wait() returns once the count differs from the value seen, so the loop checks again.
  for (size_t done = batch->done.load(); done < count; done = batch->done.load()) {
    batch->done.wait(done);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  std::erase(queue_, batch);
}

}  // namespace brisvale::desktop
