// The history commands: the list of recent changes, undo and reconciliation.
#include <utility>

#include "app/apply/operation_history.h"
#include "app/apply/recovery/undo.h"
#include "app/records/command_records.h"
#include "app/review/reconcile_command.h"
#include "app/shell/commands/command_bodies.h"
#include "pairing/protocol/json_write.h"
#include "platform/random.h"

namespace brisvale::app {

// Each call draws a new UUID, so undoing the same entry twice sends two different request ids.
std::string new_undo_request_id() { return "desktop-undo-" + platform::uuid_v4(); }

// Writes one array element per history entry, in the order list_operation_history returned them;
// an empty history gives `[]`, not an error.
CommandOutcome list_operations_job(CommandInput& input) {
  auto entries = list_operation_history(*input.state->workspace);
  if (!entries) return std::unexpected(std::move(entries.error()));
  pairing::CompactJsonWriter out;
  out.begin_array();
  for (const auto& entry : *entries) write_operation_entry(out, entry);
  out.end_array();
  return out.take();
}

CommandOutcome undo_operation_job(CommandInput& input) {
  auto outcome = undo_history_entry(*input.state->workspace, input.text(0), new_undo_request_id());
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // The outcome is moved out, so it must not be read after this line.
  return write_operation_outcome(std::move(*outcome));
}

CommandOutcome reconcile_operation_job(CommandInput& input) {
  // Unlike the undo above, no request id is made here: the operation id from the arguments is all
  // that is passed along.
  auto outcome = reconcile_history_entry(*input.state->workspace, input.text(0));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return write_operation_outcome(std::move(*outcome));
}

}  // namespace brisvale::app
