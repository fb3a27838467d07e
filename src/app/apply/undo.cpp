#include "app/apply/undo.h"

#include <optional>
#include <vector>

#include "app/apply/folder_state.h"
#include "app/apply/result_helpers.h"
#include "app/store/history_store.h"
#include "app/workspace/open_folders.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/safety/relative_path.h"
#include "desktop/trash/trash.h"
#include "platform/dir_fs.h"
#include "platform/try.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

using desktop::FsSafetyError;
using desktop::FsSafetyErrorKind;
using desktop::operation_error_from_fs;
using desktop::operation_error_from_journal;
using desktop::OperationError;

constexpr std::string_view kOriginalUnavailable = "the original folder is no longer available";
constexpr std::string_view kOriginalOccupied = "a file now occupies the original location";
constexpr std::string_view kReadOnly = "the folder's drive is read-only";

using UndoOutcome = std::expected<UndoResult, UndoFailure>;

// A failure before anything moved: the change can be undone again.
UndoFailure nothing_changed(OperationError error) {
  std::string text = desktop::display_operation_error(error);
  return UndoFailure{std::move(error), false, std::move(text)};
}
UndoFailure nothing_changed_fs(FsSafetyError error) { return nothing_changed(operation_error_from_fs(std::move(error))); }
UndoFailure nothing_changed_journal(desktop::JournalError error) {
  return nothing_changed(operation_error_from_journal(std::move(error)));
}

// A move back or a restore that linked the photo's old name and could remove neither: the photo has
// both names, which the person is told.
UndoFailure left_with_two_names(const std::filesystem::path& original, const std::filesystem::path& other,
                                std::string why) {
  return UndoFailure{desktop::operation_error_from_fs(FsSafetyError::of(FsSafetyErrorKind::BothNamesRemain)), true,
                     platform::utf8_lossy(original.native()) + " and " + platform::utf8_lossy(other.native()) +
                         " are both names of the photo now (" + std::move(why) + ")"};
}

// A move back or a restore that failed, so nothing moved: refused with the folder's own state
// where that is the cause (its drive gone or mounted again elsewhere, or read-only).
std::optional<UndoResult> refusal_for_folder_state(const desktop::AuthorizedFolder& folder) {
  switch (folder_state(folder)) {
    case FolderState::Unavailable:
      return refusal_with_reason(kOriginalUnavailable);
    case FolderState::ReadOnly:
      return refusal_with_reason(kReadOnly);
    case FolderState::Usable:
      break;
  }
  return std::nullopt;
}

// A refusal, or nothing when the original place is free.
std::optional<UndoResult> refuse_unless_vacant(const desktop::AuthorizedFolder& folder,
                                               const std::filesystem::path& before_path) {
  auto vacant = original_place_vacant(folder, before_path);
  if (!vacant) return refusal_with_reason(kOriginalUnavailable);
  if (!*vacant) return refusal_with_reason(kOriginalOccupied);
  return std::nullopt;
}

// The organise branch: the steps done, or the refusal, or the error.
using Steps = std::variant<std::vector<std::string>, UndoResult>;

using StepsOutcome = std::expected<Steps, UndoFailure>;

// A failed step that moved nothing: the folder's state where it explains the failure, else the error.
StepsOutcome step_failed(const desktop::AuthorizedFolder& folder, UndoFailure failure) {
  if (auto refused = refusal_for_folder_state(folder)) return Steps(std::move(*refused));
  return std::unexpected(std::move(failure));
}

StepsOutcome move_back(const desktop::AuthorizedFolder& folder, const desktop::OperationOutcome& outcome) {
  const std::filesystem::path& after_path = *outcome.after_path;
  const auto after = BRISVALE_TRY_MAP(desktop::parse_file_fingerprint(folder, after_path, outcome.after.value_or("")),
                                      nothing_changed_fs);
  auto moved = desktop::hash_file_stable(folder, after_path);
  if (!moved) {
    if (!moved.error().is_io_kind(platform::OsErrorKind::NotFound)) {
      return Steps(refusal_with_reason("the moved file cannot be verified"));
    }
    auto original = desktop::hash_file_stable(folder, outcome.before_path);
    if (original && desktop::fingerprints_match(*original, after)) return Steps(std::vector<std::string>{});
    return Steps(refusal_with_reason("the moved file is no longer there"));
  }
  if (!desktop::fingerprints_match(*moved, after)) {
    return Steps(refusal_with_reason("the file was modified after it was moved"));
  }
  // An earlier undo that linked the photo back and could remove neither name left it under both:
  // the moved name goes now.
  if (auto removed = desktop::remove_second_name(folder, outcome.before_path, folder, after_path); removed && *removed) {
    return Steps(std::vector<std::string>{"moved back to " + platform::utf8_lossy(outcome.before_path.native())});
  }
  if (auto refused = refuse_unless_vacant(folder, outcome.before_path)) return Steps(std::move(*refused));

  const auto original_place = desktop::split_parent_and_name(outcome.before_path.native());
  const auto moved_place = desktop::split_parent_and_name(after_path.native());
  // The file keeps its name in both places; a record that says otherwise is not acted on.
  if (!original_place || !moved_place || moved_place->name != original_place->name) {
    return std::unexpected(nothing_changed_fs(FsSafetyError::of(FsSafetyErrorKind::InvalidFilename)));
  }
  auto moved_dir = desktop::open_subfolder(folder, moved_place->parent);
  if (!moved_dir) return step_failed(folder, nothing_changed_fs(moved_dir.error()));
  auto original_dir = desktop::open_subfolder(folder, original_place->parent);
  if (!original_dir) return step_failed(folder, nothing_changed_fs(original_dir.error()));
  auto back = desktop::move_no_replace(*moved_dir, original_place->name, *original_dir, original_place->name);
  if (!back) {
    if (back.error().kind == FsSafetyErrorKind::DestinationExists) return Steps(refusal_with_reason(kOriginalOccupied));
    if (back.error().kind == FsSafetyErrorKind::BothNamesRemain) {
      return std::unexpected(left_with_two_names(outcome.before_path, after_path, desktop::display_fs_safety_error(back.error())));
    }
    return step_failed(folder, nothing_changed_fs(back.error()));
  }
  return Steps(std::vector<std::string>{"moved back to " + platform::utf8_lossy(outcome.before_path.native())});
}

// Whether the file in the original place is the very one that was trashed.
bool trashed_file_in_place(const desktop::AuthorizedFolder& folder, const desktop::OperationOutcome& outcome) {
  const auto trashed = desktop::parse_file_fingerprint(folder, outcome.before_path, outcome.trash->snapshot);
  const auto in_place = desktop::hash_file_stable(folder, outcome.before_path);
  return trashed && in_place && desktop::fingerprints_match(*in_place, *trashed);
}

// A restore that happened but was never recorded (its receipt write failed): the Trash no longer
// holds the file, and the file in the original place is the very one that was trashed.
bool restored_earlier(const desktop::TrashFolders& trash, const desktop::AuthorizedFolder& folder,
                      const desktop::OperationOutcome& outcome) {
  const auto held = desktop::trash_holds_receipt_file(trash, folder, *outcome.trash);
  return held && !*held && trashed_file_in_place(folder, outcome);
}

// An earlier undo that linked the photo back from the Trash and could remove neither name left it
// under both: the Trash name and its record go now, while the photo in place is the very file
// that was trashed. None when that is not what lies there.
std::optional<StepsOutcome> finish_restore_left_with_two_names(const desktop::TrashFolders& trash,
                                                               const desktop::AuthorizedFolder& folder,
                                                               const desktop::OperationOutcome& outcome) {
  const desktop::TrashReceipt& receipt = *outcome.trash;
  if (!trashed_file_in_place(folder, outcome)) return std::nullopt;
  auto dropped = desktop::drop_restored_trash_name(trash, folder, receipt, outcome.before_path);
  if (!dropped) {
    return StepsOutcome(std::unexpect, left_with_two_names(outcome.before_path, receipt.location,
                                                           "its Trash name could not be removed: " + dropped.error().text));
  }
  if (!*dropped) return std::nullopt;
  return StepsOutcome(Steps(std::vector<std::string>{"restored from Trash"}));
}

StepsOutcome restore(DesktopWorkspace& workspace, const desktop::AuthorizedFolder& folder,
                     const desktop::OperationOutcome& outcome) {
  const desktop::TrashReceipt& receipt = *outcome.trash;
  if (!receipt.restorable) {
    return Steps(refusal_with_reason("this app cannot restore from the OS Trash; recover it manually from " +
                                     receipt.location));
  }
  auto vacant = original_place_vacant(folder, outcome.before_path);
  if (!vacant) return Steps(refusal_with_reason(kOriginalUnavailable));
  const auto trash = desktop::open_trash_folders(workspace.user_trash_dir, workspace.trash_dir);
  if (!*vacant) {
    if (restored_earlier(trash, folder, outcome)) return Steps(std::vector<std::string>{});
    if (auto finished = finish_restore_left_with_two_names(trash, folder, outcome)) return std::move(*finished);
    return Steps(refusal_with_reason(kOriginalOccupied));
  }
  auto restored = desktop::restore_from_trash(trash, folder, receipt, outcome.before_path);
  if (!restored) {
    if (restored.error().kind == desktop::TrashErrorKind::BothNamesRemain) {
      return std::unexpected(left_with_two_names(outcome.before_path, receipt.location,
                                                 "restore from Trash failed: " + restored.error().text));
    }
    if (restored.error().kind == desktop::TrashErrorKind::TrashUnavailable) {
      return Steps(refusal_with_reason(restored.error().text));
    }
    UndoFailure failure = nothing_changed(desktop::operation_error_from_trash(restored.error()));
    failure.text = "restore from Trash failed: " + restored.error().text;
    return step_failed(folder, std::move(failure));
  }
  return Steps(std::vector<std::string>{"restored from Trash"});
}

UndoOutcome undo_locked(DesktopWorkspace& workspace, platform::Database& journal,
                        const desktop::AuthorizedFolder& folder, std::string_view request_id,
                        std::string_view journal_id) {
  auto receipt =
      BRISVALE_TRY_MAP(desktop::find_undo_receipt(journal, request_id, journal_id), nothing_changed_journal);
  if (receipt) {
    if (receipt->operation_id == journal_id) return UndoResult(AlreadyUndone{receipt->receipt});
    return std::unexpected(nothing_changed(OperationError::invalid_operation("undo request id belongs to another operation")));
  }
  auto entry = BRISVALE_TRY_MAP(desktop::load_operation(journal, journal_id), nothing_changed_journal);
  if (!entry) return std::unexpected(nothing_changed_journal(desktop::JournalError::of(desktop::JournalErrorKind::UnknownOperation)));
  if (entry->state != desktop::OperationState::Applied) return refusal_with_reason("this change has not been applied");
  const auto outcome = BRISVALE_TRY_MAP(desktop::parse_outcome(entry->outcome.value_or("")), nothing_changed);
  if (!outcome.after_path && !outcome.trash) {
    return refusal_with_reason("this change did not move any file, so there is nothing to undo");
  }
  // Through a folder that is not in place every look at the disk would fail, and read as if the
  // photo were gone.
  if (!desktop::check_folder_in_place(folder)) return refusal_with_reason(kOriginalUnavailable);
  const Steps steps = outcome.after_path ? BRISVALE_TRY(move_back(folder, outcome))
                                         : BRISVALE_TRY(restore(workspace, folder, outcome));
  if (const auto* refused = std::get_if<UndoResult>(&steps)) return *refused;
  const auto& done = std::get<std::vector<std::string>>(steps);
  const std::string text = done.empty() ? std::string("nothing to change") : join_reasons(done);
  auto recorded = desktop::record_undo_receipt(journal, request_id, journal_id, text);
  if (!recorded) {
    // The photo may be back already, with nothing that says so.
    UndoFailure failure = nothing_changed_journal(recorded.error());
    failure.may_have_changed = !done.empty();
    return std::unexpected(std::move(failure));
  }
  return UndoResult(Undone{text});
}

}  // namespace

desktop::FsResult<bool> original_place_vacant(const desktop::AuthorizedFolder& folder,
                                              const std::filesystem::path& relative) {
  const auto place = desktop::split_parent_and_name(relative.native());
  const auto parent = BRISVALE_TRY(desktop::open_subfolder(folder, place ? place->parent : std::filesystem::path()));
  if (!place) return std::unexpected(FsSafetyError::of(FsSafetyErrorKind::InvalidFilename));
  auto existing = platform::stat_beneath(parent.dir->get(), place->name);
  if (existing) return false;
  if (existing.error().kind() == platform::OsErrorKind::NotFound) return true;
  return std::unexpected(FsSafetyError::io(existing.error()));
}

std::expected<UndoResult, UndoFailure> undo_applied_operation(DesktopWorkspace& workspace,
                                                              const desktop::AuthorizedFolder& folder,
                                                              std::string_view request_id, std::string_view journal_id) {
  auto journal = workspace.journal.lock();
  if (!journal) return std::unexpected(nothing_changed(OperationError::invalid_operation("workspace unavailable")));
  auto busy = desktop::try_begin_operation(folder.path, journal_id);
  if (!busy) return refusal_with_reason("this operation is currently in progress");
  return undo_locked(workspace, **journal, folder, request_id, journal_id);
}

std::expected<ActionOutcome, std::string> undo_history_entry(DesktopWorkspace& workspace, std::string_view journal_id,
                                                             std::string_view request_id) {
  auto row = find_history_entry(workspace.history, std::string(journal_id));
  if (!row) return std::unexpected(display_history_store_error(row.error()));
  if (!*row) return std::unexpected(std::string("Unknown operation."));
  auto open = find_folder_in_place_by_root(workspace, (*row)->root);
  if (!open) {
    return ActionOutcome{"folder_closed", "Choose this photo folder again before undoing. Nothing was changed."};
  }
  auto result = undo_applied_operation(workspace, open->folder, request_id, journal_id);
  if (!result) {
    const UndoFailure& failure = result.error();
    const std::string_view lead =
        failure.may_have_changed ? "Undo failed and may need manual recovery: " : "Undo failed, and nothing was changed: ";
    return ActionOutcome{"failed", std::string(lead) + failure.text + "."};
  }
  if (std::holds_alternative<Undone>(*result)) return ActionOutcome{"undone", "Undone. The photo is back where it was."};
  if (std::holds_alternative<AlreadyUndone>(*result)) return ActionOutcome{"already_undone", "This was already undone."};
  return ActionOutcome{"unavailable",
                       "Undo is not available, and nothing was changed: " + std::get<Refused>(*result).reason + "."};
}

}  // namespace brisvale::app
