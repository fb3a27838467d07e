/*
 * Turns a folder's pending decisions into one batch and submits it for approval. The confirmation
 * takes the workspace lock, checks the review, plans the operations under the sessions lock,
 * releases that lock and then records the batch. A failed step returns at once, so nothing reaches
 * record_approval unless the earlier checks passed. Errors from that last call are translated into
 * the session commands' own kinds.
 */
#include <string>
#include <utility>
#include <vector>

#include "app/apply/approval.h"
#include "app/names/system_clock.h"
#include "app/records/review_session.h"
#include "app/review/session_commands.h"
#include "pairing/protocol/timestamp.h"
#include "platform/random.h"
#include "platform/try.h"

namespace brisvale::app {

SessionCommandError session_command_error_from_approval(ApprovalError error) {
  switch (error) {
    case ApprovalError::ReviewChanged:
      return SessionCommandError::of(SessionCommandErrorKind::ReviewChanged);
    case ApprovalError::NotRecorded:
      return SessionCommandError::of(SessionCommandErrorKind::FolderNotOpen);
    // Uses the same workspace mapping as the failed locks in the confirmation below.
    case ApprovalError::SessionsUnavailable:
      return session_command_error_from_workspace(WorkspaceError::Unavailable);
    case ApprovalError::HistoryUnavailable:
      return SessionCommandError::of_history(HistoryStoreError::Unavailable);
    case ApprovalError::HistoryNotRead:
      return SessionCommandError::of_history(HistoryStoreError::NotRead);
    case ApprovalError::HistoryNotWritten:
      // Leaves the switch for the shared return, which also gives a result for a value that
      // matches no enumerator. Without a default label, compilers can warn when a new enumerator
      // is not handled.
      break;
  }
  return SessionCommandError::of_history(HistoryStoreError::NotWritten);
}

SessionCommandResult<std::vector<ApplyOutcome>> confirm_pending_changes(DesktopWorkspace& workspace,
                                                                        std::string_view folder_id,
                                                                        uint64_t expected_revision) {
  // Held across the whole apply, so confirmations, grants, rescans and the phone's changes wait.
  auto held = BRISVALE_TRY_MAP(lock_workspace(workspace.workspace_lock), session_command_error_from_workspace);
  // Nothing is approved for photos that are not there to be checked.
  BRISVALE_TRY(check_review_in_place(workspace, folder_id));
  const std::string id(folder_id);
  // Declared outside the block so that the plan outlives the sessions lock.
  std::vector<pairing::PlannedOperation> operations;
  {
    auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), session_command_error_from_workspace);
    const auto found = sessions->find(id);
    if (found == sessions->end()) return std::unexpected(SessionCommandError::of(SessionCommandErrorKind::FolderNotOpen));
    // The caller confirms one particular revision: if it expects 4 and the session has reached 5,
    // planning stops here instead of approving decisions made since.
    if (found->second.revision != expected_revision) {
      return std::unexpected(SessionCommandError::of(SessionCommandErrorKind::ReviewChanged));
    }
    operations = plan_desktop_operations(found->second);
  }
  // record_approval takes the sessions mutex itself, so it is released above.
  if (operations.empty()) return std::unexpected(SessionCommandError::of(SessionCommandErrorKind::NothingToApply));

  pairing::ApplyBatch batch;
  batch.id = "desktop-batch-" + platform::uuid_v4();
  batch.session_id = review_session_id(id);
  batch.source = pairing::SourceRef{pairing::SourceKind::Computer, id};
  // The sessions lock is no longer held, so the batch carries the revision its operations were
  // planned from.
  batch.expected_session_revision = expected_revision;
  batch.confirmed_at = pairing::format_rfc3339_utc(system_clock_now());  // read after the batch id is drawn
  batch.operations = std::move(operations);
  return BRISVALE_TRY_MAP(record_approval(workspace, id, "desktop", batch), session_command_error_from_approval);
}

}  // namespace brisvale::app
