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
// Nothing here takes a lock; the caller holds the operation's busy guard and journal claim.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/hash/fingerprint.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash_error.h"
#include "desktop/trash/trash_receipt.h"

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

// The disk Trash serving the folder's filesystem (created when missing); none on a network
// filesystem; TrashUnavailable with a text naming the path that failed.
TrashResult<std::optional<VolumeTrashFolder>> volume_trash_folder(const std::filesystem::path& folder);

struct ParentFolder {
  AuthorizedFolder folder;
  std::string name;
};

// The folder that holds the file of the relative path, opened below the root, and the file's name.
TrashResult<ParentFolder> open_parent_folder(const AuthorizedFolder& root, const std::filesystem::path& relative);

// Called with the Trash name right after the file was moved into the Trash folder, before it is
// verified there.
using AfterTrashMove = std::function<void(std::string_view token)>;

// Moves the reviewed file into one Trash folder and verifies it there. Before the move nothing
// changed on failure; when the verification after the move fails, the file stays in the Trash
// folder and the error text says where. With `record_folder` (the disk Trash's "info" folder), the
// file's ".trashinfo" record is created there before the move, never replacing one, and removed
// again when the move did not happen; once the file has moved the record stays, whatever the
// verification finds. A record that cannot be created fails the move, and the file stays where
// it was.
TrashResult<TrashReceipt> trash_move_verified(const AuthorizedFolder& trash, const AuthorizedFolder& root,
                                              const FileFingerprint& reviewed, TrashProvider provider,
                                              const AfterTrashMove& after_move = {},
                                              const std::optional<std::filesystem::path>& record_folder = {});

// Whether a move begins by checking that the file is still exactly as reviewed, or the caller
// has just made that check itself (hashing a large file twice in a row proves nothing more: a
// change after the check is caught by the verification after the move either way).
enum class ReviewCheck : uint8_t { Check, CheckedByCaller };

// Tries the providers in order; `check` applies to the first move tried.
TrashResult<TrashReceipt> move_to_trash(const TrashFolders& folders, const AuthorizedFolder& root,
                                        const FileFingerprint& reviewed, ReviewCheck check = ReviewCheck::Check);

// Moves a trashed file back under its former relative path; refused when that name is taken or
// the file changed in the Trash folder. With BothNamesRemain (a drive that refused the unlinks of
// the link form) the file is back in place and still under its Trash name, and its disk Trash
// record is removed all the same: no record may say that a photo in place was deleted.
TrashResult<void> restore_from_trash(const TrashFolders& folders, const AuthorizedFolder& root,
                                     const TrashReceipt& receipt, const std::filesystem::path& former_relative);

// Finishes a restore that left the file under both names: while the receipt's Trash name and the
// former relative path hold the same file, the Trash name's record goes, then the Trash name.
// True when the Trash name was removed; false when the two do not hold the same file (one of them
// missing included), and nothing was touched.
TrashResult<bool> drop_restored_trash_name(const TrashFolders& folders, const AuthorizedFolder& root,
                                           const TrashReceipt& receipt, const std::filesystem::path& former_relative);

// Whether the receipt's Trash folder still holds an entry under the receipt's Trash name;
// TrashUnavailable as for a restore when that folder cannot be had.
TrashResult<bool> trash_holds_receipt_file(const TrashFolders& folders, const AuthorizedFolder& root,
                                           const TrashReceipt& receipt);

}  // namespace brisvale::desktop
