// A claimed change that made nothing is released, to run again. When the journal cannot write the
// release (its disk is full), the change is taken back all the same: the release is kept in the
// workspace, written again before the next approval or reconciliation, and read meanwhile as
// written, so that a change answered "Nothing was changed" is never listed as in flight. A new
// start finds the entry in flight, and a reconciliation releases it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/workspace/workspace.h"
#include "desktop/journal/journal.h"

namespace brisvale::app {

// Keeps the release that the journal did not take.
void keep_unwritten_release(DesktopWorkspace& workspace, const desktop::OperationClaim& claim, std::string reason);

// Writes again every kept release; one that still fails stays kept, and one whose claim has ended
// meanwhile (a reconciliation settled the change) is dropped.
void write_unwritten_releases(DesktopWorkspace& workspace);

// The entry as the History reads it: an entry in flight whose release is kept reads as released.
desktop::JournalEntry as_released_if_kept(DesktopWorkspace& workspace, desktop::JournalEntry entry);

}  // namespace brisvale::app
