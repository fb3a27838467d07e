#include "platform/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/reusable_buffer.h"
#include "platform/thread_name.h"

namespace brisvale::platform {

// Shared by the pool and every thread, so that a thread never touches freed memory while it ends.
struct BlockingPool::State {
  std::string thread_name;
  size_t max_threads = 1;
  std::chrono::milliseconds keep_alive{0};
  ThreadStarter start_thread;
  mutable std::mutex mutex;
  std::condition_variable work;
  std::condition_variable ended;
  std::deque<Job> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

namespace {

// Waits for work or the stop, up to the keep-alive; false when neither came. Buffers that the
// thread keeps for reuse are freed once it has been idle for a while, so that an idle process
// holds none of them.
bool wait_while_idle(BlockingPool::State& state, std::unique_lock<std::mutex>& lock) {
  const auto woken = [&] { return state.stopping || !state.queue.empty(); };
  const auto give_up = std::chrono::steady_clock::now() + state.keep_alive;
  if (kept_buffers().buffers > 0) {
    const auto release = std::chrono::steady_clock::now() + kKeptBuffersIdleRelease;
    if (release < give_up) {
      if (state.work.wait_until(lock, release, woken)) return true;
      lock.unlock();
      release_kept_buffers();
      lock.lock();
    }
  }
  return state.work.wait_until(lock, give_up, woken);
}

void worker(std::shared_ptr<BlockingPool::State> state) {
  set_current_thread_name(state->thread_name);
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      if (state->stopping) break;
      ++state->idle;
      const bool woken = wait_while_idle(*state, lock);
      --state->idle;
      if (!woken) break;
      continue;
    }
    BlockingPool::Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job's own wrapper reports an abnormal end; nothing may escape the thread.
    }
    job = nullptr;
    lock.lock();
  }
  --state->threads;
  state->ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(std::string thread_name, size_t max_threads, std::chrono::milliseconds keep_alive,
                           ThreadStarter start_thread)
    : state_(std::make_shared<State>()) {
  state_->thread_name = std::move(thread_name);
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive;
  state_->start_thread = std::move(start_thread);
  if (!state_->start_thread) {
    state_->start_thread = [](std::move_only_function<void()> body) { std::thread(std::move(body)).detach(); };
  }
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(job));
  if (state_->idle >= state_->queue.size() || state_->threads >= state_->max_threads) {
    state_->work.notify_one();
    return;
  }
  ++state_->threads;
  try {
    state_->start_thread([state = state_] { worker(state); });
  } catch (...) {
    --state_->threads;
    if (state_->threads > 0) return;  // a living thread reaches the job once it is free
    // No thread could ever run the job: it leaves the queue (still the last entry, as the lock
    // was held throughout) and is destroyed outside the lock, since what it owns may call back.
    Job taken = std::move(state_->queue.back());
    state_->queue.pop_back();
    lock.unlock();
    taken = nullptr;
    throw;
  }
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace brisvale::platform
