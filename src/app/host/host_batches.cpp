// The phone's batch requests: apply_batch, batch_status and undo_operation.
#include <utility>
#include <vector>

#include "app/apply/approval.h"
#include "app/apply/recovery/undo.h"
#include "app/apply/run/apply_engine.h"
#include "app/apply/run/apply_outcome.h"
#include "app/apply/run/decided_photos.h"
#include "app/apply/run/result_helpers.h"
#include "app/apply/run/unwritten_release.h"
#include "app/host/batch_status_rules.h"
#include "app/host/session_requests.h"
#include "app/names/approval_payload.h"
#include "app/records/review_session.h"
#include "app/store/history_store.h"
#include "app/workspace/open_folders.h"
#include "pairing/protocol/reply_encoders.h"
#include "pairing/protocol/timestamp.h"
#include "platform/bytes.h"

namespace brisvale::app {
namespace {

namespace reply = pairing::session_reply;
using pairing::JsonArray;
using pairing::JsonObject;
using pairing::JsonValue;
using pairing::SessionReply;

// The sentences an undo reply carries; "undone" and "already_undone" go without one.
constexpr std::string_view kUndoNotAvailable = "Undo is not available for this change.";
constexpr std::string_view kUndoFolderClosed = "The desktop folder is no longer open.";
constexpr std::string_view kUndoFailed = "Undo could not be completed. Check the desktop.";


bool batch_running(DesktopWorkspace& workspace, const std::string& key) {
  // A poisoned set counts as nothing running.
  auto applying = workspace.applying_batches.lock();
  return applying && (*applying)->contains(key);
}

// The journal entry of the id under the journal mutex, as the History reads it: a change whose
// release the journal did not take reads as released, never as in flight; none inside for no entry.
std::optional<std::optional<desktop::JournalEntry>> read_journal_entry(DesktopWorkspace& workspace,
                                                                       const std::string& journal_id) {
  auto journal = workspace.journal.lock();
  // An empty outer optional is a failure, a lock not gained or a read that failed, and the callers
  // answer Unavailable to it. An empty inner one is a valid answer they go on with.
  if (!journal) return std::nullopt;
  auto entry = desktop::load_operation(**journal, journal_id);
  if (!entry) return std::nullopt;
  if (*entry) **entry = as_released_if_kept(workspace, std::move(**entry));
  return std::move(*entry);
}

JsonValue status_entry(std::string_view operation_id, std::string_view state, std::optional<std::string> completed_at,
                       std::optional<std::string> undo_token, bool undone) {
  JsonObject object;
  object.put("operationId", operation_id);
  object.put("state", state);
  // Both keys are put even without a value, as null, so an entry has the same five keys whatever
  // its state.
  object.put("completedAt", completed_at ? JsonValue(std::move(*completed_at)) : JsonValue(nullptr));
  object.put("undoToken", undo_token ? JsonValue(std::move(*undo_token)) : JsonValue(nullptr));
  object.put("undone", JsonValue::boolean(undone));
  return JsonValue(std::move(object));
}

}  // namespace

SessionReply phone_apply_batch(DesktopWorkspace& workspace, std::string_view folder_id,
                               const pairing::ApplyBatch& batch) {
  // Taken before anything is recorded and held until the reply is built; a lock not gained leaves
  // the batch unrecorded.
  auto held = lock_workspace_within(workspace);
  if (!held) return reply::Unavailable{};
  auto outcomes = record_approval(workspace, folder_id, "phone", batch);
  if (!outcomes) {
    // Only a changed review has a reply of its own; the other approval errors become Unavailable.
    if (outcomes.error() == ApprovalError::ReviewChanged) return reply::StaleRevision{};
    return reply::Unavailable{};
  }
  JsonArray results;
  results.reserve(outcomes->size());
  for (const ApplyOutcome& outcome : *outcomes) results.push_back(outcome_to_json(outcome));
  JsonObject result;
  result.put("batchId", batch.id);
  result.put("results", std::move(results));
  JsonObject object;
  object.put("type", "batch_result");
  object.put("result", std::move(result));
  return reply::Message{JsonValue(std::move(object))};
}

// The batch the phone sends along is what the stored approval and bindings are compared with. The
// fallbacks are fixed once for the whole batch, then the facts of each operation are gathered and
// judged. A failed read of the approval, a binding, a history row, the journal or a receipt ends
// the request with Unavailable, so that it does not pass for a missing record.
SessionReply phone_batch_status(DesktopWorkspace& workspace, std::string_view folder_id,
                                const pairing::ApplyBatch& batch) {
  const std::string source(folder_id);
  const auto payload = encode_approval_payload(batch);
  if (!payload) return reply::Unavailable{};
  const auto approval = read_approval(workspace.history, source, batch.id);
  if (!approval) return reply::Unavailable{};
  const bool stored = approval->has_value();
  const bool finished = stored && (*approval)->finished_at.has_value();
  // With nothing stored the batch counts as consistent, so an id never approved goes on to the
  // later rules instead of reading as "conflict".
  const bool consistent = !stored || (*approval)->payload == payload->batch_json;
  const bool running = batch_running(workspace, applying_batch_key(source, batch.id));
  const StatusFallbacks fallbacks = status_fallbacks(running, finished);
  DecidedPhotos decided(workspace);

  JsonArray operations;
  std::vector<std::string_view> states;
  operations.reserve(batch.operations.size());
  states.reserve(batch.operations.size());
  for (size_t i = 0; i < batch.operations.size(); ++i) {
    const pairing::PlannedOperation& operation = batch.operations[i];
    const std::string journal_id = journal_id_of(source, operation.id);
    const auto binding = find_approval_binding(workspace.history, source, operation.id);
    const auto history_row = find_history_entry(workspace.history, journal_id);
    if (!binding || !history_row) return reply::Unavailable{};
    const auto entry = read_journal_entry(workspace, journal_id);
    if (!entry) return reply::Unavailable{};

    OperationFacts facts;
    facts.consistent = consistent;
    facts.approval_stored = stored;
    facts.bound = binding->has_value();
    facts.binding_same_batch = facts.bound && (*binding)->batch_id == batch.id;
    // The encoded operations are read by the request's index, so both lists must have the same
    // order and length.
    facts.binding_same_text = facts.bound && (*binding)->payload == payload->operations[i].json;
    if (*entry) {
      facts.journal_state = (*entry)->state;
      // The digest serves as the undo token; an empty one means none, which keeps an applied entry
      // from reading as "applied".
      facts.has_undo_token = !(*entry)->digest.empty();
    }
    facts.history_row = history_row->has_value();
    // The tests run left to right and the last one needs those before it: without an entry there
    // is no intent, and without a history row no root to ask about. `facts.history_row` must
    // therefore be set first.
    facts.decision_gone = *entry && change_still_to_run(**entry) && !running && facts.history_row &&
                          !decided.decided((*history_row)->root, (*entry)->intent);
    facts.history_same_batch = facts.history_row && (*history_row)->batch_id == batch.id;
    facts.history_completed = facts.history_row && (*history_row)->completed_at.has_value();
    const std::string_view state = operation_status_state(facts, fallbacks);
    states.push_back(state);

    // There is no time, token or receipt lookup unless the rules settled on "applied". This also
    // makes the dereferences further down valid, as that state needs an entry, a history row, a
    // completion time and a token.
    if (state != "applied") {
      operations.push_back(status_entry(operation.id, state, std::nullopt, std::nullopt, false));
      continue;
    }
    auto journal = workspace.journal.lock();
    if (!journal) return reply::Unavailable{};
    // The guard moves into the lookup, so `journal` is spent after this line; the next operation
    // locks afresh.
    const auto receipt = lookup_undo_receipt_locked(std::move(*journal), journal_id);
    if (!receipt) return reply::Unavailable{};
    const bool undone = receipt->has_value() && (*receipt)->operation_id == journal_id;
    operations.push_back(status_entry(operation.id, state,
                                      pairing::format_rfc3339_utc(*(*history_row)->completed_at),
                                      (*entry)->digest, undone));
  }
  JsonObject object;
  object.put("type", "batch_status");
  object.put("batchId", batch.id);
  object.put("sessionId", review_session_id(source));
  object.put("state", pairing::aggregate_batch_state(states));
  object.put("operations", std::move(operations));
  return reply::Message{JsonValue(std::move(object))};
}

// Checks the token, then the folder, then runs the undo. A journal that cannot be read answers
// Unavailable; each later outcome is a message with a status, so that the phone can tell a refusal
// from a desktop that cannot answer.
SessionReply phone_undo_operation(DesktopWorkspace& workspace, std::string_view folder_id,
                                  const pairing::body::UndoOperation& request) {
  const std::string journal_id = journal_id_of(folder_id, request.operation_id);
  const auto entry = read_journal_entry(workspace, journal_id);
  if (!entry) return reply::Unavailable{};
  const auto answer = [&](std::string_view status, std::optional<std::string_view> text) -> SessionReply {
    return reply::Message{
        build_undo_result_message(folder_id, request.operation_id, request.undo_request_id, status, text)};
  };
  // The token is the phone's proof that it saw this change applied: compared in constant time.
  if (!*entry || !platform::equal_in_constant_time((*entry)->digest, request.undo_token)) {
    // An unknown change and a wrong token get the same answer.
    return answer("unavailable", kUndoNotAvailable);
  }
  const auto folder = find_open_folder(workspace, folder_id);
  // The folder must be open and still pass the place check before the undo touches its files.
  if (!folder || !desktop::check_folder_in_place(*folder)) return answer("unavailable", kUndoFolderClosed);
  const auto undone = undo_applied_operation(workspace, *folder, request.undo_request_id, journal_id);
  if (!undone) return answer("failed", kUndoFailed);
  if (std::holds_alternative<Undone>(*undone)) return answer("undone", std::nullopt);
  // A repeated request can find the change undone already; it is told apart from a fresh undo but
  // is no error.
  if (std::holds_alternative<AlreadyUndone>(*undone)) return answer("already_undone", std::nullopt);
  return answer("unavailable", kUndoNotAvailable);
}

}  // namespace brisvale::app
