/*
 * Runs one approved batch from the folder lookup to its answers. A folder that is closed or not in
 * its place ends it early, with one failure for each operation; otherwise a BatchRun carries the
 * shared state through the checking pass, the approval, the applying pass and the removal of
 * applied decisions. That order must stay, as each step works on what the one before it left in
 * the run.
 */
#include "app/apply/run/apply_engine.h"

#include <optional>

#include "app/apply/run/batch_run.h"
#include "app/apply/run/result_helpers.h"
#include "app/store/folder_memory_store.h"
#include "app/workspace/folder_presence.h"
#include "app/workspace/open_folders.h"

namespace brisvale::app {
namespace {

// The applied photos leave the review session: in memory first, then in the folder memory,
// whose failure leaves the memory change in place.
void remove_applied_decisions(BatchRun& run) {
  // A batch that applied nothing leaves the revision as it is and writes nothing.
  if (run.applied_image_ids.empty()) return;
  auto sessions = run.workspace.sessions.lock();
  if (!sessions) return;
  const auto found = (*sessions)->find(std::string(run.source));
  if (found == (*sessions)->end()) return;
  ReviewSession& session = found->second;
  for (const std::string& image_id : run.applied_image_ids) session.decisions.erase(image_id);
  // One step for the whole batch, however many photos left; the stored change carries the same
  // number.
  session.revision += 1;
  ReviewSessionWrite change;
  change.folder_id = std::string(run.source);
  change.revision = session.revision;
  change.removals = run.applied_image_ids;
  (void)save_review_session(run.workspace.folder_memory, change);
}

}  // namespace

std::string journal_id_of(std::string_view source, std::string_view operation_id) {
  std::string id(source);
  id += ':';
  id += operation_id;
  return id;
}

std::vector<ApplyOutcome> apply_approved_batch(DesktopWorkspace& workspace, std::string_view source,
                                               std::string_view batch_id, std::string_view origin,
                                               std::span<const pairing::PlannedOperation> operations,
                                               const ApplyContext& context, LeftoverSweep sweep) {
  auto folder = find_open_folder(workspace, source);
  if (!folder) {
    std::vector<ApplyOutcome> closed;
    closed.reserve(operations.size());
    for (const pairing::PlannedOperation& operation : operations) {
      closed.push_back(failed_outcome(operation.id, "photo", "unavailable", true,
                                      "This folder is no longer open on the desktop."));
    }
    return closed;
  }
  // A folder whose drive went away, or whose place another drive took: nothing of the batch can be
  // checked, and nothing is written.
  if (const FolderPresence presence = presence_of(workspace, std::string(source), *folder);
      presence != FolderPresence::InPlace) {
    std::vector<ApplyOutcome> unavailable;
    unavailable.reserve(operations.size());
    for (const pairing::PlannedOperation& operation : operations) {
      unavailable.push_back(folder_unavailable_result(operation.id, "photo", presence));
    }
    return unavailable;
  }
  // The folder is moved into the run here, so `folder` must not be read below this line.
  BatchRun run{workspace, source, batch_id, origin, operations, context, std::move(*folder),
               desktop::open_trash_folders(workspace.user_trash_dir, workspace.trash_dir), sweep, {}, {}, {}, {}};
  // One empty slot for each operation; the loop at the end reads them by the same index, which
  // keeps the answers in request order.
  run.outcomes.resize(operations.size());

  run_checking_pass(run);
  approve_prepared(run);
  run_applying_pass(run);
  remove_applied_decisions(run);

  std::vector<ApplyOutcome> outcomes;
  outcomes.reserve(operations.size());
  for (size_t i = 0; i < operations.size(); ++i) {
    // A slot that was left empty still gets an answer, so the caller can match outcomes to
    // operations one to one.
    if (run.outcomes[i]) {
      outcomes.push_back(std::move(*run.outcomes[i]));
    } else {
      outcomes.push_back(failed_outcome(operations[i].id, "photo", "unknown", false, "This change was not processed."));
    }
  }
  return outcomes;
}

}  // namespace brisvale::app
