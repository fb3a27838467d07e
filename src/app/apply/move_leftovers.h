// Reconciliation's look for what a move that did not happen left on a drive with neither a
// no-replace rename nor hard links: the empty file that reserved the photo's new name, under its
// destination or a Trash name, when the rename failed and its removal failed too, or when the
// program stopped between the reserve and the rename. While the photo is still in its place (a
// file that is not empty), such an empty file is the move's own and goes, with a Trash record
// that names it and any record the move left without its file; then the change reads as
// untouched, and its retry is not refused for a name that is taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/apply/reconcile_decision.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

// None when no empty file of the change's move is known to stay; otherwise what stays, for the
// park reason. A Trash file that another change's receipt holds is never taken.
std::optional<std::string> clear_move_leftovers(const desktop::AuthorizedFolder& folder,
                                                const desktop::TrashFolders& trash, std::string_view intent_text,
                                                const HeldElsewhere& held);

}  // namespace brisvale::app
