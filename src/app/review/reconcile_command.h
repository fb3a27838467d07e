// The window's reconcile command: a reconciliation of the change, then, once it settled the
// change, the pruning of the folder's pending decisions whose photo has left the folder, as at
// start-up (the review would otherwise still offer a photo that has already moved).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/apply/run/undo_result.h"
#include "app/workspace/workspace.h"

namespace brisvale::app {

// The answer of reconcile_journal_entry (apply/reconcile.h). The pruning runs under the
// workspace lock, like the rescans it waits for; its failure leaves the decisions to the next
// start or rescan.
std::expected<ActionOutcome, std::string> reconcile_history_entry(DesktopWorkspace& workspace,
                                                                  std::string_view journal_id);

}  // namespace brisvale::app
