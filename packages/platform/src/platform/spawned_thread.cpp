/*
 * Starts pthreads with a set stack size and hands back a handle that owns the right to join or
 * detach. The body travels through a heap-allocated function: spawn_thread owns it until creation
 * succeeds, then run_thread_body frees it on the new thread. Joining, detaching or moving from a
 * handle clears joinable_, so each thread is given up once.
 */
#include "platform/spawned_thread.h"

#include <cerrno>
#include <memory>
#include <utility>

namespace brisvale::platform {
namespace {

// Owns the attribute object for the time of the creation.
class ThreadAttributes {
 public:
  ThreadAttributes() : ok_(::pthread_attr_init(&attr_) == 0) {}
  ~ThreadAttributes() {
    if (ok_) ::pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  // Must stay declared before ok_, whose initializer fills it; in the other order, the braces
  // would zero it afterwards.
  pthread_attr_t attr_{};
  bool ok_;
};

extern "C" void* run_thread_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  try {
    (*body)();
  } catch (...) {
    // The thread ends; its owner learns of the failure only through the state the body left.
  }
  return nullptr;
}

}  // namespace

SpawnedThread::SpawnedThread(SpawnedThread&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

SpawnedThread& SpawnedThread::operator=(SpawnedThread&& other) noexcept {
  if (this != &other) {
    // Lets go of the thread held so far, whose handle the next line overwrites.
    detach();
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

SpawnedThread::~SpawnedThread() { detach(); }

void SpawnedThread::join() {
  if (!joinable_) return;
  ::pthread_join(thread_, nullptr);
  joinable_ = false;
}

void SpawnedThread::detach() {
  if (!joinable_) return;
  ::pthread_detach(thread_);
  joinable_ = false;
}

std::expected<SpawnedThread, OsError> spawn_thread(size_t stack_bytes, std::function<void()> body) {
  ThreadAttributes attributes;
  if (!attributes.ok()) return std::unexpected(OsError{ENOMEM});
  if (const int rc = ::pthread_attr_setstacksize(attributes.get(), stack_bytes); rc != 0) {
    return std::unexpected(OsError{rc});
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  // On failure owned still frees the body. On success the thread may delete it before release()
  // runs, which is harmless because release() only forgets the pointer.
  if (const int rc = ::pthread_create(&thread, attributes.get(), run_thread_body, owned.get()); rc != 0) {
    return std::unexpected(OsError{rc});
  }
  owned.release();  // the thread owns the body now
  return SpawnedThread(thread);
}

}  // namespace brisvale::platform
