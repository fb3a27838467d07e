// Approval recording: the single entry into the apply machinery. An approved batch is written
// once and for all into history.sqlite3 (one row for the batch, one per planned operation) before
// any file is touched, then applied, then marked finished.
//
// The approval rows make every later attempt idempotent: the same batch sent again byte for byte
// is a replay that only re-runs what is still open; a batch or operation id reused for other
// content is a conflict that runs nothing. Both callers (the desktop's confirmation, the phone's
// apply request) hold the workspace lock for the whole call; the phone takes it only through
// `lock_workspace_within`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/apply/run/apply_outcome.h"
#include "app/workspace/workspace.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

// Why an approval was not recorded; nothing was recorded in any case. Every refusal but
// ReviewChanged means the approval was not taken; each names its own cause, so that a closed
// folder is never reported for a History that could not be written.
enum class ApprovalError : uint8_t {
  ReviewChanged,        // the session revision or a pending decision differs
  NotRecorded,          // the folder has no review session: it is not open
  SessionsUnavailable,  // the sessions mutex is poisoned
  HistoryUnavailable,   // the history mutex is poisoned
  HistoryNotRead,       // the stored approval could not be read
  HistoryNotWritten,    // the approval could not be written (or encoded for writing)
};

// One outcome per planned operation, in request order; an idempotency conflict gives one
// "idempotency_conflict" failure per operation, not an error.
std::expected<std::vector<ApplyOutcome>, ApprovalError> record_approval(DesktopWorkspace& workspace,
                                                                        std::string_view source,
                                                                        std::string_view origin,
                                                                        const pairing::ApplyBatch& batch);

// The key of a batch in the workspace's set of batches being applied: the source, ":" and the
// batch id.
std::string applying_batch_key(std::string_view source, std::string_view batch_id);

using WorkspaceLockGuard = platform::Poisonable<WorkspaceLockToken>::Guard;

// The workspace lock, tried every 5 ms for at most 2 s; none when it stayed held or is poisoned
// (a poisoned lock is released again at once).
std::optional<WorkspaceLockGuard> lock_workspace_within(DesktopWorkspace& workspace);

// Writes again the finish of every approval of the source whose apply run ended but whose finish
// could not be written; what still fails stays remembered for the next try. The caller holds the
// workspace lock.
void retry_unfinished_approvals(DesktopWorkspace& workspace, std::string_view source);

}  // namespace brisvale::app
