/*
 * Reconciles one history entry, then prunes the decisions of the folder it settled.
 */
#include "app/review/reconcile_command.h"

#include "app/apply/recovery/reconcile.h"
#include "app/review/session_loading.h"
#include "app/workspace/workspace_error.h"

namespace brisvale::app {

std::expected<ActionOutcome, std::string> reconcile_history_entry(DesktopWorkspace& workspace,
                                                                  std::string_view journal_id) {
  auto reconciled = reconcile_journal_entry(workspace, journal_id);
  if (!reconciled) return std::unexpected(std::move(reconciled.error()));
  if (reconciled->settled_folder_id) {
    // The lock is taken only once the reconciliation has returned; when it cannot be had, the
    // pruning is skipped and the outcome is still answered.
    if (auto held = lock_workspace(workspace.workspace_lock)) {
      (void)prune_stale_decisions(workspace, *reconciled->settled_folder_id, PruneScope::Every);
    }
  }
  return std::move(reconciled->outcome);
}

}  // namespace brisvale::app
