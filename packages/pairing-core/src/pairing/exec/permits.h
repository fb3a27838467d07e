// Counting permits taken without waiting: the bound on connections, requests, media streams and
// blocking jobs of a running pairing service.
//
// Nothing ever queues for a permit: try_acquire either gives one at once or gives nothing. A
// Permit is move-only; it goes back to its pool when it is released or destroyed, from any
// thread, exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace brisvale::pairing {

class PermitPool;

class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  // Gives the permit back now; later calls do nothing.
  void release();
  bool held() const { return counter_ != nullptr; }

 private:
  friend class PermitPool;
  explicit Permit(std::shared_ptr<std::atomic<uint32_t>> counter) : counter_(std::move(counter)) {}

  std::shared_ptr<std::atomic<uint32_t>> counter_;
};

// A shared counter of free permits. Copies share the same permits.
class PermitPool {
 public:
  explicit PermitPool(uint32_t permits);

  std::optional<Permit> try_acquire() const;
  uint32_t available() const { return free_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<uint32_t>> free_;
};

}  // namespace brisvale::pairing
