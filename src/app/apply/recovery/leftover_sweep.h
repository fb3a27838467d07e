// The sweep of what settled changes left on a folder's drive under the names their journal
// entries record (journal_names.h): the empty file that reserved a name, which a failed move
// could not remove, and a ".trashinfo" record that a failed Trash move left without its file.
// Once the drive answers again, each goes while it is still what the change made, and a name with
// nothing of its change left under it is dropped. On the folder's own drive (its disk Trash, a
// destination) finding nothing says so only while the change's photo is seen there as it was:
// another card mounted at the folder's place holds nothing of the change's, and the name waits
// for the change's own card. It runs at the next apply on the folder and at every reconciliation
// there, so such a leftover needs no change of its own to be offered.
//
// Only what a change's own recorded names give is touched: an empty file of the person's at a
// move's target name, and another change's Trash record, stay, and so does whatever an applied
// change's receipt holds (its photo, an empty one as well). The caller holds the workspace lock,
// so no move into a Trash runs meanwhile; changes in flight or parked are left to their
// reconciliation, and a change held busy (an undo of it running) to that undo.
#pragma once

#include "app/workspace/workspace.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

// Best effort: a name whose leftover cannot go, or cannot be looked at, is kept for the next sweep.
void sweep_change_leftovers(DesktopWorkspace& workspace, const desktop::AuthorizedFolder& folder,
                            const desktop::TrashFolders& trash);

}  // namespace brisvale::app
