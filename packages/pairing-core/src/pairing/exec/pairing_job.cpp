/*
 * Gives each JobFailure a short fixed text; a value outside the enum reads the same as JoinFailed.
 */
#include "pairing/exec/pairing_job.h"

namespace brisvale::pairing {

std::string display_job_failure(JobFailure failure) {
  switch (failure) {
    case JobFailure::NotRun: return "job not run";
    case JobFailure::JoinFailed: return "job failed";
    case JobFailure::Stopped: return "job stopped";
  }
  return "job failed";
}

}  // namespace brisvale::pairing
