/*
 * Writes a reviewed batch to the history database before applying it, so that a repeated request
 * is recognised by its batch id. record_approval first catches up on finish marks that earlier
 * calls could not write, then copies the session, compares it with the batch, stores the approval
 * rows in one transaction and passes copy and payload to the engine. While a batch not yet
 * finished runs, its key stands in applying_batches; afterwards the approval gets its finished_at.
 * The locks taken here are released before the engine starts.
 */
#include "app/apply/approval.h"

#include <chrono>
#include <thread>

#include "app/apply/recovery/leftover_sweep.h"
#include "app/apply/run/apply_engine.h"
#include "app/apply/run/unwritten_release.h"
#include "app/names/approval_payload.h"
#include "app/names/system_clock.h"
#include "app/store/history_store.h"
#include "app/store/statements.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

enum class Recording { New, Replay, Conflict };

// A copy taken under the sessions lock, so the comparison and the engine see the same decisions
// even if the session changes meanwhile.
struct SessionSnapshot {
  uint64_t revision = 0;
  DecisionMap decisions;
};

std::expected<SessionSnapshot, ApprovalError> snapshot_session(DesktopWorkspace& workspace, std::string_view source) {
  auto sessions = workspace.sessions.lock();
  if (!sessions) return std::unexpected(ApprovalError::SessionsUnavailable);
  const auto found = (*sessions)->find(std::string(source));
  if (found == (*sessions)->end()) return std::unexpected(ApprovalError::NotRecorded);
  return SessionSnapshot{found->second.revision, found->second.decisions};
}

ApprovalError approval_error_from_history_read(HistoryStoreError error) {
  return error == HistoryStoreError::Unavailable ? ApprovalError::HistoryUnavailable : ApprovalError::HistoryNotRead;
}

// Revision and decisions must both match. A decision is looked up by image id, and a missing one
// counts as changed; a batch without operations passes on its revision alone.
bool review_unchanged(const SessionSnapshot& snapshot, const pairing::ApplyBatch& batch) {
  if (snapshot.revision != batch.expected_session_revision) return false;
  for (const pairing::PlannedOperation& operation : batch.operations) {
    const auto found = snapshot.decisions.find(operation.decision.image.id);
    if (found == snapshot.decisions.end() || found->second != operation.decision) return false;
  }
  return true;
}

platform::SqliteResult<bool> row_exists(platform::Database& db, std::string_view sql, const std::string& a,
                                        const std::optional<std::string>& b = std::nullopt) {
  auto statement = BRISVALE_TRY(db.prepare(sql));
  if (b) return first_row(statement, a, *b);
  return first_row(statement, a);
}

// Inside one immediate transaction: recognises a replay or a conflict, or writes every row.
platform::SqliteResult<Recording> record_rows(platform::Database& db, const std::string& source,
                                              const std::string& origin, const pairing::ApplyBatch& batch,
                                              const ApprovalPayload& payload, int64_t created_at) {
  // An immediate transaction takes SQLite's write lock at once, so no other writer gets in between
  // the checks and the inserts. Replay and Conflict return before the first insert, so leaving
  // them uncommitted loses nothing.
  auto transaction = BRISVALE_TRY(db.begin_immediate());
  {
    // This has to come before the operation checks: a replayed batch would find its own rows in
    // approval_ops_v2 and be taken for a conflict.
    auto stored = BRISVALE_TRY(db.prepare("SELECT payload FROM approvals_v2 WHERE source_id=?1 AND batch_id=?2"));
    if (BRISVALE_TRY(first_row(stored, source, batch.id))) {
      return BRISVALE_TRY(stored.read_text(0)) == payload.batch_json ? Recording::Replay : Recording::Conflict;
    }
  }
  for (const OperationPayload& operation : payload.operations) {
    // An operation id belongs to one batch per source. The history lookup also catches ids that
    // have a change on record but no approval row.
    if (BRISVALE_TRY(row_exists(db, "SELECT 1 FROM approval_ops_v2 WHERE source_id=?1 AND operation_id=?2", source,
                                operation.operation_id)) ||
        BRISVALE_TRY(row_exists(db, "SELECT 1 FROM history_v1 WHERE journal_id=?1",
                                journal_id_of(source, operation.operation_id)))) {
      return Recording::Conflict;
    }
  }
  BRISVALE_TRY(run_statement(db,
                             "INSERT INTO approvals_v2(source_id,batch_id,payload,origin,created_at) "
                             "VALUES(?1,?2,?3,?4,?5)",
                             source, batch.id, payload.batch_json, origin, created_at));
  for (const OperationPayload& operation : payload.operations) {
    BRISVALE_TRY(run_statement(db,
                               "INSERT INTO approval_ops_v2(source_id,operation_id,batch_id,payload) "
                               "VALUES(?1,?2,?3,?4)",
                               source, operation.operation_id, batch.id, operation.json));
  }
  BRISVALE_TRY(transaction.commit());
  return Recording::New;
}

std::expected<Recording, ApprovalError> record_approval_rows(DesktopWorkspace& workspace, const std::string& source,
                                                            const std::string& origin,
                                                            const pairing::ApplyBatch& batch,
                                                            const ApprovalPayload& payload) {
  const int64_t created_at = system_clock_now();
  auto history = lock_history(workspace.history);
  if (!history) return std::unexpected(ApprovalError::HistoryUnavailable);
  auto recorded = record_rows(**history, source, origin, batch, payload, created_at);
  if (!recorded) return std::unexpected(ApprovalError::HistoryNotWritten);
  return *recorded;
}

// Sets finished_at; a failed write is remembered so that the source's next approval retries it.
void finish_or_remember(DesktopWorkspace& workspace, const std::string& source, const std::string& batch_id) {
  if (finish_approval(workspace.history, source, batch_id, system_clock_now())) return;
  if (auto unfinished = workspace.unfinished_approvals.lock()) (*unfinished)->emplace(source, batch_id);
}

void retry_unfinished(DesktopWorkspace& workspace, const std::string& source) {
  // Held while finish_approval works on the history, so this lock comes before the history lock;
  // code that holds the history must not wait for this one.
  auto unfinished = workspace.unfinished_approvals.lock();
  if (!unfinished) return;
  auto& keys = **unfinished;
  // The pairs sort by source, then batch id, and an empty batch id sorts first. With (a,2), (b,1),
  // (b,7), (c,1), a call for b starts at (b,1) and stops at (c,1).
  for (auto it = keys.lower_bound({source, std::string()}); it != keys.end() && it->first == source;) {
    if (finish_approval(workspace.history, it->first, it->second, system_clock_now())) {
      it = keys.erase(it);
    } else {
      ++it;
    }
  }
}

// Keeps a key in applying_batches for the length of a scope, also when the run throws. Copying is
// deleted because a copy's destructor would erase the key while the run goes on.
class ApplyingBatchEntry {
 public:
  ApplyingBatchEntry(DesktopWorkspace& workspace, std::string key) : workspace_(workspace), key_(std::move(key)) {
    if (auto applying = workspace_.applying_batches.lock()) (*applying)->insert(key_);
  }
  ApplyingBatchEntry(const ApplyingBatchEntry&) = delete;
  ApplyingBatchEntry& operator=(const ApplyingBatchEntry&) = delete;
  ~ApplyingBatchEntry() {
    if (auto applying = workspace_.applying_batches.lock()) (*applying)->erase(key_);
  }

 private:
  DesktopWorkspace& workspace_;
  std::string key_;
};

}  // namespace

std::expected<std::vector<ApplyOutcome>, ApprovalError> record_approval(DesktopWorkspace& workspace,
                                                                        std::string_view source_view,
                                                                        std::string_view origin_view,
                                                                        const pairing::ApplyBatch& batch) {
  const std::string source(source_view);
  const std::string origin(origin_view);
  // Comes before read_approval below, so that a batch whose finish mark is written now is already
  // seen as finished by its own replay.
  retry_unfinished(workspace, source);
  write_unwritten_releases(workspace);

  auto snapshot = BRISVALE_TRY(snapshot_session(workspace, source));
  auto payload = encode_approval_payload(batch);
  if (!payload) return std::unexpected(ApprovalError::HistoryNotWritten);
  const auto existing =
      BRISVALE_TRY_MAP(read_approval(workspace.history, source, batch.id), approval_error_from_history_read);
  const bool approval_finished = existing && existing->finished_at.has_value();
  // A stored approval skips this check, because the session may have moved on since it was
  // recorded; the engine still gets the current decisions to compare.
  if (!existing && !review_unchanged(snapshot, batch)) return std::unexpected(ApprovalError::ReviewChanged);

  const Recording recording = BRISVALE_TRY(record_approval_rows(workspace, source, origin, batch, *payload));
  if (recording == Recording::Conflict) return idempotency_conflict_outcomes(batch.operations);

  ApplyContext context{std::move(payload->operations), std::move(snapshot.decisions), approval_finished, {}, {}};
  // The run first sweeps what earlier changes of the folder left, now that its drive may answer.
  if (approval_finished) {
    // The context tells the engine that the approval had finished; neither the applying key nor a
    // new finished_at is set.
    return apply_approved_batch(workspace, source, batch.id, origin, batch.operations, context,
                                sweep_change_leftovers);
  }
  std::vector<ApplyOutcome> outcomes;
  {
    ApplyingBatchEntry applying(workspace, applying_batch_key(source, batch.id));
    outcomes =
        apply_approved_batch(workspace, source, batch.id, origin, batch.operations, context, sweep_change_leftovers);
  }
  finish_or_remember(workspace, source, batch.id);
  return outcomes;
}

// Source a and batch 7 give a:7. Code that looks a batch up in applying_batches has to build the
// key the same way.
std::string applying_batch_key(std::string_view source, std::string_view batch_id) {
  std::string key(source);
  key += ':';
  key += batch_id;
  return key;
}

// The lock is tried before the deadline is checked, so there is at least one attempt, then one
// about every 5 ms for two seconds. A poisoned lock ends the wait at once; the caller gets nullopt
// in both cases and cannot tell them apart.
std::optional<WorkspaceLockGuard> lock_workspace_within(DesktopWorkspace& workspace) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto guard = workspace.workspace_lock.try_lock();
    if (guard) return std::move(*guard);
    if (guard.error() == platform::LockRefusal::Poisoned) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void retry_unfinished_approvals(DesktopWorkspace& workspace, std::string_view source) {
  retry_unfinished(workspace, std::string(source));
}

}  // namespace brisvale::app
