#include "app/workspace/ended_runs.h"

#include <string>
#include <vector>

#include "app/names/system_clock.h"
#include "app/store/history_store.h"
#include "desktop/journal/journal.h"

namespace brisvale::app {
namespace {

using desktop::OperationState;

// What the journal says of each unsettled row: the ones now applied, and the ones whose change no
// run will ever take up again (nothing ran it, or a release wrote why not, and its batch is never
// applied again). Both empty when the journal cannot be read.
struct JournalVerdicts {
  std::vector<std::string> applied;
  std::vector<std::string> final;
};

JournalVerdicts read_verdicts(DesktopWorkspace& workspace, const std::vector<UnsettledRow>& rows) {
  JournalVerdicts verdicts;
  auto journal = workspace.journal.lock();
  if (!journal) return verdicts;
  for (const UnsettledRow& row : rows) {
    auto entry = desktop::load_operation(**journal, row.journal_id);
    if (!entry) return {};
    if (*entry && (*entry)->state == OperationState::Applied) {
      verdicts.applied.push_back(row.journal_id);
      continue;
    }
    // An interrupted or parked change can still be reconciled, and an open approval's batch can
    // still come again: those rows stay for the next opening.
    const bool untouched =
        !*entry || (*entry)->state == OperationState::Pending || (*entry)->state == OperationState::Approved;
    if (untouched && row.approval_ended) verdicts.final.push_back(row.journal_id);
  }
  return verdicts;
}

}  // namespace

void settle_ended_runs(DesktopWorkspace& workspace) {
  const int64_t now = system_clock_now();
  (void)finish_desktop_approvals(workspace.history, now);
  auto unsettled = unsettled_history_entries(workspace.history);
  if (!unsettled) return;
  const JournalVerdicts verdicts = read_verdicts(workspace, *unsettled);
  // The journal keeps no time of the change; the completion reads as the time it was found.
  for (const std::string& id : verdicts.applied) {
    (void)complete_history_entry(workspace.history, id, now);
  }
  (void)settle_history_entries(workspace.history, verdicts.final, now);
}

}  // namespace brisvale::app
