// Finding a trashed file again when the record of where it went was lost (the move into the
// Trash happened, the note of it was never written): the Trash folders that a move of the
// reviewed file could have used are looked through, and only a file that matches the reviewed
// fingerprint counts.
//
// In the disk Trash a candidate is a ".trashinfo" record whose path is the file's former path,
// with its file beside it; in the user and staged Trash it is a name of 32 hexadecimal digits,
// "-" and the file's name. Nothing is moved or changed; the disk Trash is prepared as for a move or a restore,
// so that a found file's receipt names the very folder a restore will use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/hash/fingerprint.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"
#include "desktop/trash/trash_receipt.h"

namespace brisvale::desktop {

struct TrashSearch {
  // A restorable receipt for each matching file, in the order the providers are tried.
  std::vector<TrashReceipt> matches;
  // The Trash folders looked through to the end, as display paths.
  std::vector<std::string> searched;
  // What could not be looked through (or only part of it), each as a display path or reason.
  std::vector<std::string> unsearched;
};

TrashSearch search_trash_for(const TrashFolders& folders, const AuthorizedFolder& root,
                             const FileFingerprint& reviewed);

// A name in a Trash folder that holds the very file still at its place (same st_dev, st_ino): a
// move into the Trash that linked the file there and could not remove its old name, or the Trash
// file of another change whose photo is a second hard link of this one.
struct TrashSecondName {
  AuthorizedFolder trash;
  std::string token;
  // The disk Trash's record folder, when the name lies in the disk Trash.
  std::optional<std::filesystem::path> record_folder;
};

struct TrashSecondNames {
  std::vector<TrashSecondName> found;
  // The Trash folders that could not be listed to their end, each as a display path or reason:
  // they may hold a second name too.
  std::vector<std::string> unlisted;
};

// The second names of the file at `relative` beneath `root` among the names a move of it into
// each Trash folder could have given it; none when nothing is at `relative` or the file has one
// name only (no Trash folder is listed then).
TrashSecondNames trash_second_names(const TrashFolders& folders, const AuthorizedFolder& root,
                                    const std::filesystem::path& relative);

// The names in the disk Trash of the root's filesystem whose ".trashinfo" record names the file at
// `relative` as its former path, whatever lies under them now. Only "$R" names count: only this
// program gives them, so such a record is one of its own moves of that file. `unlisted` says why
// the records could not all be read, when that is so.
struct RecordedDiskNames {
  std::vector<PlannedTrashName> names;
  std::optional<std::string> unlisted;
};

RecordedDiskNames disk_trash_names_recorded_for(const AuthorizedFolder& root, const std::filesystem::path& relative);

}  // namespace brisvale::desktop
