// The applying pass of the apply engine: one claimed change at a time; the journal mutex is held
// for the claim and for writing the result, not for the file work between them.
#include <optional>
#include <variant>

#include "app/apply/names/change_names.h"
#include "app/apply/run/batch_run.h"
#include "app/apply/run/claimed_change.h"
#include "app/apply/run/result_helpers.h"
#include "app/apply/run/unwritten_release.h"
#include "app/names/system_clock.h"
#include "app/store/history_store.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_outcome.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using desktop::JournalErrorKind;
using desktop::OperationError;

constexpr std::string_view kNeedsAttention = "This change needs attention on the desktop before it can be retried.";

// How the journal part of one operation ended: the change is done (now or by an earlier run),
// or the operation has its failed outcome.
struct ChangeRecorded {};
using JournalStep = std::variant<ChangeRecorded, ApplyOutcome>;

std::string display_name_of(BatchRun& run, const PreparedOperation& prepared) {
  auto row = find_history_entry(run.workspace.history, prepared.journal_id);
  return row && *row ? (*row)->filename : std::string("photo");
}

ApplyOutcome error_outcome(const pairing::PlannedOperation& operation, const std::string& filename,
                           const OperationError& error) {
  return operation_error_result(operation.id, filename, error);
}

// Writes the failure into the entry (release or park) and reports it; a release that cannot be
// written reports the write's own error, and is kept to be written again: the change made nothing.
ApplyOutcome settle_claim(DesktopWorkspace& workspace, platform::Database& journal,
                          const desktop::AuthorizedFolder& folder,
                          const desktop::OperationClaim& claim, const pairing::PlannedOperation& operation,
                          const std::string& filename, const SettlingError& failure) {
  const std::string text = desktop::display_operation_error(failure.error);
  if (failure.settlement == ClaimSettlement::Park) {
    // A park follows a move, or a state nobody can vouch for: whether or not the journal took it
    // (unwritten, the entry stays in flight for reconciliation), the change needs attention and
    // must never be reported as untouched.
    (void)desktop::park_operation(journal, claim, text);
    return error_outcome(operation, filename, failure.error);
  }
  auto released = desktop::release_operation(journal, claim, text);
  if (!released) {
    if (released.error().kind == JournalErrorKind::Database) keep_unwritten_release(workspace, claim, text);
    return error_outcome(operation, filename, desktop::operation_error_from_journal(released.error()));
  }
  return change_failure_result(folder, operation.id, filename, failure.error);
}

// The claim is taken: the entry is in flight under this run's token.
struct ChangeClaimed {
  desktop::OperationClaim claim;
};
using ClaimStep = std::variant<ChangeRecorded, ApplyOutcome, ChangeClaimed>;

constexpr std::string_view kRanUnrecorded =
    "The change ran but could not be recorded. Check the history on the desktop.";

// Under the journal mutex: busy guard (kept in `busy` for the whole change), load and claim.
ClaimStep claim_journalled(platform::Database& journal, const desktop::AuthorizedFolder& folder,
                           const PreparedOperation& prepared, const pairing::PlannedOperation& operation,
                           const std::string& filename, std::optional<desktop::BusyGuard>& busy) {
  busy = desktop::try_begin_operation(folder.path, prepared.journal_id);
  auto loaded = desktop::load_operation(journal, prepared.journal_id);
  if (!busy) {
    if (!loaded) return error_outcome(operation, filename, desktop::operation_error_from_journal(loaded.error()));
    if (*loaded) return failed_outcome(operation.id, filename, "unavailable", false, kNeedsAttention);
    return failed_outcome(operation.id, filename, "unavailable", true, "This change is already running.");
  }
  if (!loaded) return error_outcome(operation, filename, desktop::operation_error_from_journal(loaded.error()));
  if (!*loaded) {
    return error_outcome(
        operation, filename,
        desktop::operation_error_from_journal(desktop::JournalError::of(JournalErrorKind::UnknownOperation)));
  }
  if ((*loaded)->state == desktop::OperationState::Pending) {
    return error_outcome(operation, filename, OperationError::not_approved());
  }
  auto claimed = desktop::claim_operation(journal, prepared.journal_id);
  if (!claimed) return error_outcome(operation, filename, desktop::operation_error_from_journal(claimed.error()));
  if (std::holds_alternative<desktop::NotClaimable>(*claimed)) {
    return failed_outcome(operation.id, filename, "unavailable", false, kNeedsAttention);
  }
  if (const auto* applied = std::get_if<desktop::AlreadyApplied>(&*claimed)) {
    auto outcome = desktop::parse_outcome(applied->entry.outcome.value_or(""));
    if (!outcome) return error_outcome(operation, filename, outcome.error());
    return ChangeRecorded{};
  }
  return ChangeClaimed{std::get<desktop::OperationClaim>(std::move(*claimed))};
}

// Under the journal mutex again: the completion, or the release or park of a failed change.
JournalStep record_change(DesktopWorkspace& workspace, platform::Database& journal,
                          const desktop::AuthorizedFolder& folder,
                          const desktop::OperationClaim& claim, const pairing::PlannedOperation& operation,
                          const std::string& filename, const std::expected<ChangeDone, SettlingError>& done) {
  if (!done) return settle_claim(workspace, journal, folder, claim, operation, filename, done.error());
  auto completed = desktop::complete_operation(journal, claim, desktop::encode_outcome(done->record));
  if (completed) {
    forget_receipt_name(journal, claim.entry.id, done->record);
    return ChangeRecorded{};
  }
  // The file has moved but the journal does not say so: the entry stays in flight for
  // reconciliation, and nobody may retry it as if nothing had happened.
  if (done->file_moved) return failed_outcome(operation.id, filename, "unknown", false, kRanUnrecorded);
  return error_outcome(operation, filename, desktop::operation_error_from_journal(completed.error()));
}

// Each name write takes the journal mutex for its own short transaction, under the run's claim.
ChangeNameWriter name_writer(BatchRun& run, const desktop::OperationClaim& claim) {
  ChangeNameWriter writer;
  writer.names = [&run, &claim](std::span<const desktop::ChangeName> names) -> desktop::OperationResult<void> {
    auto journal = BRISVALE_TRY_MAP(lock_workspace(run.workspace.journal), operation_error_from_workspace);
    BRISVALE_TRY_MAP(desktop::record_change_names(*journal, claim, folder_path_text(run.folder.path), names),
                     desktop::operation_error_from_journal);
    return {};
  };
  writer.placeholder = [&run, &claim](const desktop::ChangeName& name,
                                      desktop::PlaceholderIdentity made) -> desktop::OperationResult<void> {
    auto journal = BRISVALE_TRY_MAP(lock_workspace(run.workspace.journal), operation_error_from_workspace);
    BRISVALE_TRY_MAP(desktop::record_reserved_placeholder(*journal, claim, name, made),
                     desktop::operation_error_from_journal);
    return {};
  };
  return writer;
}

// The file work runs without the journal mutex, so that hashing a large video keeps nobody else
// from the journal: the claim token and the busy guard keep every other worker off this one
// operation until its result is written.
JournalStep change_claimed(BatchRun& run, const desktop::OperationClaim& claim, std::optional<desktop::BusyGuard>& busy,
                           const pairing::PlannedOperation& operation, const std::string& filename) {
  auto intent = desktop::parse_intent(claim.entry.intent, run.folder);
  const std::expected<ChangeDone, SettlingError> done =
      intent ? carry_out_claimed_change(run.folder, run.trash, *intent, name_writer(run, claim),
                                       run.context.after_move, run.context.before_move)
             : std::expected<ChangeDone, SettlingError>(std::unexpect,
                                                        SettlingError{intent.error(), ClaimSettlement::Release});
  auto journal = run.workspace.journal.lock();
  if (!journal) {
    // Nothing can be written: the entry stays in flight for reconciliation.
    if (done && done->file_moved) return failed_outcome(operation.id, filename, "unknown", false, kRanUnrecorded);
    if (!done && done.error().settlement == ClaimSettlement::Park) {
      return error_outcome(operation, filename, done.error().error);
    }
    if (!done) keep_unwritten_release(run.workspace, claim, desktop::display_operation_error(done.error().error));
    return workspace_unavailable_result(operation.id, filename);
  }
  JournalStep step = record_change(run.workspace, **journal, run.folder, claim, operation, filename, done);
  busy.reset();
  return step;
}

ApplyOutcome finish_recorded(BatchRun& run, const PreparedOperation& prepared,
                             const pairing::PlannedOperation& operation, const std::string& filename) {
  const int64_t now = system_clock_now();
  if (!complete_history_entry(run.workspace.history, prepared.journal_id, now)) {
    run.applied_image_ids.push_back(operation.decision.image.id);
    return failed_outcome(operation.id, filename, "unknown", false,
                          "The change ran but its completion could not be recorded. Check the history on the desktop.");
  }
  std::optional<desktop::JournalEntry> entry;
  if (auto journal = run.workspace.journal.lock()) {
    if (auto loaded = desktop::load_operation(**journal, prepared.journal_id)) entry = std::move(*loaded);
  }
  if (!entry) {
    return failed_outcome(operation.id, filename, "unknown", false,
                          "The change ran but its record could not be read. Check the history on the desktop.");
  }
  run.applied_image_ids.push_back(operation.decision.image.id);
  return AppliedOutcome{operation.id, filename, entry->digest, now, false};
}

ApplyOutcome apply_prepared(BatchRun& run, const PreparedOperation& prepared) {
  const pairing::PlannedOperation& operation = run.operations[prepared.index];
  const std::string filename = display_name_of(run, prepared);
  std::optional<desktop::BusyGuard> busy;
  ClaimStep claimed;
  {
    auto journal = run.workspace.journal.lock();
    if (!journal) return workspace_unavailable_result(operation.id, filename);
    claimed = claim_journalled(**journal, run.folder, prepared, operation, filename, busy);
    if (!std::holds_alternative<ChangeClaimed>(claimed)) busy.reset();
  }
  JournalStep step;
  if (auto* claim = std::get_if<ChangeClaimed>(&claimed)) {
    step = change_claimed(run, claim->claim, busy, operation, filename);
  } else if (auto* outcome = std::get_if<ApplyOutcome>(&claimed)) {
    step = std::move(*outcome);
  } else {
    step = ChangeRecorded{};
  }
  if (auto* outcome = std::get_if<ApplyOutcome>(&step)) return std::move(*outcome);
  return finish_recorded(run, prepared, operation, filename);
}

}  // namespace

void run_applying_pass(BatchRun& run) {
  // What earlier changes of this folder left behind goes first, now that the drive may answer.
  run.sweep_leftovers(run.workspace, run.folder, run.trash);
  for (const PreparedOperation& prepared : run.prepared) run.outcomes[prepared.index] = apply_prepared(run, prepared);
}

}  // namespace brisvale::app
