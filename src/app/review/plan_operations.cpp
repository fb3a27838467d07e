/*
 * Turns a session's pending decisions into the operations of one desktop batch, each under a fresh
 * random id.
 */
#include "app/review/session_commands.h"
#include "platform/random.h"

namespace brisvale::app {

std::vector<pairing::PlannedOperation> plan_desktop_operations(const ReviewSession& session) {
  std::vector<pairing::PlannedOperation> operations;
  for (const auto& [image_id, decision] : session.decisions) {
    // The cap counts operations taken, so decisions skipped below use none of it.
    if (operations.size() >= kMaxDesktopBatchOperations) break;
    if (!decision_changes_photo(decision)) continue;
    operations.push_back(pairing::PlannedOperation{"desktop-" + platform::uuid_v4(), decision});
  }
  return operations;
}

}  // namespace brisvale::app
