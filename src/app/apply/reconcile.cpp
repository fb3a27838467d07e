#include "app/apply/reconcile.h"

#include <optional>

#include "app/names/system_clock.h"
#include "app/store/history_store.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"

namespace brisvale::app {
namespace {

using desktop::OperationError;

constexpr std::string_view kReleased = "recovered: nothing had changed, so it is safe to retry";

struct Release {};
struct Park {
  std::string reason;
};
struct Complete {
  desktop::OperationOutcome record;
};
using Decision = std::variant<Release, Park, Complete>;

bool unchanged(const FileProbe& probe, const desktop::FileFingerprint& reviewed) {
  const auto* present = std::get_if<ProbePresent>(&probe);
  return present && desktop::fingerprints_match(present->fingerprint, reviewed);
}

Decision decide(const desktop::AuthorizedFolder& folder, const desktop::OperationIntent& intent) {
  const FileProbe source = probe_file_fingerprint(folder, intent.file.relative);
  const bool source_unchanged = unchanged(source, intent.file);
  const auto target = desktop::organise_target(intent);
  if (!target) {
    if (source_unchanged) return Release{};
    if (intent.action.kind == desktop::IntentActionKind::Trash) {
      return Park{"the file is gone but no Trash receipt was recorded; it was not assumed deleted"};
    }
    return Park{"the file no longer matches what was reviewed"};
  }
  const FileProbe destination = probe_file_fingerprint(folder, *target);
  if (std::holds_alternative<ProbeMissing>(source) && unchanged(destination, intent.file)) {
    desktop::OperationOutcome record;
    record.before_path = intent.file.relative;
    record.before = desktop::format_fingerprint(intent.file);
    record.after_path = *target;
    record.after = desktop::format_fingerprint(std::get<ProbePresent>(destination).fingerprint);
    record.recovered = true;
    return Complete{std::move(record)};
  }
  if (source_unchanged && std::holds_alternative<ProbeMissing>(destination)) return Release{};
  return Park{"the source and destination do not match what was reviewed; neither was touched"};
}

ActionOutcome failed(const OperationError& error) {
  return ActionOutcome{"failed", "Reconciliation failed: " + desktop::display_operation_error(error)};
}
ActionOutcome failed_journal(desktop::JournalError error) {
  return failed(desktop::operation_error_from_journal(std::move(error)));
}

// Under the journal mutex and the busy guard: the entry taken over under a new claim token, or
// the result when it is not in flight.
std::variant<desktop::OperationClaim, ActionOutcome> take_over(platform::Database& journal,
                                                               std::string_view journal_id) {
  auto claim = desktop::reclaim_operation(journal, journal_id);
  if (!claim) return failed_journal(claim.error());
  if (*claim) return std::move(**claim);
  auto entry = desktop::load_operation(journal, journal_id);
  if (!entry) return failed_journal(entry.error());
  if (!*entry) return failed_journal(desktop::JournalError::of(desktop::JournalErrorKind::UnknownOperation));
  return ActionOutcome{"not_in_flight", "This change is not interrupted."};
}

// Looks at the disk; takes no lock.
Decision decide_claimed(const desktop::AuthorizedFolder& folder, const desktop::OperationClaim& claim) {
  auto intent = desktop::parse_intent(claim.entry.intent, folder);
  if (!intent) return Park{"stored intent cannot be verified: " + desktop::display_operation_error(intent.error())};
  return decide(folder, *intent);
}

// Under the journal mutex: the decision written with the new claim token. Sets `completed` when
// the change is now recorded as applied.
ActionOutcome write_decision(platform::Database& journal, const desktop::OperationClaim& claim,
                             const Decision& decision, bool& completed) {
  if (std::holds_alternative<Release>(decision)) {
    if (auto released = desktop::release_operation(journal, claim, kReleased); !released) {
      return failed_journal(released.error());
    }
    return ActionOutcome{"retryable", "The photo was untouched. The change is approved again and can be retried."};
  }
  if (const auto* park = std::get_if<Park>(&decision)) {
    if (auto parked = desktop::park_operation(journal, claim, park->reason); !parked) {
      return failed_journal(parked.error());
    }
    return ActionOutcome{"needs_attention", "Still unclear, so both files were left exactly as found. " + park->reason};
  }
  const auto& complete = std::get<Complete>(decision);
  if (auto done = desktop::complete_operation(journal, claim, desktop::encode_outcome(complete.record)); !done) {
    return failed_journal(done.error());
  }
  completed = true;
  return ActionOutcome{"applied", "The change had completed. It is now recorded as applied and can be undone."};
}

}  // namespace

FileProbe probe_file_fingerprint(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative) {
  auto fingerprint = desktop::hash_file_stable(folder, relative);
  if (fingerprint) return ProbePresent{std::move(*fingerprint)};
  if (fingerprint.error().is_io_kind(platform::OsErrorKind::NotFound)) return ProbeMissing{};
  return ProbeUnverifiable{};
}

std::expected<ActionOutcome, std::string> reconcile_history_entry(DesktopWorkspace& workspace,
                                                                  std::string_view journal_id) {
  auto row = find_history_entry(workspace.history, std::string(journal_id));
  if (!row) return std::unexpected(display_history_store_error(row.error()));
  if (!*row) return std::unexpected(std::string("Unknown operation."));
  auto open = find_open_folder_by_root(workspace, (*row)->root);
  if (!open) {
    return ActionOutcome{"folder_closed", "Choose this photo folder again before reconciling. Nothing was changed."};
  }
  std::optional<desktop::BusyGuard> busy;
  std::optional<desktop::OperationClaim> claim;
  {
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return std::unexpected(display_workspace_error(journal.error()));
    busy = desktop::try_begin_operation(open->folder.path, journal_id);
    if (!busy) return ActionOutcome{"busy", "This change is running right now."};
    auto taken = take_over(**journal, journal_id);
    if (auto* settled = std::get_if<ActionOutcome>(&taken)) {
      busy.reset();
      return std::move(*settled);
    }
    claim = std::get<desktop::OperationClaim>(std::move(taken));
  }
  // Hashing a large video takes a while; the journal stays free for everyone else meanwhile,
  // and the new claim token and the busy guard keep the entry to this reconciliation.
  const Decision decision = decide_claimed(open->folder, *claim);
  bool completed = false;
  ActionOutcome outcome;
  {
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return std::unexpected(display_workspace_error(journal.error()));
    outcome = write_decision(**journal, *claim, decision, completed);
    busy.reset();
  }
  if (completed) (void)complete_history_entry(workspace.history, std::string(journal_id), system_clock_now());
  return outcome;
}

}  // namespace brisvale::app
