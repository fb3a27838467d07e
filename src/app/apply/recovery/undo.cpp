#include "app/apply/recovery/undo.h"

#include <optional>
#include <vector>

#include "app/apply/names/change_names.h"
#include "app/apply/names/name_decision.h"
#include "app/apply/names/name_look.h"
#include "app/apply/run/folder_state.h"
#include "app/apply/run/result_helpers.h"
#include "app/store/history_store.h"
#include "app/workspace/open_folders.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal.h"
#include "desktop/journal/journal_names.h"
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
UndoFailure nothing_changed_fs(FsSafetyError error) {
  return nothing_changed(operation_error_from_fs(std::move(error)));
}
UndoFailure nothing_changed_journal(desktop::JournalError error) {
  return nothing_changed(operation_error_from_journal(std::move(error)));
}

// The photo is back in place, and the record of its Trash name could not be removed.
UndoFailure record_left(const std::filesystem::path& original, const std::string& why) {
  std::string text = platform::utf8_lossy(original.native()) + " is back in place, and " + why;
  return UndoFailure{OperationError::attention_required(text), true, text};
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

// The steps done, and whether something may be left under the undo's names that a sweep is to
// settle (a Trash record that could not be removed).
struct StepsDone {
  std::vector<std::string> done;
  bool leftover = false;
};

// The steps done, or the refusal, or the error.
using Steps = std::variant<StepsDone, UndoResult>;

using StepsOutcome = std::expected<Steps, UndoFailure>;

// A failed step that moved nothing: the folder's state where it explains the failure, else the error.
StepsOutcome step_failed(const desktop::AuthorizedFolder& folder, UndoFailure failure) {
  if (auto refused = refusal_for_folder_state(folder)) return Steps(std::move(*refused));
  return std::unexpected(std::move(failure));
}

// The names the undo's move back makes (see undo_names), kept in the journal. They are recorded,
// with their date, right before the first step that changes the drive, after every look and hash,
// so that the date still proves an empty file the move back reserves the old place with its own
// however long the photo took to read. A name recorded again keeps the identity of an earlier
// try's reserve, and while none is recorded the date of that try; by the time the names are dated
// here the old place holds no reserve of an earlier try any more, so its name is recorded anew.
class UndoNames {
 public:
  UndoNames(platform::Database& journal, std::string_view id, std::string root,
            std::vector<desktop::ChangeName> names)
      : journal_(journal), id_(id), root_(std::move(root)), names_(std::move(names)),
        earlier_(recorded().value_or(std::nullopt)) {}

  // What proves an empty file at the old place the one an earlier try of this undo reserved, as
  // that try recorded it, for a photo of `photo_size` bytes.
  EmptyFileProof earlier(uint64_t photo_size, PhotoInPlace photo) const { return proof(earlier_, photo_size, photo); }

  // Records the names now, once; a journal that does not take them stops the undo before the step.
  std::optional<UndoFailure> date() {
    if (dated_ || names_.empty()) return std::nullopt;
    if (auto forgotten = desktop::forget_change_name(journal_, id_, names_.front()); !forgotten) {
      return nothing_changed_journal(forgotten.error());
    }
    if (auto recorded = desktop::record_undo_names(journal_, id_, root_, names_); !recorded) {
      return nothing_changed_journal(recorded.error());
    }
    dated_ = true;
    return std::nullopt;
  }

  // Records the identity of the empty file the move back just made at the old place; one the
  // journal does not take stops the move, and is kept as its cause.
  platform::PlaceholderMade made() {
    return [this](const platform::EntryStat& placeholder) {
      auto recorded = desktop::record_undo_placeholder(journal_, id_, names_.front(),
                                                       placeholder_identity_of(placeholder));
      if (!recorded) refused_ = recorded.error();
      return recorded.has_value();
    };
  }

  // The journal write that stopped the move back, if one did.
  const std::optional<desktop::JournalError>& refused() const { return refused_; }

  // Whether an empty file at the photo's old place may be this undo's: proven so as the journal
  // now records it, or not known because the names cannot be read, which keeps them for the next
  // try; the photo is taken for empty unless `photo_size` says otherwise.
  bool reserve_left(const desktop::AuthorizedFolder& folder, const std::filesystem::path& before_path,
                    std::optional<uint64_t> photo_size) {
    const auto read = recorded();
    if (!read) return true;
    return holds_own_reserve(folder, before_path, proof(*read, photo_size.value_or(0), PhotoInPlace::No));
  }

  void forget() {
    for (const desktop::ChangeName& name : names_) (void)desktop::forget_change_name(journal_, id_, name);
  }

 private:
  // The old place's name as the journal records it, none when it records none; the journal's
  // error when the names cannot be read.
  std::expected<std::optional<desktop::ChangeName>, desktop::JournalError> recorded() const {
    if (names_.empty()) return std::nullopt;
    auto recorded = desktop::load_change_names(journal_, id_);
    if (!recorded) return std::unexpected(recorded.error());
    for (const desktop::ChangeName& name : *recorded) {
      if (name.kind == names_.front().kind && name.place == names_.front().place && name.name == names_.front().name) {
        return name;
      }
    }
    return std::nullopt;
  }

  // Nothing is proven of a name not recorded.
  static EmptyFileProof proof(const std::optional<desktop::ChangeName>& name, uint64_t photo_size,
                              PhotoInPlace photo) {
    return name ? EmptyFileProof(*name, photo_size, photo) : EmptyFileProof();
  }

  platform::Database& journal_;
  std::string id_;
  std::string root_;
  std::vector<desktop::ChangeName> names_;
  std::optional<desktop::ChangeName> earlier_;
  bool dated_ = false;
  std::optional<desktop::JournalError> refused_;
};

// A move back or a restore that failed because the journal did not take the record of the empty
// file it reserved the old place with: the journal's write is the cause, not the drive.
std::string reserve_not_recorded(const std::filesystem::path& original, const desktop::JournalError& error) {
  return "the record of the empty file that reserved " + platform::utf8_lossy(original.native()) +
         " could not be written (" + desktop::display_journal_error(error) + ")";
}

// What a look finds at the two places of an undo: the photo where its change put it (its moved
// name, or its Trash name), and the original place it goes back to.
struct UndoLook {
  PhotoLook photo;
  std::optional<NamePlace> original;
  NameFound found;
  NameAction action;
  ChangeSettlement settlement;
  // What proves an empty file at the original place the undo's own, as this look judged it.
  EmptyFileProof reserve;
};

// The undo moves the photo back: under both names it is finished, back already it has nothing to
// change, otherwise the move back runs.
// An empty file at the original place that an earlier try of this undo reserved there, as `names`
// record it, is not taken for somebody else's. It is not the photo while the photo is seen where
// its change put it, or while the photo is not empty.
UndoLook look_before_undo(const desktop::AuthorizedFolder& folder, PhotoLook photo,
                          const std::filesystem::path& before_path, const desktop::FileFingerprint& expected,
                          const UndoNames& names) {
  EmptyFileProof reserve = names.earlier(expected.size, in_place_when(photo.seen));
  UndoLook look{std::move(photo), std::nullopt, {}, {}, {}, std::move(reserve)};
  const auto place = desktop::split_parent_and_name(before_path.native());
  auto parent = place ? desktop::open_subfolder(folder, place->parent)
                      : desktop::FsResult<desktop::AuthorizedFolder>(
                            std::unexpect, FsSafetyError::of(FsSafetyErrorKind::InvalidFilename));
  if (parent) {
    look.original =
        NamePlace{std::move(*parent), place->name, std::nullopt, platform::utf8_lossy(before_path.native())};
    look.found = look_at_name(*look.original, look.photo, &expected, look.reserve);
  } else {
    look.found = unreadable_name(desktop::display_fs_safety_error(parent.error()));
  }
  look.action = settle_name(NameLook{ChangeKind::Move, Standing::Open, look.photo.seen, look.found.seen,
                                     RecordSeen::NotKept, false});
  look.settlement = settle_change(ChangeKind::Move, look.photo.seen, std::span(&look.action, 1), false, Links::Unknown);
  return look;
}

// An undo that is not to run: what the look saw, in the undo's own words.
UndoResult undo_refusal(const UndoLook& look, std::string_view missing, std::string_view changed) {
  switch (look.photo.seen) {
    case PhotoSeen::Missing: return refusal_with_reason(missing);
    case PhotoSeen::Changed: return refusal_with_reason(changed);
    case PhotoSeen::Reviewed: break;
    case PhotoSeen::Unreadable:
    case PhotoSeen::NotLooked: return refusal_with_reason("the moved file cannot be verified");
  }
  return refusal_with_reason(look.found.seen == NameSeen::Unreadable ? kOriginalUnavailable : kOriginalOccupied);
}

// A move back that left an empty file reserving the photo's old place: its name stays recorded
// for the sweep, whatever the folder's state says. `cause` is the failed move's; the removal of
// the empty file after it failed as well.
UndoFailure placeholder_left(const std::filesystem::path& original, OperationError error, const std::string& cause) {
  const std::string place = platform::utf8_lossy(original.native());
  return UndoFailure{std::move(error), true,
                     "the photo could not be moved back to " + place + ": " + cause + ", and the empty file that "
                         "reserved " + place + " could not be removed"};
}

// The empty file an earlier try of this undo reserved the photo's old place with is removed before
// the move back makes its own; one that cannot be removed keeps the undo from going on.
std::optional<UndoFailure> clear_reserve(const UndoLook& look) {
  if (look.found.seen != NameSeen::Placeholder || !look.original) return std::nullopt;
  auto left = take_name_step(NameStep::RemovePlaceholder, *look.original, look.original->folder, {}, look.reserve);
  if (!left) return std::nullopt;
  return UndoFailure{OperationError::attention_required(*left), false, *left};
}

// A move back or a restore that the journal stopped, by not taking the record of the empty file it
// reserved the old place with: that write is the cause. The empty file went again, unless
// `reserve_stayed`.
StepsOutcome journal_refused(const desktop::OperationOutcome& outcome, bool reserve_stayed,
                             const desktop::JournalError& error) {
  const std::string cause = reserve_not_recorded(outcome.before_path, error);
  if (reserve_stayed) {
    return std::unexpected(placeholder_left(outcome.before_path, operation_error_from_journal(error), cause));
  }
  UndoFailure failure = nothing_changed_journal(error);
  failure.text = "the photo was not moved back to " + platform::utf8_lossy(outcome.before_path.native()) + ": " + cause;
  return std::unexpected(std::move(failure));
}

StepsOutcome move_back(const desktop::AuthorizedFolder& folder, const desktop::OperationOutcome& outcome,
                       UndoNames& names) {
  const std::filesystem::path& after_path = *outcome.after_path;
  const auto after = BRISVALE_TRY_MAP(desktop::parse_file_fingerprint(folder, after_path, outcome.after.value_or("")),
                                      nothing_changed_fs);
  const UndoLook look =
      look_before_undo(folder, look_at_photo(folder, after_path, after), outcome.before_path, after, names);
  const std::string moved_back = finished_undo_text(outcome);
  if (look.settlement.verdict == ChangeVerdict::Complete) {
    // Back already (an earlier undo whose receipt was not written), or under both names (an
    // earlier undo that linked the photo back and could remove neither name): the moved name goes.
    if (look.action.step == NameStep::None) return Steps(StepsDone{});
    if (auto failed = names.date()) return std::unexpected(std::move(*failed));
    if (auto left = take_name_step(look.action.step, *look.original, folder, after_path, EmptyFileProof{})) {
      return Steps(refusal_with_reason(*left));
    }
    return Steps(StepsDone{{moved_back}});
  }
  if (look.settlement.verdict != ChangeVerdict::Release) {
    return Steps(undo_refusal(look, "the moved file is no longer there", "the file was modified after it was moved"));
  }
  if (auto failed = clear_reserve(look)) return std::unexpected(std::move(*failed));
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
  if (auto failed = names.date()) return std::unexpected(std::move(*failed));
  auto back =
      desktop::move_no_replace(*moved_dir, original_place->name, *original_dir, original_place->name, names.made());
  if (!back) {
    if (back.error().kind == FsSafetyErrorKind::DestinationExists) return Steps(refusal_with_reason(kOriginalOccupied));
    if (back.error().kind == FsSafetyErrorKind::BothNamesRemain) {
      return std::unexpected(
          left_with_two_names(outcome.before_path, after_path, desktop::display_fs_safety_error(back.error())));
    }
    if (const auto& refused = names.refused()) {
      return journal_refused(outcome, back.error().kind == FsSafetyErrorKind::PlaceholderRemains, *refused);
    }
    if (back.error().kind == FsSafetyErrorKind::PlaceholderRemains) {
      return std::unexpected(
          placeholder_left(outcome.before_path, operation_error_from_fs(back.error()), back.error().os.display()));
    }
    return step_failed(folder, nothing_changed_fs(back.error()));
  }
  return Steps(StepsDone{{moved_back}});
}

// The photo under its receipt's Trash name, as the undo of a delete finds it.
struct TrashedPhoto {
  PhotoLook look;
  std::optional<NamePlace> place;
  std::optional<desktop::FileFingerprint> trashed;  // the receipt's fingerprint of it
};

// The Trash name a receipt holds its file under; none for a provider this build does not know.
std::optional<desktop::PlannedTrashName> trash_name_of(const desktop::TrashReceipt& receipt) {
  const auto provider = desktop::match_trash_provider(receipt.provider);
  if (!provider) return std::nullopt;
  return desktop::PlannedTrashName{*provider, receipt.location, receipt.token};
}

// Where the receipt's Trash name lies, when that can be had.
std::optional<NamePlace> trash_name_place(const desktop::TrashFolders& trash, const desktop::AuthorizedFolder& folder,
                                          const desktop::TrashReceipt& receipt) {
  const auto name = trash_name_of(receipt);
  if (!name) return std::nullopt;
  NamePlaces places(folder, trash);
  auto place = places.of_trash_name(*name);
  if (!place) return std::nullopt;
  return std::move(*place);
}

TrashedPhoto look_at_trashed(const desktop::TrashFolders& trash, const desktop::AuthorizedFolder& folder,
                             const desktop::TrashReceipt& receipt) {
  TrashedPhoto photo;
  auto place = trash_name_place(trash, folder, receipt);
  if (!place) return photo;
  auto trashed = desktop::parse_file_fingerprint(place->folder, receipt.token, receipt.snapshot);
  if (trashed) photo.look = look_at_photo(place->folder, receipt.token, *trashed);
  photo.place = std::move(*place);
  if (trashed) photo.trashed = std::move(*trashed);
  return photo;
}

// The restore of the photo into its free old place.
StepsOutcome restore_vacant(const desktop::TrashFolders& trash, const desktop::AuthorizedFolder& folder,
                            const desktop::OperationOutcome& outcome, UndoNames& names) {
  const desktop::TrashReceipt& receipt = *outcome.trash;
  // Dated after the restore's own check of the trashed file, which hashes it.
  std::optional<UndoFailure> not_dated;
  const auto date = [&] {
    not_dated = names.date();
    return !not_dated;
  };
  auto restored = desktop::restore_from_trash(trash, folder, receipt, outcome.before_path, names.made(), date);
  if (not_dated) return std::unexpected(std::move(*not_dated));
  if (!restored) {
    if (restored.error().kind == desktop::TrashErrorKind::BothNamesRemain) {
      return std::unexpected(left_with_two_names(outcome.before_path, receipt.location,
                                                 "restore from Trash failed: " + restored.error().text));
    }
    if (const auto& refused = names.refused()) {
      return journal_refused(outcome, restored.error().kind == desktop::TrashErrorKind::PlaceholderRemains, *refused);
    }
    if (restored.error().kind == desktop::TrashErrorKind::TrashUnavailable) {
      return Steps(refusal_with_reason(restored.error().text));
    }
    if (restored.error().kind == desktop::TrashErrorKind::PlaceholderRemains) {
      return std::unexpected(placeholder_left(outcome.before_path,
                                              desktop::operation_error_from_trash(restored.error()),
                                              restored.error().text));
    }
    UndoFailure failure = nothing_changed(desktop::operation_error_from_trash(restored.error()));
    failure.text = "restore from Trash failed: " + restored.error().text;
    return step_failed(folder, std::move(failure));
  }
  // The photo is back: a record the restore could not remove stays recorded under the undo's
  // names for the sweep.
  return Steps(StepsDone{{finished_undo_text(outcome)}, restored->record_left});
}

StepsOutcome restore(DesktopWorkspace& workspace, const desktop::AuthorizedFolder& folder,
                     const desktop::OperationOutcome& outcome, UndoNames& names) {
  const desktop::TrashReceipt& receipt = *outcome.trash;
  if (!receipt.restorable) {
    return Steps(refusal_with_reason("this app cannot restore from the OS Trash; recover it manually from " +
                                     receipt.location));
  }
  auto vacant = original_place_vacant(folder, outcome.before_path);
  if (!vacant) return Steps(refusal_with_reason(kOriginalUnavailable));
  const auto trash = desktop::open_trash_folders(workspace.user_trash_dir, workspace.trash_dir);
  if (!*vacant) {
    const TrashedPhoto photo = look_at_trashed(trash, folder, receipt);
    if (!photo.place || !photo.trashed) return Steps(refusal_with_reason(kOriginalOccupied));
    const UndoLook look = look_before_undo(folder, photo.look, outcome.before_path, *photo.trashed, names);
    if (look.settlement.verdict == ChangeVerdict::Release && look.found.seen == NameSeen::Placeholder) {
      if (auto failed = clear_reserve(look)) return std::unexpected(std::move(*failed));
      return restore_vacant(trash, folder, outcome, names);
    }
    if (look.settlement.verdict != ChangeVerdict::Complete) return Steps(refusal_with_reason(kOriginalOccupied));
    // Restored earlier (its receipt was not written), or under both names (an earlier undo that
    // linked the photo back and could remove neither name): the Trash name and its record go. A
    // record that a stop or a refusal left beside the restored photo goes as well.
    if (auto failed = names.date()) return std::unexpected(std::move(*failed));
    std::optional<std::string> left = remove_name_record(*photo.place);
    if (look.action.step == NameStep::None) {
      if (left) return std::unexpected(record_left(outcome.before_path, *left));
      return Steps(StepsDone{});
    }
    if (!left) {
      left = take_name_step(look.action.step, *look.original, photo.place->folder, receipt.token, EmptyFileProof{});
    }
    if (left) {
      return std::unexpected(left_with_two_names(outcome.before_path, receipt.location,
                                                 "its Trash name could not be removed: " + *left));
    }
    return Steps(StepsDone{{finished_undo_text(outcome)}});
  }
  return restore_vacant(trash, folder, outcome, names);
}

// The names the undo's move back makes, recorded before its first step (see UndoNames): the
// photo's old place (where the drive may reserve it with an empty file) and the name its change's
// receipt holds it under (a Trash name, whose record goes once the photo is back). A stop or a refusal between any two of
// the move back's steps leaves what the next sweep settles from them.
std::vector<desktop::ChangeName> undo_names(const desktop::OperationOutcome& outcome) {
  std::vector<desktop::ChangeName> names;
  const auto place = desktop::split_parent_and_name(outcome.before_path.native());
  if (!place) return names;
  names.push_back(destination_change_name(place->parent.native(), place->name, outcome.before_path));
  if (outcome.after_path) {
    const auto moved = desktop::split_parent_and_name(outcome.after_path->native());
    if (moved) names.push_back(destination_change_name(moved->parent.native(), moved->name, *outcome.after_path));
  } else if (outcome.trash) {
    if (const auto name = trash_name_of(*outcome.trash)) names.push_back(trash_change_name(*name));
  }
  return names;
}

// The size of the photo as its change's receipt records it; none when that cannot be read.
std::optional<uint64_t> recorded_photo_size(const desktop::AuthorizedFolder& folder,
                                            const desktop::OperationOutcome& outcome) {
  const std::string_view text = outcome.after ? std::string_view(*outcome.after)
                                : outcome.trash ? std::string_view(outcome.trash->snapshot)
                                                : std::string_view();
  auto fingerprint = desktop::parse_file_fingerprint(folder, outcome.before_path, text);
  if (!fingerprint) return std::nullopt;
  return fingerprint->size;
}

UndoOutcome undo_locked(DesktopWorkspace& workspace, platform::Database& journal,
                        const desktop::AuthorizedFolder& folder, std::string_view request_id,
                        std::string_view journal_id) {
  auto receipt =
      BRISVALE_TRY_MAP(desktop::find_undo_receipt(journal, request_id, journal_id), nothing_changed_journal);
  if (receipt) {
    if (receipt->operation_id == journal_id) return UndoResult(AlreadyUndone{receipt->receipt});
    return std::unexpected(
        nothing_changed(OperationError::invalid_operation("undo request id belongs to another operation")));
  }
  auto entry = BRISVALE_TRY_MAP(desktop::load_operation(journal, journal_id), nothing_changed_journal);
  if (!entry) {
    return std::unexpected(
        nothing_changed_journal(desktop::JournalError::of(desktop::JournalErrorKind::UnknownOperation)));
  }
  if (entry->state != desktop::OperationState::Applied) return refusal_with_reason("this change has not been applied");
  const auto outcome = BRISVALE_TRY_MAP(desktop::parse_outcome(entry->outcome.value_or("")), nothing_changed);
  if (!outcome.after_path && !outcome.trash) {
    return refusal_with_reason("this change did not move any file, so there is nothing to undo");
  }
  // Through a folder that is not in place every look at the disk would fail, and read as if the
  // photo were gone.
  if (!desktop::check_folder_in_place(folder)) return refusal_with_reason(kOriginalUnavailable);
  UndoNames names(journal, journal_id, folder_path_text(folder.path), undo_names(outcome));
  // A failure keeps the names: what it left under them is the sweep's to settle.
  const Steps steps = outcome.after_path ? BRISVALE_TRY(move_back(folder, outcome, names))
                                         : BRISVALE_TRY(restore(workspace, folder, outcome, names));
  if (const auto* refused = std::get_if<UndoResult>(&steps)) {
    // A refusal moved nothing. Its names stay only while the photo's old place holds an empty file
    // that they prove an earlier try reserved it with, which the next try or a sweep removes only
    // while its name is recorded. Kept otherwise (a person's own empty file there included), they
    // would read as an undo under way, and a photo the person brings back by hand as one the
    // program restored.
    if (!names.reserve_left(folder, outcome.before_path, recorded_photo_size(folder, outcome))) names.forget();
    return *refused;
  }
  const StepsDone& done = std::get<StepsDone>(steps);
  const std::string text = done.done.empty() ? std::string("nothing to change") : join_reasons(done.done);
  auto recorded = desktop::record_undo_receipt(journal, request_id, journal_id, text);
  if (!recorded) {
    // The photo may be back already, with nothing that says so.
    UndoFailure failure = nothing_changed_journal(recorded.error());
    failure.may_have_changed = !done.done.empty();
    return std::unexpected(std::move(failure));
  }
  if (!done.leftover) names.forget();
  return UndoResult(Undone{text});
}

}  // namespace

std::string finished_undo_text(const desktop::OperationOutcome& outcome) {
  if (outcome.after_path) return "moved back to " + platform::utf8_lossy(outcome.before_path.native());
  return "restored from Trash";
}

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
                                                              std::string_view request_id,
                                                              std::string_view journal_id) {
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return std::unexpected(nothing_changed(operation_error_from_workspace(journal.error())));
  // The change is held busy for the whole undo: the sweep of leftovers leaves the names of a busy
  // change alone, so it never looks at the undo's names while the undo makes them.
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
    const std::string_view lead = failure.may_have_changed ? "Undo failed and may need manual recovery: "
                                                           : "Undo failed, and nothing was changed: ";
    return ActionOutcome{"failed", std::string(lead) + failure.text + "."};
  }
  if (std::holds_alternative<Undone>(*result)) {
    return ActionOutcome{"undone", "Undone. The photo is back where it was."};
  }
  if (std::holds_alternative<AlreadyUndone>(*result)) {
    return ActionOutcome{"already_undone", "This was already undone."};
  }
  return ActionOutcome{"unavailable",
                       "Undo is not available, and nothing was changed: " + std::get<Refused>(*result).reason + "."};
}

}  // namespace brisvale::app
