// What reconciliation makes of a change once a later change of the same photo has applied (see
// later_change.h): the photo lies where the later change put it, so nothing about the photo tells
// what this change did. It is settled from its own recorded names alone. Under each: the later
// change's own name (its receipt holds it) is left to it; a second name of the later change's file
// goes while both names hold that file; the empty file that reserved the name goes while it is
// still the one this change made; a Trash record with nothing of this change's under it goes,
// an empty or partly written one too. Then nothing this change made stands, and it is released.
// A name that holds another file stays as found, and the change is parked with what was seen.
#pragma once

#include <span>

#include "app/apply/recovery/reconcile_decision.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

// `later` is the later change's outcome record; it is only read.
Reconciliation settle_behind_later_change(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                                          const desktop::OperationIntent& intent,
                                          std::span<const desktop::ChangeName> recorded,
                                          const desktop::OperationOutcome& later, const HeldElsewhere& held);

}  // namespace brisvale::app
