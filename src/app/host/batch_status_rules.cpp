/*
 * Turns the recorded facts about one operation into a state word through a chain of early returns
 * whose order matters: a contradiction in the approval or the binding is found before the journal
 * is believed, and "applied" comes last, once nothing speaks against it.
 */
#include "app/host/batch_status_rules.h"

namespace brisvale::app {

StatusFallbacks status_fallbacks(bool running, bool finished) {
  if (running) return StatusFallbacks{"in_flight", "in_flight"};
  return StatusFallbacks{finished ? "not_applied" : "unknown", "needs_attention"};
}

std::string_view operation_status_state(const OperationFacts& facts, const StatusFallbacks& fallbacks) {
  if (!facts.consistent) return "conflict";
  if (!facts.bound) return facts.history_row ? "needs_attention" : "unknown";
  if (!facts.binding_same_batch || !facts.binding_same_text) return "conflict";
  if (!facts.approval_stored) return "needs_attention";
  if (!facts.journal_state) return fallbacks.unsettled;
  switch (*facts.journal_state) {
    case desktop::OperationState::Pending:
    case desktop::OperationState::Approved: return facts.decision_gone ? "not_applied" : fallbacks.unsettled;
    case desktop::OperationState::InFlight: return fallbacks.active;
    case desktop::OperationState::NeedsAttention: return "needs_attention";
    // Only an applied entry leaves the switch; the history row must still confirm it below.
    case desktop::OperationState::Applied: break;
  }
  if (!facts.history_row) return "needs_attention";
  if (!facts.history_same_batch) return "conflict";
  if (!facts.history_completed || !facts.has_undo_token) return "needs_attention";
  return "applied";
}

}  // namespace brisvale::app
