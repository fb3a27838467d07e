// The rules by which a phone's batch_status request tells, per operation, what became of a batch:
// from what the history (approval, binding, history row), the journal and the set of batches
// being applied say, the first rule that applies decides. Pure; the request gathers the facts.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/journal/journal.h"

namespace brisvale::app {

// The two states an operation falls back on while nothing more precise is known: `unsettled`
// when its journal entry is missing, pending or approved; `active` when it is in flight.
struct StatusFallbacks {
  std::string_view unsettled;
  std::string_view active;
  bool operator==(const StatusFallbacks&) const = default;
};

// Running: "in_flight" for both. Else unsettled is "not_applied" when the approval finished and
// "unknown" when not; active is "needs_attention".
StatusFallbacks status_fallbacks(bool running, bool finished);

// What is recorded about one planned operation of the asked batch.
struct OperationFacts {
  // No approval is stored under the batch id, or the stored one is the asked batch byte for byte.
  bool consistent = true;
  // An approval row exists under the batch id.
  bool approval_stored = false;
  // An approval binding exists for the operation id; whether it names the asked batch id and
  // whether its operation text is the asked operation's.
  bool bound = false;
  bool binding_same_batch = false;
  bool binding_same_text = false;
  // The journal entry's state as the History reads it (a release the journal did not take reads
  // as written), none without an entry; whether it has an undo token.
  std::optional<desktop::OperationState> journal_state;
  // The entry is still to run, no run of its batch is under way, and the folder's review holds no
  // decision that changes its photo any more: nothing will take it up.
  bool decision_gone = false;
  bool has_undo_token = false;
  // A history row exists for the journal id; whether it belongs to the asked batch id and has
  // its completion time.
  bool history_row = false;
  bool history_same_batch = false;
  bool history_completed = false;
  bool operator==(const OperationFacts&) const = default;
};

// "applied", "not_applied", "in_flight", "needs_attention", "conflict" or "unknown". A change still
// to run whose decision is gone is "not_applied", as the History leaves it out.
std::string_view operation_status_state(const OperationFacts& facts, const StatusFallbacks& fallbacks);

}  // namespace brisvale::app
