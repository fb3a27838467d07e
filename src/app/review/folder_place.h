// Whether a directory opened at a granted folder's path is the folder that was reviewed there.
//
// A drive mounted at a fixed place (from fstab, or a network share) leaves its empty mount point
// behind while it is away, and another drive (a second card of the same camera, or the card
// formatted anew) can be mounted at that place. Opened at the folder's path, such a directory
// holds none of the reviewed photos, which would read as proof that every one of them is gone,
// and it may hold others under the same names. So a folder that has decisions is taken only where
// it was reviewed: at its recorded place (its volume and its path inside it,
// platform/volume_place.h), and only when its listing holds a decided photo as it was decided.
// Anything else is refused with its own sentence, which names the one step that drops the kept
// review (`drop_review`). A drive plugged in again comes back as a new device but at the same
// place and with its photos, so it is taken.
//
// These run under the workspace lock or, for the start-up restore, before it; each takes the
// folder-memory and sessions mutexes only for one short step.
#pragma once

#include <cstdint>
#include <string>

#include "app/review/review_error.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/open_folder.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

// For a directory just opened at the folder's path and scanned: NotReviewedDrive when the folder
// has decisions and the directory lies elsewhere than the folder's recorded place, or is not told
// to be the reviewed one there, neither by its volume's name (its UUID, or its device) nor by a
// decided photo it holds; nothing is recorded then. Otherwise its place is recorded as the
// folder's (nothing is recorded where the place cannot be read).
ReviewResult<void> take_folder_place(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned);

// The same test for a directory opened again at the folder's recorded place for a rescan:
// NotReviewedDrive when the folder has decisions and neither the volume's name nor a decided
// photo tells that it is the reviewed folder. A decided photo is a listed item with the
// decision's image id whose file is the one decided on (by the decision's revision), among the
// first few such items.
ReviewResult<void> check_reviewed_photos(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned);

// The folder opened again from its path for a rescan, when the directory it holds is no longer in
// place: the very directory held (the same filesystem mounted there again), or the one at the
// folder's recorded place (the drive plugged in again as a new device). FolderUnavailable when
// nothing can be opened at the path, NotReviewedDrive when it leads anywhere else.
enum class ReopenedBy : uint8_t { SameDirectory, RecordedPlace };
struct ReopenedFolder {
  desktop::AuthorizedFolder folder;
  // A directory found at the recorded place is the reviewed folder only once its scan passes
  // `check_reviewed_photos`; the very directory held is that folder already.
  ReopenedBy how = ReopenedBy::SameDirectory;
};
ReviewResult<ReopenedFolder> reopen_reviewed_folder(DesktopWorkspace& workspace, const std::string& folder_id,
                                                    const desktop::AuthorizedFolder& held);

// The explicit step that the NotReviewedDrive sentence names: the folder's kept review is
// dropped (its stored decisions and place, and the decisions of its session in memory), stored
// with one revision step, so that the directory now at its path can be opened as a new review.
ReviewResult<void> drop_review(DesktopWorkspace& workspace, const std::string& folder_id);

}  // namespace brisvale::app
