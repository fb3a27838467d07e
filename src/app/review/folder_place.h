// Whether a directory opened at a granted folder's path is the folder that was reviewed there.
//
// A drive mounted at a fixed place (from fstab, or a network share) leaves its empty mount point
// behind while it is away. Opened at the folder's path, that directory scans to no photos, which
// would read as proof that every reviewed photo is gone. So the folder memory records where each
// folder lies (its volume and its path inside it, platform/volume_place.h), and a directory
// elsewhere is not taken as a folder that has decisions to keep. A drive plugged in again comes
// back as a new device but at the same place, so it is taken.
//
// These run under the workspace lock or, for the start-up restore, before it; each takes the
// folder-memory and sessions mutexes only for one short step.
#pragma once

#include <string>

#include "app/review/review_error.h"
#include "app/workspace/workspace.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

// For a directory just opened at the folder's path, before it is scanned: FolderUnavailable when
// it lies elsewhere than the folder's recorded place while the folder has decisions. Otherwise its
// place is recorded as the folder's (nothing is recorded where the place cannot be read).
ReviewResult<void> take_folder_place(DesktopWorkspace& workspace, const std::string& folder_id,
                                     const desktop::AuthorizedFolder& opened);

// The folder opened again from its path for a rescan, when the directory it holds is no longer in
// place: the very directory held (the same filesystem mounted there again), or the one at the
// folder's recorded place (the drive plugged in again as a new device). FolderUnavailable when the
// path leads anywhere else.
ReviewResult<desktop::AuthorizedFolder> reopen_reviewed_folder(DesktopWorkspace& workspace, const std::string& folder_id,
                                                               const desktop::AuthorizedFolder& held);

}  // namespace brisvale::app
