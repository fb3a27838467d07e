/*
 * Starts a limiter with its stop flag unset, in shared storage that later copies also use.
 */
#include "pairing/exec/job_limiter.h"

namespace brisvale::pairing {

JobLimiter::JobLimiter(uint32_t max_permits)
    : permits_(max_permits), stopping_(std::make_shared<std::atomic<bool>>(false)), max_permits_(max_permits) {}

JobLimiter new_job_limiter(uint32_t permits) { return JobLimiter(permits); }

}  // namespace brisvale::pairing
