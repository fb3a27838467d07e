#include "pairing/exec/blocking_pool.h"

#include "platform/thread_name.h"

namespace brisvale::pairing {

BlockingPool::BlockingPool(std::string thread_name) : thread_name_(std::move(thread_name)) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BlockingPool::submit(std::move_only_function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued task needs an idle worker of its own; otherwise a new thread takes it.
  if (queue_.size() > idle_) {
    threads_.emplace_back([this] { work(); });
  } else {
    lock.unlock();
    wake_.notify_one();
  }
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::work() {
  try {
    platform::set_current_thread_name(thread_name_);
  } catch (...) {
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (closing_) return;
      ++idle_;
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      continue;
    }
    std::move_only_function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task reports its own outcome; nothing may escape a worker thread.
    }
    task = nullptr;
    lock.lock();
  }
}

}  // namespace brisvale::pairing
