// What a move into a Trash that did not happen can leave behind on a drive that failed part-way:
// a ".trashinfo" record without its file (its write, its flush or its removal failed), and the
// empty file that reserved the Trash name where the drive has neither a no-replace rename nor hard
// links (its removal failed, or the program stopped before the rename). Both are taken away once
// the drive answers again, and only while they are still what such a move leaves: a record whose
// file is not there, an empty file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::desktop {

// Removes each record of the disk Trash (`info_folder`, its files in `files`) that has no file
// and either names `former_path` or is one of this program's ("$R" names) left empty by a write
// that failed. Best effort: a record that cannot be removed is tried again at the next move.
void drop_records_without_files(const AuthorizedFolder& files, const std::filesystem::path& info_folder,
                                std::string_view former_path);

// Whether another change's receipt holds the Trash file at this display location.
using HeldTrashLocation = std::function<bool(const std::string& location)>;

// While the photo at `relative` is in place (a regular file that is not empty), removes the empty
// files that a move of it into a Trash folder could have left under a Trash name (with their
// records in the disk Trash) and its records without files. A file that another change's receipt
// holds is never taken. None once nothing of the kind is known to stay; else what stays, and why.
std::optional<std::string> clear_trash_placeholders(const TrashFolders& folders, const AuthorizedFolder& root,
                                                    const std::filesystem::path& relative,
                                                    const HeldTrashLocation& held);

}  // namespace brisvale::desktop
