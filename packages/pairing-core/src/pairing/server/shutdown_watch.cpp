/*
 * Keeps a flag and a map of callbacks behind one mutex, in a block that copies of a watch and its
 * subscriptions share. Subscribing adds a callback under a fresh id, and resetting the
 * subscription erases it. Firing sets the flag and takes the whole map.
 */
#include "pairing/server/shutdown_watch.h"

#include <vector>

namespace brisvale::pairing {

struct ShutdownWatch::Subscription::Shared {
  std::mutex mutex;
  bool fired = false;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

ShutdownWatch::Subscription& ShutdownWatch::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    shared_ = std::move(other.shared_);
    id_ = other.id_;
  }
  return *this;
}

ShutdownWatch::Subscription::~Subscription() { reset(); }

void ShutdownWatch::Subscription::reset() {
  if (shared_ == nullptr) return;
  std::lock_guard lock(shared_->mutex);
  shared_->callbacks.erase(id_);
  shared_.reset();
}

ShutdownWatch::ShutdownWatch() : shared_(std::make_shared<Subscription::Shared>()) {}

ShutdownWatch::Subscription ShutdownWatch::subscribe(std::function<void()> on_shutdown) const {
  std::unique_lock lock(shared_->mutex);
  if (shared_->fired) {
    lock.unlock();
    on_shutdown();
    return Subscription();
  }
  const uint64_t id = shared_->next_id++;
  shared_->callbacks.emplace(id, std::move(on_shutdown));
  return Subscription(shared_, id);
}

bool ShutdownWatch::fired() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->fired;
}

void ShutdownWatch::fire() const {
  // A moved-from ShutdownSender holds a null pointer here and still fires from its destructor.
  if (shared_ == nullptr) return;
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->fired) return;
    shared_->fired = true;
    // Callbacks run from this local map without the lock, so they may call subscribe themselves; a
    // reset from now on finds nothing to erase and cancels nothing.
    callbacks.swap(shared_->callbacks);
  }
  for (auto& [id, callback] : callbacks) callback();
}

}  // namespace brisvale::pairing
