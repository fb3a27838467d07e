// Reconciliation's one change to the disk: a move that linked the photo's new name and could then
// remove neither name (a drive that refused every unlink) left one file under two names. Once the
// drive answers, the name the change did not mean to keep is removed, only while both names still
// hold the same file: for a move into a subfolder the old name (the move is then complete), for a
// move into a Trash the Trash name with its record (the photo is then untouched).
//
// A Trash name is removed only when this change's own journal record names it: the Trash folders
// are shared, and a second hard link of the photo may lie there as another change's deleted file.
// A Trash file that another applied change's receipt holds is never touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/apply/reconcile_decision.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

// None when the change's photo now has no second name that is this change's to settle; otherwise
// what kept one, or why it could not be ruled out, for the park reason. `recorded` is the text the
// journal holds for the change (the reason it was parked with), which names the Trash name that
// its move left.
std::optional<std::string> clear_second_names(const desktop::AuthorizedFolder& folder,
                                              const desktop::TrashFolders& trash, std::string_view intent_text,
                                              std::string_view recorded, const HeldElsewhere& held);

}  // namespace brisvale::app
