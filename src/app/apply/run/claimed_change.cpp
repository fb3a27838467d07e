/*
 * Carries one claimed change from check to result: the photo is compared with the fingerprint in
 * its intent, then moved to Trash or into a destination subfolder. A failure comes back as a
 * SettlingError, and how far the move got decides whether the claim is released or parked. Names
 * go to the journal through the ChangeNameWriter from inside the move's callbacks; these can only
 * answer yes or no, so PlaceholderRecorder keeps the journal's error until the move has returned.
 * An organise move is hashed again at its new place, while a Trash move is taken as done once it
 * gives a receipt.
 */
#include "app/apply/run/claimed_change.h"

#include <optional>
#include <string>
#include <vector>

#include "app/apply/names/change_names.h"
#include "app/apply/run/folder_state.h"
#include "app/workspace/folder_presence.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/safety/relative_path.h"
#include "platform/dir_fs.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

using desktop::FsSafetyError;
using desktop::FsSafetyErrorKind;
using desktop::OperationError;

SettlingError release_with(OperationError error) { return SettlingError{std::move(error), ClaimSettlement::Release}; }
SettlingError release_with_fs(FsSafetyError error) {
  return release_with(desktop::operation_error_from_fs(std::move(error)));
}
SettlingError park_with_attention(std::string what) {
  return SettlingError{OperationError::attention_required(std::move(what)), ClaimSettlement::Park};
}
// The journal did not take a name: nothing was made under it.
SettlingError release_unrecorded(OperationError error) { return release_with(std::move(error)); }

// Records the placeholder a move has just made; keeps the journal's refusal, which stops the move.
struct PlaceholderRecorder {
  // Held by reference, so a recorder must not outlive the writer; both uses are locals of
  // functions that got the writer as a parameter.
  const ChangeNameWriter& write;
  // Empty until a journal write fails. It is read after the move has returned, to tell a stop
  // asked for by the journal from a failure of the file system.
  std::optional<OperationError> refused;

  bool record(const desktop::ChangeName& name, const platform::EntryStat& made) {
    auto written = write.placeholder(name, placeholder_identity_of(made));
    if (!written) refused = std::move(written.error());
    return written.has_value();
  }
};

// The source's parent (empty for a file right in the folder) and its file name.
struct SourcePlace {
  std::string parent;
  std::string name;
};

// Splits the path at its last part: "a/b/c.jpg" gives parent "a/b" and name "c.jpg", while "c.jpg"
// alone gives an empty parent.
std::expected<SourcePlace, FsSafetyError> source_place(const std::filesystem::path& relative) {
  auto parts = desktop::plain_parts(relative.native());
  // A path without parts has no file name, and back() on an empty vector would be undefined.
  if (!parts || parts->empty()) return std::unexpected(FsSafetyError::of(FsSafetyErrorKind::InvalidFilename));
  SourcePlace place;
  // The name has to be taken out before pop_back destroys the element that holds it.
  place.name = std::move(parts->back());
  parts->pop_back();
  place.parent = desktop::join_parts(*parts);
  return place;
}

// The destination folder may be missing (it is created) but must not be a link, a mount point
// or anything but a directory; the target name in it must be free.
std::expected<void, FsSafetyError> check_organise_places(const desktop::AuthorizedFolder& folder,
                                                         const std::string& destination, const std::string& name) {
  // A failed look is not reported here: a missing folder is allowed, and the look at the target
  // name below passes through the same folder and meets other errors again.
  if (auto existing = platform::stat_beneath(folder.dir->get(), destination)) {
    if (existing->type == platform::EntryType::Symlink || existing->mount_root) {
      return std::unexpected(FsSafetyError::of(FsSafetyErrorKind::LinkNotAllowed));
    }
    if (existing->type != platform::EntryType::Directory) {
      return std::unexpected(FsSafetyError::of(FsSafetyErrorKind::NotADirectory));
    }
  }
  // A missing destination folder ends in NotFound here too, which is the passing answer. The name
  // can still be taken between this look and the move, so the move itself goes through
  // move_no_replace.
  auto target = platform::stat_beneath(folder.dir->get(), destination + "/" + name);
  if (target) return std::unexpected(FsSafetyError::of(FsSafetyErrorKind::DestinationExists));
  // Only NotFound shows that the name is free; after another error nothing is known about it, so
  // the change stops.
  if (target.error().kind() != platform::OsErrorKind::NotFound) {
    return std::unexpected(FsSafetyError::io(target.error()));
  }
  return {};
}

// Turns the result of move_to_trash into a settlement. The failures that leave something behind
// are parked by their kind; for the others the photo is looked at again, and the claim is released
// only if it is still as the intent recorded it.
std::expected<void, SettlingError> move_to_trash_verified(const desktop::AuthorizedFolder& folder,
                                                          const desktop::TrashFolders& trash,
                                                          const desktop::OperationIntent& intent,
                                                          const ChangeNameWriter& write_names,
                                                          desktop::OperationOutcome& record) {
  // Each Trash folder tried gets its name recorded before anything is made there.
  PlaceholderRecorder recorder{write_names, std::nullopt};
  // The callbacks capture the recorder and the writer by reference, so the watch must not be used
  // after this function returns.
  desktop::TrashMoveWatch watch;
  watch.name_chosen = [&](const desktop::PlannedTrashName& planned) {
    const desktop::ChangeName names[] = {trash_change_name(planned)};
    auto written = write_names.names(names);
    if (!written) recorder.refused = std::move(written.error());
    return written.has_value();
  };
  watch.placeholder_made = [&](const desktop::PlannedTrashName& planned, const platform::EntryStat& placeholder) {
    return recorder.record(trash_change_name(planned), placeholder);
  };
  // `carry_out_claimed_change` has just verified the photo against its review.
  auto receipt = desktop::move_to_trash(trash, folder, intent.file, desktop::ReviewCheck::CheckedByCaller, watch);
  // A leftover placeholder outranks the journal's refusal: an empty file may still lie in Trash,
  // so that case goes on to be parked below instead of being released.
  if (!receipt && recorder.refused && receipt.error().kind != desktop::TrashErrorKind::PlaceholderRemains) {
    return std::unexpected(release_unrecorded(std::move(*recorder.refused)));
  }
  if (receipt) {
    record.trash = std::move(*receipt);
    return {};
  }
  // The photo is reachable under two names here, so the change is neither done nor undone, and
  // running it again from a released claim would start from a wrong picture.
  if (receipt.error().kind == desktop::TrashErrorKind::BothNamesRemain) {
    return std::unexpected(park_with_attention(platform::utf8_lossy(intent.file.relative.native()) +
                                               " was left with a second name in Trash: " +
                                               desktop::display_trash_error(receipt.error())));
  }
  if (receipt.error().kind == desktop::TrashErrorKind::PlaceholderRemains) {
    return std::unexpected(park_with_attention(platform::utf8_lossy(intent.file.relative.native()) +
                                               " was not moved to Trash: " +
                                               desktop::display_trash_error(receipt.error())));
  }
  // The error alone does not say where the photo is, so it is checked against its fingerprint once
  // more. Release depends on this look, not on the kind of error.
  if (desktop::check_unchanged(folder, intent.file)) {
    return std::unexpected(release_with(desktop::operation_error_from_trash(receipt.error())));
  }
  // Through a folder that left its place (its drive pulled) the photo cannot be seen either way:
  // the folder's own sentence is what is known, and a look once it is back settles the change.
  if (folder_state(folder) == FolderState::Unavailable) {
    return std::unexpected(park_with_attention(std::string(kDriveAwayText)));
  }
  // The folder is still in place here, yet the photo could not be confirmed as unchanged, so the
  // claim must not be released.
  return std::unexpected(park_with_attention("the file is no longer in place after a failed Trash move: " +
                                             desktop::display_trash_error(receipt.error())));
}

// Works in a fixed order: check the places, make the subfolder, open both folders, record the
// name, move, hash. A failure before the move releases the claim; after it, each failure parks.
std::expected<void, SettlingError> organise_verified(const desktop::AuthorizedFolder& folder,
                                                     const desktop::OperationIntent& intent,
                                                     const std::filesystem::path& target,
                                                     const ChangeNameWriter& write_names,
                                                     const AfterMoveHook& after_move,
                                                     desktop::OperationOutcome& record) {
  // Needs an intent that has a destination; the caller comes here only when organise_target gave a
  // target.
  const std::string& destination = *intent.action.destination;
  auto place = source_place(intent.file.relative);
  if (!place) return std::unexpected(release_with_fs(place.error()));
  if (auto checked = check_organise_places(folder, destination, place->name); !checked) {
    return std::unexpected(release_with_fs(checked.error()));
  }
  // Comes after the checks, so a link or a taken name is refused before a folder is made. A later
  // release does not remove a subfolder made here.
  if (auto made = desktop::ensure_subfolder(folder, destination); !made) {
    return std::unexpected(release_with_fs(made.error()));
  }
  // Both folders are opened before the move, and the same two handles serve the way back if the
  // hash disagrees.
  auto source_dir = desktop::open_subfolder(folder, place->parent);
  if (!source_dir) return std::unexpected(release_with_fs(source_dir.error()));
  auto destination_dir = desktop::open_subfolder(folder, destination);
  if (!destination_dir) return std::unexpected(release_with_fs(destination_dir.error()));
  const desktop::ChangeName name = destination_change_name(destination, place->name, target);
  const desktop::ChangeName names[] = {name};
  // Has to succeed before the move starts, so that the journal knows the new name if the run ends
  // halfway.
  if (auto written = write_names.names(names); !written) return std::unexpected(release_unrecorded(written.error()));
  PlaceholderRecorder recorder{write_names, std::nullopt};
  const platform::PlaceholderMade made = [&](const platform::EntryStat& placeholder) {
    return recorder.record(name, placeholder);
  };
  if (auto moved = desktop::move_no_replace(*source_dir, place->name, *destination_dir, place->name, made); !moved) {
    if (moved.error().kind == FsSafetyErrorKind::BothNamesRemain) {
      return std::unexpected(park_with_attention(
          platform::utf8_lossy(intent.file.relative.native()) + " was left with a second name, " +
          platform::utf8_lossy(target.native()) + ": " + desktop::display_fs_safety_error(moved.error())));
    }
    // Tested before the recorder's refusal, as with Trash: a refused record can also leave the
    // empty file behind, and then the claim must be parked.
    if (moved.error().kind == FsSafetyErrorKind::PlaceholderRemains) {
      return std::unexpected(park_with_attention(platform::utf8_lossy(intent.file.relative.native()) +
                                                 " was not moved, and an empty file may hold its new name, " +
                                                 platform::utf8_lossy(target.native()) + ": " +
                                                 desktop::display_fs_safety_error(moved.error())));
    }
    // The journal's error is preferred over the move's own, since the callback could only return
    // false and the move cannot know the reason.
    if (recorder.refused) return std::unexpected(release_unrecorded(std::move(*recorder.refused)));
    return std::unexpected(release_with_fs(moved.error()));
  }

  // The photo has moved: from here on a failure leaves its state to be looked at.
  if (after_move) after_move(target);
  auto moved_file = desktop::hash_file_stable(folder, target);
  if (!moved_file) {
    // Its drive went away in the middle of the move: what is known is the folder's sentence, and a
    // look once the drive is back settles the change.
    if (folder_state(folder) == FolderState::Unavailable) {
      return std::unexpected(park_with_attention(std::string(kDriveAwayText)));
    }
    return std::unexpected(moved_file_unverified_error(moved_file.error()));
  }
  // Catches a photo whose content changed after verify_unchanged had passed but before the move
  // took it away.
  if (!desktop::fingerprints_match(*moved_file, intent.file)) {
    // The way back does not overwrite either: if a new file has taken the old name meanwhile, the
    // photo stays in the destination. Even a successful return is parked, because the file is no
    // longer the one that was reviewed.
    const bool put_back = desktop::move_no_replace(*destination_dir, place->name, *source_dir, place->name).has_value();
    return std::unexpected(park_with_attention(
        std::string("the source changed during the move; it was ") +
        (put_back ? "put back without overwriting anything" : "left in the destination folder")));
  }
  // Filled in only after the fingerprints matched, so an after path in the record stands for a
  // verified file.
  record.after_path = target;
  record.after = desktop::format_fingerprint(*moved_file);
  return {};
}

}  // namespace

std::expected<ChangeDone, SettlingError> carry_out_claimed_change(
    const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash, const desktop::OperationIntent& intent,
    const ChangeNameWriter& write_names, const AfterMoveHook& after_move, const BeforeMoveHook& before_move) {
  // Runs before anything is recorded or made, so a photo that differs from its review is released
  // with no trace of the change.
  if (auto unchanged = desktop::verify_unchanged(folder, intent.file); !unchanged) {
    return std::unexpected(release_with_fs(unchanged.error()));
  }
  if (before_move) before_move(intent.file.relative);
  ChangeDone done;
  // Taken from the intent without reading the file again, as the check above has just found the
  // photo to match it.
  done.record.before_path = intent.file.relative;
  done.record.before = desktop::format_fingerprint(intent.file);
  if (intent.action.kind == desktop::IntentActionKind::Trash) {
    // The record is filled in place; on failure the whole ChangeDone is dropped, so a half-filled
    // record does not reach the caller.
    if (auto trashed = move_to_trash_verified(folder, trash, intent, write_names, done.record); !trashed) {
      return std::unexpected(trashed.error());
    }
    done.file_moved = true;
    return done;
  }
  const auto target = desktop::organise_target(intent);
  // A change without a target moves nothing and still succeeds: file_moved stays false and the
  // record holds only the before path and fingerprint.
  if (!target) return done;
  if (auto organised = organise_verified(folder, intent, *target, write_names, after_move, done.record); !organised) {
    return std::unexpected(organised.error());
  }
  done.file_moved = true;
  return done;
}

}  // namespace brisvale::app
