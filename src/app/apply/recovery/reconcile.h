// Reconciliation: settles a journal entry that an interrupted apply left in flight, or one that
// was parked as needing attention. It takes the entry over under a new claim token, looks at the
// disk, and records the change as applied (it had completed), releases it for a retry (nothing
// had happened) or parks it as needing attention (anything else, with what the look saw). It never
// moves, deletes or restores a file; what it may remove is what the change's recorded names give
// and the look proves its own: a photo's second name, the empty file that reserved a name, a Trash
// record of a photo that is in place (see name_decision.h). An entry the previous build wrote has
// no names; only what the disk proves (a disk Trash record naming the photo) stands in for them.
// The workspace lock is held for the whole look, so no apply and no other sweep changes those
// names meanwhile. The journal mutex is held to take the entry over and to write the decision,
// not while the files are hashed; the busy guard and the new claim token keep the entry to this
// reconciliation in between. A folder that is not in place, before or after the
// look, is answered as a closed one, and nothing is written.
//
// Pruning the review's decisions of a photo that has left the folder is left to the review's
// owner: the result names the folder whose change was settled.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/apply/recovery/reconcile_decision.h"
#include "app/apply/run/undo_result.h"
#include "app/workspace/workspace.h"

namespace brisvale::app {

struct Reconciled {
  ActionOutcome outcome;
  // The open folder whose change this look settled (applied, released or parked again); none
  // when nothing was decided.
  std::optional<std::string> settled_folder_id;
};

// The outcome is the window's reconcile answer: "folder_closed" (not open, or not in place),
// "busy", "not_in_flight" (the entry is neither in flight nor parked), "retryable",
// "needs_attention", "applied" or "failed" with its sentence; an error sentence when the history
// row cannot be read or does not exist, or the journal mutex is poisoned.
std::expected<Reconciled, std::string> reconcile_journal_entry(DesktopWorkspace& workspace,
                                                               std::string_view journal_id);

}  // namespace brisvale::app
