// The Trash providers: moving a reviewed file into a Trash folder with verification, and moving
// it back.
//
// Three providers are tried in a fixed order: the optional user Trash folder ("user_trash"), the
// freedesktop.org Trash of the file's own filesystem ("volume_trash", "disk Trash" in messages)
// and the application's own Trash folder ("staged"). A move is a rename within one filesystem
// that never replaces a file and never copies; the moved file is hashed again where it now lies.
// When a provider fails, the next one is tried only after the file was shown untouched in its
// old place, so a failure never hides a file that may have moved. A file goes into the disk
// Trash only with its ".trashinfo" record, written before the move, so that file managers can
// list and restore it; when the record cannot be written, that Trash has failed.
//
// The Trash name of each attempt is chosen here but told to the caller before anything is made
// under it (the record, the link or the empty file that reserves the name), so that the caller
// can keep it where a stop at any later step still finds it, and can stop the move when it
// cannot. The same goes for the empty file's inode and time on a drive that needs one.
//
// Nothing here takes a lock; the caller holds the operation's busy guard and journal claim.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/hash/fingerprint.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash_error.h"
#include "desktop/trash/trash_receipt.h"
#include "platform/dir_fs.h"

namespace brisvale::desktop {

struct TrashFolders {
  std::optional<AuthorizedFolder> user_trash;  // absent when not given or not openable
  std::optional<AuthorizedFolder> staged;      // absent when not openable
};

// Opens what it can; a folder that fails to open is left absent.
TrashFolders open_trash_folders(const std::optional<std::filesystem::path>& user_trash,
                                const std::filesystem::path& staged);

// The disk Trash of a filesystem: the folder the trashed files go to, and the folder of their
// ".trashinfo" records.
struct VolumeTrashFolder {
  AuthorizedFolder files;
  std::filesystem::path info;
};

// The disk Trash serving the held folder's filesystem (created when missing), found through its
// path and taken only when it lies on the held directory's filesystem: after another drive took
// the folder's place, TrashUnavailable. None on a network filesystem; TrashUnavailable with a
// text naming the path that failed.
TrashResult<std::optional<VolumeTrashFolder>> volume_trash_folder(const AuthorizedFolder& folder);

struct ParentFolder {
  AuthorizedFolder folder;
  std::string name;
};

// The folder that holds the file of the relative path, opened below the root, and the file's name.
TrashResult<ParentFolder> open_parent_folder(const AuthorizedFolder& root, const std::filesystem::path& relative);

// One name a move into a Trash may give the file: the Trash folder (by its provider) and the
// name in it.
struct PlannedTrashName {
  TrashProvider provider = TrashProvider::Staged;
  std::string location;  // the Trash folder's path joined with the token, as receipts give it
  std::string token;
  bool operator==(const PlannedTrashName&) const = default;
};

// The Trash folder of one provider for the folder `root`: the user or staged Trash, or the disk
// Trash with its record folder; none where the provider has no folder (none is set, or a network
// filesystem has no disk Trash), TrashUnavailable when the disk Trash cannot be had now.
struct PlannedTrashFolder {
  AuthorizedFolder files;
  std::optional<std::filesystem::path> record_folder;  // the disk Trash's "info" folder
};
TrashResult<std::optional<PlannedTrashFolder>> provider_trash_folder(const TrashFolders& folders,
                                                                     const AuthorizedFolder& root,
                                                                     TrashProvider provider);

// Whether the name lies in this folder: its location is the folder's path joined with its token.
// A folder that is not where the name was planned (the setting changed, or another drive is
// there) is not the one the name belongs to.
bool holds_planned_name(const PlannedTrashFolder& folder, const PlannedTrashName& name);

// Removes the ".trashinfo" record of `token` from a disk Trash's record folder; done also when
// none is kept there. MoveFailed names the path that failed.
TrashResult<void> remove_trash_record(const std::filesystem::path& record_folder, std::string_view token);

// Called with the Trash name right after the file was moved into the Trash folder, before it is
// verified there.
using AfterTrashMove = std::function<void(std::string_view token)>;

// What a move into a Trash tells its caller before it makes anything there, so that the caller
// can record it first. `name_chosen`: the name the file is about to get in the next Trash folder
// tried, before its ".trashinfo" record, a placeholder or the file's new name is made there.
// `placeholder_made`: the empty file just made under that name to reserve it (a drive with
// neither a no-replace rename nor hard links), before the rename over it. Either answering false
// stops the move: what it made there goes again, no other Trash is tried, and the move fails with
// the file left in place (PlaceholderRemains when the placeholder could not go).
struct TrashMoveWatch {
  std::function<bool(const PlannedTrashName& name)> name_chosen;
  std::function<bool(const PlannedTrashName& name, const platform::EntryStat& placeholder)> placeholder_made;
};

// Moves the reviewed file into one Trash folder under its own new name and verifies it there.
// Before the move nothing changed on failure; when the verification after the move fails, the
// file stays in the Trash folder and the error text says where. With `record_folder` (the disk
// Trash's "info" folder), the file's ".trashinfo" record is created there before the move, never
// replacing one, and removed again when the move did not happen; once the file has moved the
// record stays, whatever the verification finds. A record that cannot be created fails the move,
// and the file stays where it was.
TrashResult<TrashReceipt> trash_move_verified(const AuthorizedFolder& trash, const AuthorizedFolder& root,
                                              const FileFingerprint& reviewed, TrashProvider provider,
                                              const AfterTrashMove& after_move = {},
                                              const std::optional<std::filesystem::path>& record_folder = {});

// Whether a move begins by checking that the file is still exactly as reviewed, or the caller
// has just made that check itself (hashing a large file twice in a row proves nothing more: a
// change after the check is caught by the verification after the move either way).
enum class ReviewCheck : uint8_t { Check, CheckedByCaller };

// Tries the providers in order, the names of all drawn from one random name; `check` applies to
// the first move tried.
TrashResult<TrashReceipt> move_to_trash(const TrashFolders& folders, const AuthorizedFolder& root,
                                        const FileFingerprint& reviewed, ReviewCheck check = ReviewCheck::Check,
                                        const TrashMoveWatch& watch = {});

// Moves a trashed file back under its former relative path; refused when that name is taken or
// the file changed in the Trash folder. With BothNamesRemain (a drive that refused the unlinks of
// the link form) the file is back in place and still under its Trash name, and its disk Trash
// record is removed all the same: no record may say that a photo in place was deleted. `made` is
// told of the empty file that reserves the former name where the drive moves only that way; with
// PlaceholderRemains (that empty file could not be removed after the move failed) the text is the
// failed move's cause alone. `before_move` is asked after the file's checks, right before the move
// that may reserve the former name; false stops the restore there with MoveFailed, nothing moved.
struct RestoredFromTrash {
  bool record_left = false;  // the disk Trash record that lists it as deleted could not be removed
};
TrashResult<RestoredFromTrash> restore_from_trash(const TrashFolders& folders, const AuthorizedFolder& root,
                                                  const TrashReceipt& receipt,
                                                  const std::filesystem::path& former_relative,
                                                  const platform::PlaceholderMade& made = {},
                                                  const std::function<bool()>& before_move = {});

}  // namespace brisvale::desktop
