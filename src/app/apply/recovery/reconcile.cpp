#include "app/apply/recovery/reconcile.h"

#include <optional>
#include <string>

#include "app/apply/names/change_names.h"
#include "app/apply/recovery/later_change.h"
#include "app/apply/recovery/leftover_sweep.h"
#include "app/apply/run/unwritten_release.h"
#include "app/names/system_clock.h"
#include "app/store/history_store.h"
#include "app/workspace/folder_presence.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/journal/journal.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_outcome.h"

namespace brisvale::app {
namespace {

using desktop::OperationError;

constexpr std::string_view kReleased = "recovered: nothing had changed, so it is safe to retry";
constexpr std::string_view kFolderAway = "Choose this photo folder again before reconciling. Nothing was changed.";
constexpr std::string_view kHeldSince =
    "the file found in the Trash now belongs to another applied change; it was not taken";

// A folder that is open but not in place answers what is true of it (its drive is away, or another
// drive is at its place); a folder that is not open asks to be chosen again.
ActionOutcome folder_away(DesktopWorkspace& workspace, std::string_view root) {
  if (auto held = find_open_folder_by_root(workspace, root)) {
    const FolderPresence presence = presence_of(workspace, held->id, held->folder);
    if (presence != FolderPresence::InPlace) {
      return ActionOutcome{"folder_closed", std::string(display_folder_presence(presence)) + " Nothing was changed."};
    }
  }
  return ActionOutcome{"folder_closed", std::string(kFolderAway)};
}

// A park reason reads as a clause ("the file is missing; ..."); after a full stop it starts a
// sentence of its own and ends with one.
std::string as_sentence(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  }
  if (!text.ends_with('.')) text += '.';
  return text;
}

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

// Whether another applied change's receipt names the Trash file, by the receipt's location field;
// a journal or a receipt that cannot be read counts as holding it, so that nothing is taken or
// removed on a guess.
bool held_by_another_change(platform::Database& journal, std::string_view journal_id, std::string_view location) {
  auto outcomes = desktop::applied_outcomes_with(journal, journal_id, desktop::outcome_trash_location_line(location));
  if (!outcomes) return true;
  for (const std::string& text : *outcomes) {
    auto outcome = desktop::parse_outcome(text);
    if (!outcome || (outcome->trash && outcome->trash->location == location)) return true;
  }
  return false;
}

// Under the journal mutex: the decision written with the new claim token. Sets `completed` when
// the change is now recorded as applied.
ActionOutcome write_decision(platform::Database& journal, const desktop::OperationClaim& claim,
                             Decision decision, bool& completed) {
  // Another reconciliation may have taken the same Trash file since this one looked.
  if (const auto* complete = std::get_if<Complete>(&decision);
      complete && complete->record.trash &&
      held_by_another_change(journal, claim.entry.id, complete->record.trash->location)) {
    decision = Park{std::string(kHeldSince)};
  }
  if (const auto* release = std::get_if<Release>(&decision)) {
    const std::string text =
        release->note.empty() ? std::string(kReleased) : std::string(kReleased) + "; " + release->note;
    if (auto released = desktop::release_operation(journal, claim, text); !released) {
      return failed_journal(released.error());
    }
    return ActionOutcome{"retryable", "The photo was untouched. The change is approved again and can be retried."};
  }
  if (const auto* park = std::get_if<Park>(&decision)) {
    if (auto parked = desktop::park_operation(journal, claim, park->reason); !parked) {
      return failed_journal(parked.error());
    }
    return ActionOutcome{"needs_attention",
                         "Still unclear, so both files were left exactly as found. " + as_sentence(park->reason)};
  }
  const auto& complete = std::get<Complete>(decision);
  if (auto done = desktop::complete_operation(journal, claim, desktop::encode_outcome(complete.record)); !done) {
    return failed_journal(done.error());
  }
  forget_receipt_name(journal, claim.entry.id, complete.record);
  completed = true;
  return ActionOutcome{"applied", "The change had completed. It is now recorded as applied and can be undone."};
}

}  // namespace

std::expected<Reconciled, std::string> reconcile_journal_entry(DesktopWorkspace& workspace,
                                                               std::string_view journal_id) {
  auto row = find_history_entry(workspace.history, std::string(journal_id));
  if (!row) return std::unexpected(display_history_store_error(row.error()));
  if (!*row) return std::unexpected(std::string("Unknown operation."));
  // Held for the whole look: no apply moves a file into a Trash of this drive meanwhile, no other
  // sweep clears what this one looks at, and no Check again swaps the folder's card in between.
  auto held_lock = lock_workspace(workspace.workspace_lock);
  if (!held_lock) return std::unexpected(display_workspace_error(held_lock.error()));
  // Through a folder that is not in place every look at the disk would fail, and read as if the
  // photo were gone.
  auto open = find_folder_in_place_by_root(workspace, (*row)->root);
  if (!open) return Reconciled{folder_away(workspace, (*row)->root), std::nullopt};
  write_unwritten_releases(workspace);
  std::optional<desktop::BusyGuard> busy;
  std::optional<TakenOver> taken;
  std::vector<desktop::ChangeName> names;
  {
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return std::unexpected(display_workspace_error(journal.error()));
    busy = desktop::try_begin_operation(open->folder.path, journal_id);
    if (!busy) return Reconciled{ActionOutcome{"busy", "This change is running right now."}, std::nullopt};
    auto over = take_over(**journal, journal_id);
    if (auto* settled = std::get_if<ActionOutcome>(&over)) {
      busy.reset();
      return Reconciled{std::move(*settled), std::nullopt};
    }
    taken = std::get<TakenOver>(std::move(over));
    auto recorded = desktop::load_change_names(**journal, journal_id);
    if (!recorded) {
      busy.reset();
      return Reconciled{failed_journal(recorded.error()), std::nullopt};
    }
    names = std::move(*recorded);
  }
  // A later change of the photo that applied since: the photo lies where that one put it, and
  // this change is settled from its own names alone.
  auto later = find_later_applied_change(workspace, open->folder, journal_id, taken->claim.entry.intent,
                                         (*row)->created_at);
  if (!later) return Reconciled{ActionOutcome{"failed", "Reconciliation failed: " + later.error()}, std::nullopt};
  // Hashing a large video takes a while; the journal stays free for everyone else meanwhile,
  // and the new claim token and the busy guard keep the entry to this reconciliation.
  const auto trash = desktop::open_trash_folders(workspace.user_trash_dir, workspace.trash_dir);
  sweep_change_leftovers(workspace, open->folder, trash);
  const HeldElsewhere held = [&](std::string_view location) {
    auto journal = lock_workspace(workspace.journal);
    return !journal || held_by_another_change(**journal, journal_id, location);
  };
  Reconciliation looked =
      reconcile_change(open->folder, trash, taken->claim.entry.intent, names, taken->from, held,
                       *later ? &(*later)->outcome : nullptr);
  // A drive that went away while it was looked at: what the look saw says nothing, and nothing is
  // written. The entry stays as it was taken over (in flight, or parked), under the new token.
  if (!desktop::check_folder_in_place(open->folder)) {
    return Reconciled{folder_away(workspace, (*row)->root), std::nullopt};
  }
  bool completed = false;
  ActionOutcome outcome;
  {
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return std::unexpected(display_workspace_error(journal.error()));
    outcome = write_decision(**journal, taken->claim, std::move(looked.decision), completed);
    // Nothing the change made is left under these names, whatever the decision's write did.
    for (const desktop::ChangeName& name : looked.settled_names) {
      (void)desktop::forget_change_name(**journal, journal_id, name);
    }
    busy.reset();
  }
  if (completed) (void)complete_history_entry(workspace.history, std::string(journal_id), system_clock_now());
  std::optional<std::string> settled_in;
  if (outcome.status != "failed") settled_in = open->id;
  return Reconciled{std::move(outcome), std::move(settled_in)};
}

}  // namespace brisvale::app
