#include "app/apply/reconcile.h"

#include <optional>

#include "app/apply/second_names.h"
#include "app/names/system_clock.h"
#include "app/review/session_loading.h"
#include "app/store/history_store.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_outcome.h"

namespace brisvale::app {
namespace {

using desktop::OperationError;

constexpr std::string_view kReleased = "recovered: nothing had changed, so it is safe to retry";

ActionOutcome failed(const OperationError& error) {
  return ActionOutcome{"failed", "Reconciliation failed: " + desktop::display_operation_error(error)};
}
ActionOutcome failed_journal(desktop::JournalError error) {
  return failed(desktop::operation_error_from_journal(std::move(error)));
}

struct TakenOver {
  desktop::OperationClaim claim;
  TakenFrom from = TakenFrom::Interrupted;
};

// Under the journal mutex and the busy guard: the entry taken over under a new claim token, or
// the result when it is neither in flight nor parked.
std::variant<TakenOver, ActionOutcome> take_over(platform::Database& journal, std::string_view journal_id) {
  auto claim = desktop::reclaim_operation(journal, journal_id);
  if (!claim) return failed_journal(claim.error());
  if (*claim) return TakenOver{std::move(**claim), TakenFrom::Interrupted};
  auto reopened = desktop::reopen_parked_operation(journal, journal_id);
  if (!reopened) return failed_journal(reopened.error());
  if (*reopened) return TakenOver{std::move(**reopened), TakenFrom::Parked};
  auto entry = desktop::load_operation(journal, journal_id);
  if (!entry) return failed_journal(entry.error());
  if (!*entry) return failed_journal(desktop::JournalError::of(desktop::JournalErrorKind::UnknownOperation));
  return ActionOutcome{"not_in_flight", "This change is not interrupted."};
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

// The review session still offers the settled photo's decision; a look at the folder tells
// whether the photo has really left it. Like the rescans it waits for, it runs under the
// workspace lock. A failure leaves the decision to the next start or rescan.
void prune_after_settling(DesktopWorkspace& workspace, const std::string& folder_id) {
  auto held = lock_workspace(workspace.workspace_lock);
  if (!held) return;
  (void)prune_stale_decisions(workspace, folder_id, PruneScope::Every);
}

}  // namespace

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
  std::optional<TakenOver> taken;
  {
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return std::unexpected(display_workspace_error(journal.error()));
    busy = desktop::try_begin_operation(open->folder.path, journal_id);
    if (!busy) return ActionOutcome{"busy", "This change is running right now."};
    auto over = take_over(**journal, journal_id);
    if (auto* settled = std::get_if<ActionOutcome>(&over)) {
      busy.reset();
      return std::move(*settled);
    }
    taken = std::get<TakenOver>(std::move(over));
  }
  // Hashing a large video takes a while; the journal stays free for everyone else meanwhile,
  // and the new claim token and the busy guard keep the entry to this reconciliation.
  const auto trash = desktop::open_trash_folders(workspace.user_trash_dir, workspace.trash_dir);
  const std::optional<std::string> two_names = clear_second_names(open->folder, trash, taken->claim.entry.intent);
  const Decision decision = two_names ? Decision(Park{*two_names})
                                      : decide_reconciliation(open->folder, trash, taken->claim.entry.intent, taken->from);
  bool completed = false;
  ActionOutcome outcome;
  {
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return std::unexpected(display_workspace_error(journal.error()));
    outcome = write_decision(**journal, taken->claim, decision, completed);
    busy.reset();
  }
  if (completed) (void)complete_history_entry(workspace.history, std::string(journal_id), system_clock_now());
  if (outcome.status != "failed") prune_after_settling(workspace, open->id);
  return outcome;
}

}  // namespace brisvale::app
