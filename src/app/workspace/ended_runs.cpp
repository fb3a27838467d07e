#include "app/workspace/ended_runs.h"

#include <string>
#include <vector>

#include "app/names/system_clock.h"
#include "app/store/history_store.h"
#include "desktop/journal/journal.h"

namespace brisvale::app {
namespace {

// The ids among `ids` whose journal entry is applied; none when the journal cannot be read.
std::vector<std::string> applied_in_journal(DesktopWorkspace& workspace, const std::vector<std::string>& ids) {
  std::vector<std::string> applied;
  auto journal = workspace.journal.lock();
  if (!journal) return applied;
  for (const std::string& id : ids) {
    auto entry = desktop::load_operation(**journal, id);
    if (!entry) return {};
    if (*entry && (*entry)->state == desktop::OperationState::Applied) applied.push_back(id);
  }
  return applied;
}

}  // namespace

void settle_ended_runs(DesktopWorkspace& workspace) {
  const int64_t now = system_clock_now();
  (void)finish_desktop_approvals(workspace.history, now);
  auto uncompleted = uncompleted_history_entries(workspace.history);
  if (!uncompleted) return;
  // The journal keeps no time of the change; the completion reads as the time it was found.
  for (const std::string& id : applied_in_journal(workspace, *uncompleted)) {
    (void)complete_history_entry(workspace.history, id, now);
  }
}

}  // namespace brisvale::app
