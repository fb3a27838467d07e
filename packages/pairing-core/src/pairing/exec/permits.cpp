/*
 * Keeps the number of free permits in one atomic shared by pools and permits, so a permit can
 * outlive its pool.
 */
#include "pairing/exec/permits.h"

namespace brisvale::pairing {

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // Without this the permit held so far would be lost to the pool.
    release();
    counter_ = std::move(other.counter_);
  }
  return *this;
}

void Permit::release() {
  if (counter_ == nullptr) return;
  counter_->fetch_add(1, std::memory_order_acq_rel);
  counter_.reset();
}

PermitPool::PermitPool(uint32_t permits) : free_(std::make_shared<std::atomic<uint32_t>>(permits)) {}

std::optional<Permit> PermitPool::try_acquire() const {
  uint32_t current = free_->load(std::memory_order_acquire);
  while (current > 0) {
    // A failed exchange reloads `current`, so zero is checked again before each subtraction.
    if (free_->compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) return Permit(free_);
  }
  return std::nullopt;
}

}  // namespace brisvale::pairing
