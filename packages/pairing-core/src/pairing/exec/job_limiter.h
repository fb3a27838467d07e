// JobLimiter: the bound on the blocking work of one running pairing service.
//
// It holds `max_permits` job permits and the service's stop flag. Every blocking job takes one
// permit without waiting and reads the flag when it begins; the stop sets the flag once and then
// waits for every permit to come back. Copies share the same permits and flag, so the stop sees
// the permits that the jobs take.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "pairing/exec/permits.h"

namespace brisvale::pairing {

class JobLimiter {
 public:
  explicit JobLimiter(uint32_t max_permits);

  // One permit, or nothing when all are taken. Does not look at the stop flag.
  std::optional<Permit> try_acquire() const { return permits_.try_acquire(); }

  bool stopping() const { return stopping_->load(std::memory_order_acquire); }
  // Sets the stop flag; it is never cleared.
  void set_stopping() const { stopping_->store(true, std::memory_order_release); }

  uint32_t max_permits() const { return max_permits_; }
  uint32_t free_permits() const { return permits_.available(); }
  bool all_permits_free() const { return free_permits() == max_permits_; }

 private:
  PermitPool permits_;
  std::shared_ptr<std::atomic<bool>> stopping_;
  uint32_t max_permits_;
};

JobLimiter new_job_limiter(uint32_t permits);

}  // namespace brisvale::pairing
