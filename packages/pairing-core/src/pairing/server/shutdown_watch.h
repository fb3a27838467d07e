// ShutdownWatch: the one-shot stop signal of a running service, seen by its accept loop and by
// every connection at once.
//
// The sender fires it once, explicitly or by being destroyed (the loss of the sender counts as
// the signal too). Each watcher registers a callback, which runs on the firing thread, once;
// registering after the signal runs the callback at once. Callbacks must only post work to
// their own executor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace brisvale::pairing {

class ShutdownWatch {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

   private:
    friend class ShutdownWatch;
    struct Shared;
    Subscription(std::shared_ptr<Shared> shared, uint64_t id) : shared_(std::move(shared)), id_(id) {}
    void reset();
    std::shared_ptr<Shared> shared_;
    uint64_t id_ = 0;
  };

  ShutdownWatch();

  Subscription subscribe(std::function<void()> on_shutdown) const;
  bool fired() const;

 private:
  friend class ShutdownSender;
  void fire() const;
  std::shared_ptr<Subscription::Shared> shared_;
};

// The sending side: fires the watch when asked or when destroyed.
class ShutdownSender {
 public:
  ShutdownSender() = default;
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&&) noexcept = default;
  ~ShutdownSender() { send(); }

  ShutdownWatch watch() const { return watch_; }
  void send() const { watch_.fire(); }

 private:
  ShutdownWatch watch_;
};

}  // namespace brisvale::pairing
