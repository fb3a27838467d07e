#include "app/apply/run/unwritten_release.h"

#include <utility>

#include "app/workspace/workspace_error.h"

namespace brisvale::app {

void keep_unwritten_release(DesktopWorkspace& workspace, const desktop::OperationClaim& claim, std::string reason) {
  if (auto kept = workspace.unwritten_releases.lock()) {
    (*kept)->insert_or_assign(claim.entry.id, UnwrittenRelease{claim, std::move(reason)});
  }
}

// The journal is taken before the kept releases, as the History's listing and a claim's settling
// take them (they read or keep a release while they hold the journal).
void write_unwritten_releases(DesktopWorkspace& workspace) {
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return;
  auto kept = workspace.unwritten_releases.lock();
  if (!kept || (*kept)->empty()) return;
  for (auto it = (*kept)->begin(); it != (*kept)->end();) {
    auto released = desktop::release_operation(**journal, it->second.claim, it->second.reason);
    if (released || released.error().kind != desktop::JournalErrorKind::Database) {
      it = (*kept)->erase(it);
    } else {
      ++it;
    }
  }
}

desktop::JournalEntry as_released_if_kept(DesktopWorkspace& workspace, desktop::JournalEntry entry) {
  if (entry.state != desktop::OperationState::InFlight) return entry;
  auto kept = workspace.unwritten_releases.lock();
  if (!kept) return entry;
  const auto found = (*kept)->find(entry.id);
  if (found == (*kept)->end()) return entry;
  entry.state = desktop::OperationState::Approved;
  entry.outcome = found->second.reason;
  return entry;
}

}  // namespace brisvale::app
