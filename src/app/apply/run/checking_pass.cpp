// The checking pass of the apply engine: nothing here touches a photo.
#include <optional>

#include "app/apply/run/apply_engine.h"
#include "app/apply/run/batch_run.h"
#include "app/apply/run/result_helpers.h"
#include "app/names/destinations.h"
#include "app/names/name_checks.h"
#include "app/names/system_clock.h"
#include "app/store/history_store.h"
#include "app/store/statements.h"
#include "app/workspace/open_folders.h"
#include "desktop/browser/reviewed_revision.h"
#include "desktop/hash/fingerprint.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using desktop::OperationState;
using pairing::DecisionAction;

// The defaults are the answer for a photo that cannot be found: filename "photo" for the messages
// and no path. Callers must test relative before using it.
struct Located {
  std::string filename = "photo";
  std::optional<std::filesystem::path> relative;
};

Located locate_image(BatchRun& run, const pairing::PendingDecision& decision) {
  Located located;
  // The browser lock lasts until this function returns, so it is not held during the hashing that
  // follows in check_operation.
  auto browser = run.workspace.browser.lock();
  if (!browser) return located;
  located.relative = desktop::item_relative_path(**browser, run.source, decision.image.id);
  if (located.relative) located.filename = display_file_name(*located.relative);
  return located;
}

bool binding_matches(BatchRun& run, size_t index) {
  // Payloads are matched to operations by position, so op_payloads must be in the same order as
  // run.operations. An operation without a payload does not match.
  if (index >= run.context.op_payloads.size()) return false;
  const OperationPayload& payload = run.context.op_payloads[index];
  auto binding = find_approval_binding(run.workspace.history, std::string(run.source), payload.operation_id);
  // The id must be bound to this very batch and to the same payload text, byte for byte. A failed
  // read or an absent binding also counts as no match, so the operation is refused before the
  // journal is consulted.
  return binding && *binding && (*binding)->batch_id == run.batch_id && (*binding)->payload == payload.json;
}

constexpr std::string_view kJournalUnreadable = "The desktop could not read its operation journal.";

ApplyOutcome failed(const pairing::PlannedOperation& operation, std::string_view filename, std::string_view code,
                    bool retryable, std::string_view message) {
  return failed_outcome(operation.id, filename, code, retryable, message);
}

// An earlier change of the photo is unsettled: this one changes nothing and can run once that one
// is settled.
ApplyOutcome held_outcome(const pairing::PlannedOperation& operation, std::string_view filename) {
  // Not retryable, because a repeat would meet the same unsettled change until it has been
  // reconciled.
  return failed(operation, filename, "unavailable", false, kHeldPhotoSentence);
}

// What an operation whose journal entry is already applied reports: applied by an earlier run of
// this batch, or a reused id.
ApplyOutcome already_applied_outcome(BatchRun& run, const pairing::PlannedOperation& operation,
                                     const std::string& journal_id, const std::string& filename,
                                     const desktop::JournalEntry& entry) {
  constexpr std::string_view kRecordMissing =
      "This change was applied, but its completion record is missing. Check the history on the desktop.";
  auto row = find_history_entry(run.workspace.history, journal_id);
  if (!row || !*row) return failed(operation, filename, "unknown", false, kRecordMissing);
  // The batch is compared before the completion time, so an id reused from another batch is a
  // conflict even when that row was never completed.
  if ((*row)->batch_id != run.batch_id) {
    return failed(operation, filename, "idempotency_conflict", false,
                  "This operation ID was already used in a different batch.");
  }
  if (!(*row)->completed_at) return failed(operation, filename, "unknown", false, kRecordMissing);
  // The time is the one stored when the change completed, not the present one, and the digest is
  // the same undo token finish_recorded hands out. A phone that asks twice can therefore still
  // undo.
  return AppliedOutcome{operation.id, filename, entry.digest, *(*row)->completed_at, true};
}

bool insert_history_row(BatchRun& run, const pairing::PlannedOperation& operation, const std::string& journal_id,
                        const std::string& filename, const std::optional<std::string>& destination) {
  // The guard must live until the statement has run, as it is what gives access to the history
  // database.
  auto history = lock_history(run.workspace.history);
  if (!history) return false;
  const std::string kind = operation.decision.action == DecisionAction::Delete ? "trash" : "move";
  // OR IGNORE keeps a row that an earlier run already wrote and still counts as success, so a
  // repeated operation does not fail here. The completion time starts as null and is filled in by
  // complete_history_entry once the change has run.
  return run_statement(**history,
                       "INSERT OR IGNORE INTO history_v1(journal_id,operation_id,root,filename,kind,destination,"
                       "batch_id,origin,created_at,completed_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                       journal_id, operation.id, folder_path_text(run.folder.path), filename, kind,
                       destination, run.batch_id, run.origin, system_clock_now(), platform::Null{})
      .has_value();
}

// The operation's outcome when it stops in the checking pass, or none when it was prepared.
std::optional<ApplyOutcome> check_operation(BatchRun& run, size_t index) {
  // The order of the checks matters. Refusals that need only stored state come first, then the
  // hashing of the photo, and the journal and history are written last, so an operation stopped by
  // a check leaves no new record.
  const pairing::PlannedOperation& operation = run.operations[index];
  const pairing::PendingDecision& decision = operation.decision;
  const std::string journal_id = journal_id_of(run.source, operation.id);
  const Located located = locate_image(run, decision);
  const std::string& filename = located.filename;

  // An id the journal cannot hold can never run: refused for good, before anything is written.
  if (journal_id.size() > desktop::kMaxJournalIdBytes) {
    return failed(operation, filename, "unsupported", false, "This photo cannot be changed safely. Nothing was changed.");
  }
  // This stands before the journal lookup, so an id sent again with a different payload is not
  // answered with the result of the earlier change.
  if (!binding_matches(run, index)) {
    return failed(operation, filename, "idempotency_conflict", false,
                  "This operation ID was already used for a different change.");
  }

  std::optional<desktop::JournalEntry> existing;
  {
    // The mutex is held for the lookup only; the block ends before the history is read and before
    // the photo is hashed, which can take long for a large file.
    auto journal = run.workspace.journal.lock();
    if (!journal) return failed(operation, filename, "unavailable", true, kJournalUnreadable);
    auto loaded = desktop::load_operation(**journal, journal_id);
    if (!loaded) return failed(operation, filename, "unavailable", true, kJournalUnreadable);
    existing = std::move(*loaded);
  }
  if (existing) {
    switch (existing->state) {
      case OperationState::InFlight:
      case OperationState::NeedsAttention:
        return held_outcome(operation, filename);
      case OperationState::Applied:
        return already_applied_outcome(run, operation, journal_id, filename, *existing);
      // An entry that was recorded or approved but not claimed goes through every check below
      // again, since the photo or the choice may have changed since then.
      case OperationState::Pending:
      case OperationState::Approved:
        break;
    }
  }

  // Placed after the journal switch, so repeating a finished approval still reports its applied
  // changes as already applied. Only changes that did not run are refused here.
  if (run.context.approval_finished) {
    return failed(operation, filename, "unavailable", false,
                  "This approval already finished without applying this change. Review it again to try once "
                  "more. Nothing was changed.");
  }
  const auto snapshot = run.context.decisions.find(decision.image.id);
  // The whole decision is compared, not just its action, and a choice that is gone from the
  // desktop counts as changed.
  if (snapshot == run.context.decisions.end() || snapshot->second != decision) {
    return failed(operation, filename, "modified", false,
                  "This choice changed on the desktop after it was approved. Nothing was changed.");
  }
  // A photo has one change at a time: while an earlier change of it is unsettled, Reconcile in the
  // History settles that one first, from what it made, and this one waits.
  if (!run.held) return failed(operation, filename, "unavailable", true, kJournalUnreadable);
  if (!located.relative) {
    // An unsettled move may be the very reason the photo is not found, so the held answer goes
    // before "missing". There is no file to hash, hence the null fingerprint.
    if (run.held->holds(decision.image.id, nullptr)) return held_outcome(operation, filename);
    return failed(operation, "photo", "missing", false, "The photo is no longer in the open folder.");
  }
  auto fingerprint = desktop::hash_file_stable(run.folder, *located.relative);
  // This is asked before the hash error is looked at: when hashing failed the id alone is checked,
  // and a held photo is reported as held rather than as unreadable.
  if (run.held->holds(decision.image.id, fingerprint ? &*fingerprint : nullptr)) {
    return held_outcome(operation, filename);
  }
  if (!fingerprint) {
    return change_failure_result(run.folder, operation.id, filename,
                                 desktop::operation_error_from_fs(fingerprint.error()));
  }
  const auto revision = desktop::reviewed_revision(run.folder, *located.relative, *fingerprint);
  // A revision that cannot be computed is treated like one that differs, so the change goes on
  // only when the photo is shown to be the one reviewed.
  if (!revision || *revision != decision.expected_image_revision) {
    return failed(operation, filename, "modified", false, "The photo changed after it was reviewed.");
  }
  std::optional<DestinationFolder> destination;
  // Resolved whenever the decision names a destination, whatever its action, so an unknown folder
  // id stops the operation before an intent is planned. The plan then uses the name found on the
  // desktop.
  if (decision.destination) {
    destination = resolve_destination_folder(run.folder, decision.destination->id);
    if (!destination) {
      return failed(operation, filename, "unsupported", false, "That destination folder does not exist on the desktop.");
    }
  }

  desktop::OperationResult<desktop::OperationIntent> intent;
  if (decision.action == DecisionAction::Skip) {
    // The text reaches the phone as it stands, under the code "unsupported", through
    // operation_error_result below.
    intent = std::unexpected(desktop::OperationError::invalid_operation("skipped photos are not applied"));
  } else if (decision.action == DecisionAction::Delete) {
    intent = desktop::plan_trash(*fingerprint);
  } else if (!destination) {
    return failed(operation, filename, "unsupported", false, "There is nothing to change for this photo.");
  } else {
    intent = desktop::plan_organise(*fingerprint, destination->name);
  }
  if (!intent) return operation_error_result(operation.id, filename, intent.error());

  desktop::OperationResult<desktop::JournalEntry> recorded;
  {
    // The journal was free for others during the hashing and is locked again just for this write.
    auto journal = run.workspace.journal.lock();
    if (!journal) return workspace_unavailable_result(operation.id, filename);
    recorded = record_planned_intent(run.folder, **journal, journal_id, *intent);
  }
  if (!recorded) return operation_error_result(operation.id, filename, recorded.error());

  const std::optional<std::string> destination_name =
      destination ? std::optional<std::string>(destination->name) : std::nullopt;
  // Without a history row the operation must not run, because finish_recorded completes that row
  // after the change. It stays out of run.prepared, so this run neither approves nor applies it,
  // and a later run can take up the recorded intent.
  if (!insert_history_row(run, operation, journal_id, filename, destination_name)) {
    return failed(operation, filename, "unavailable", true,
                  "The desktop could not record this change. Nothing was changed.");
  }
  // The index ties the entry back to its operation and outcome slot. The slot stays empty for now
  // and is filled by approve_prepared on failure or by the applying pass.
  run.prepared.push_back(PreparedOperation{journal_id, index, std::move(*recorded)});
  return std::nullopt;
}

}  // namespace

desktop::OperationResult<desktop::JournalEntry> record_planned_intent(const desktop::AuthorizedFolder& folder,
                                                                      platform::Database& journal,
                                                                      std::string_view journal_id,
                                                                      const desktop::OperationIntent& intent) {
  // Validation comes before encoding, so an invalid intent returns its error and is not written to
  // the journal. The caller must hold the journal mutex, since only the open database is passed
  // in.
  BRISVALE_TRY(desktop::validate_operation(intent));
  const std::string text = desktop::encode_intent(intent, folder);
  return BRISVALE_TRY_MAP(desktop::record_intent(journal, journal_id, text), desktop::operation_error_from_journal);
}

void run_checking_pass(BatchRun& run) {
  // Read before the loop because check_operation consults it for each photo. A failed read is kept
  // as the error and makes the operations that get that far fail as retryable.
  run.held = read_held_photos(run.workspace, run.source, run.folder);
  for (size_t i = 0; i < run.operations.size(); ++i) {
    // The caller must have sized run.outcomes to match run.operations. One operation that stops
    // does not keep the next ones from being checked.
    if (auto outcome = check_operation(run, i)) run.outcomes[i] = std::move(*outcome);
  }
}

void approve_prepared(BatchRun& run) {
  if (run.prepared.empty()) return;
  std::vector<desktop::ApprovalKey> keys;
  keys.reserve(run.prepared.size());
  for (const PreparedOperation& prepared : run.prepared) keys.push_back(desktop::approval_key(prepared.entry));
  bool approved = false;
  {
    auto journal = run.workspace.journal.lock();
    // All keys go into one call, so the batch is approved as a whole or not at all. A journal that
    // cannot be locked leaves approved false and takes the same path as a failed transaction.
    approved = journal && desktop::approve_batch(**journal, keys).has_value();
  }
  if (approved) return;
  for (const PreparedOperation& prepared : run.prepared) {
    // Only prepared operations are overwritten. If operation 1 of 0 to 2 stopped in the checking
    // pass, prepared holds indexes 0 and 2, and slot 1 keeps its own reason.
    run.outcomes[prepared.index] = failed_outcome(run.operations[prepared.index].id, "photo", "unavailable", true,
                                                  "The desktop could not approve this batch. Nothing was changed.");
  }
  // Emptying the list is what keeps the applying pass from claiming these operations and replacing
  // the outcomes just written.
  run.prepared.clear();
}

}  // namespace brisvale::app
