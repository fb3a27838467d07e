// The journal's names of a change (journal_names.h) as the apply code makes them from a Trash
// name it was told of.
#pragma once

#include "desktop/journal/journal_names.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

// The recorded form of a name a move into a Trash may give the photo.
desktop::ChangeName trash_change_name(const desktop::PlannedTrashName& planned);

}  // namespace brisvale::app
