// Reconciliation's one change to the disk: a move that linked the photo's new name and could then
// remove neither name (a drive that refused every unlink) left one file under two names. Once the
// drive answers, the name the change did not mean to keep is removed, only while both names still
// hold the same file: for a move into a subfolder the old name (the move is then complete), for a
// move into a Trash the Trash name with its record (the photo is then untouched).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

// None when the change's photo now has at most one name; otherwise what kept a second name, for
// the park reason.
std::optional<std::string> clear_second_names(const desktop::AuthorizedFolder& folder,
                                              const desktop::TrashFolders& trash, std::string_view intent_text);

}  // namespace brisvale::app
