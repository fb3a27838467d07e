// What the opening of the workspace settles of the apply runs an earlier process left behind.
//
// When the workspace opens, no run can be in progress: one instance holds the data folder, and
// its runs start only later. A desktop batch is never sent again, so a desktop approval that is
// still unfinished (its run was cut off, or its finish could not be written) is finished here;
// otherwise it would refuse the phone's reset of its folder for good. A phone approval stays
// unfinished: the phone may send the batch again, and that run finishes it. A history row whose
// change the journal records as applied gets its completion, which the run could not write. A
// row whose change no run will ever take up is marked settled, so that later openings, which
// look only at the rows still unsettled, do not read it again: their work stays with the few
// changes that can still move, not with the length of the history.
#pragma once

#include "app/workspace/workspace.h"

namespace brisvale::app {

// Best effort: a write or read that fails leaves its rows as they were for the next opening.
void settle_ended_runs(DesktopWorkspace& workspace);

}  // namespace brisvale::app
