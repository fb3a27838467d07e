// Whether finding nothing under a change's recorded name says that nothing of the change is left
// there. A name on the folder's own drive (its disk Trash, a destination in it) is looked at
// through whatever drive is mounted at the folder's place now: another card there holds none of
// the change's files, so an empty look proves something only while the change's photo is seen
// there as it was. Until then the name waits for the change's own card.
#pragma once

#include <optional>

#include "app/apply/names/name_decision.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

// True when the look at `name` removed nothing (`step` is None), the name lies on the folder's
// drive, and the change's photo is seen as it was neither at its place (the intent's) nor at an
// applied move's destination (the outcome's): the name is then kept.
bool waits_for_its_drive(NameStep step, const desktop::AuthorizedFolder& folder, const desktop::ChangeName& name,
                         const std::optional<desktop::OperationIntent>& intent,
                         const std::optional<desktop::OperationOutcome>& outcome);

}  // namespace brisvale::app
