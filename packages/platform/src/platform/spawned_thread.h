// Threads with a chosen stack size (pthread_attr_setstacksize), for the long-lived threads whose
// stack the application fixes. Dropping the handle detaches the thread; nothing then waits for
// it. The body runs inside a catch-all, so an exception that escapes it ends only the thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>

#include "platform/os_error.h"

namespace brisvale::platform {

class SpawnedThread {
 public:
  SpawnedThread() = default;
  SpawnedThread(SpawnedThread&& other) noexcept;
  SpawnedThread& operator=(SpawnedThread&& other) noexcept;
  SpawnedThread(const SpawnedThread&) = delete;
  SpawnedThread& operator=(const SpawnedThread&) = delete;
  // Detaches a thread that was not joined.
  ~SpawnedThread();

  bool joinable() const { return joinable_; }
  // Waits for the thread to end (for tests and orderly shutdowns).
  void join();

 private:
  friend std::expected<SpawnedThread, OsError> spawn_thread(size_t stack_bytes, std::function<void()> body);
  explicit SpawnedThread(pthread_t thread) : thread_(thread), joinable_(true) {}
  void detach();

  pthread_t thread_{};
  bool joinable_ = false;
};

// Starts `body` on a new thread with a stack of `stack_bytes`; the system's error when the
// thread cannot be made.
std::expected<SpawnedThread, OsError> spawn_thread(size_t stack_bytes, std::function<void()> body);

}  // namespace brisvale::platform
