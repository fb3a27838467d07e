// Whether a directory opened at a granted folder's path is the folder that was reviewed there,
// and what becomes of the folder's decisions when that cannot be told.
//
// A drive mounted at a fixed place (from fstab, or a network share) leaves its empty mount point
// behind while it is away, and another drive (a second card of the same camera, or the card
// formatted anew) can be mounted at that place. Only positive evidence refuses a directory: it
// lies at another path inside its volume than the folder's recorded place (the empty mount point),
// or another filesystem UUID is at that place (app/workspace/folder_presence.h) while none of the
// folder's decisions finds its photo there as decided: a drive whose review was kept aside while
// another drive was here opens with that review shown, and the other drive's is kept aside. Where both
// places carry the same UUID the pending decisions stand as they are, and the kept-aside ones whose
// photos are there as decided come back. Everywhere else (a volume without a
// UUID of its own, or no place recorded, as for every folder of an earlier install) the folder
// opens and its decisions are sorted by its photos (app/review/decision_sort.h): those whose
// photos are not found as decided are kept aside until they are.
//
// The recorded place is that of the drive whose decisions are the pending ones: it is recorded
// when an opening finds a decided photo as decided, or the folder has no decisions at all, and it
// is forgotten when an opening that cannot tell finds none, so that a later drive's decisions are
// never taken on the first drive by its UUID.
//
// These run under the workspace lock, except that the start-up restore judges an opening before
// it takes that lock and settles it after; each takes the folder-memory and sessions mutexes only
// for one short step.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/review/decision_sort.h"
#include "app/review/review_error.h"
#include "app/store/folder_memory_store.h"
#include "app/workspace/folder_presence.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/open_folder.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

// What an opening found, to be stored by `settle_opening`.
struct FolderOpening {
  PlaceVerdict verdict = PlaceVerdict::ByVolume;  // ByVolume or ByPhotos
  // The directory's place now; none where it cannot be read.
  std::optional<platform::VolumePlace> place;
  PlaceWrite place_write = PlaceWrite::Keep;
  DecisionSort sort;  // ByPhotos only
  // The stored decisions it was judged on.
  std::vector<PendingRow> pending;
  std::vector<AsideRow> aside;
  // Kept-aside rows stored for a folder without a stored session, left by a removal in a build that
  // did not know them: they are not judged, and they are dropped when the opening is stored.
  bool drop_leftover_aside = false;
};

// Judges a directory just opened at the folder's path and scanned, writing nothing. For a folder
// with decisions (pending or kept aside): DriveAway by the places; ByVolume where both carry the
// same UUID, bringing back the kept-aside decisions whose photos are here as decided; ByPhotos
// otherwise, with the decisions sorted, each photo taken by its stored key or one in
// `verified_before` where its file still shows it. Another UUID than the recorded one is refused
// as AnotherDrive only where no decision finds its photo there as decided.
ReviewResult<FolderOpening> judge_opening(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                          const std::vector<VerifiedPhoto>& verified_before = {});

// Stores the opening: first the leftover kept-aside rows are dropped; then, where a decision moves,
// one session change with one revision step and its place, made the same way in the folder's
// session in memory when it is there; otherwise its place alone. When the stored decisions changed
// since the opening was judged, it is judged again first, taking the photos the first judging read
// as it found them. Last, the keys of the photos found as decided by their contents are recorded,
// where they can be written, and the keys whose decision is gone removed.
ReviewResult<void> settle_opening(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                  FolderOpening opening);

// For a rescan of a folder still in place: its kept-aside decisions whose photos are listed as
// decided come back, stored as `settle_opening` stores them; only those photos are looked at.
ReviewResult<void> bring_back_kept_aside(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned);

// The directory now at a folder's path, for a rescan of a folder that is no longer in place; it
// is the folder only once its scan has been judged. DriveAway when nothing can be opened there or
// the path now leads elsewhere.
ReviewResult<desktop::AuthorizedFolder> reopen_at_path(const desktop::AuthorizedFolder& held);

// The explicit step that the AnotherDrive sentence names: the folder's pending review is dropped
// (its stored decisions and place, and the decisions of its session in memory), stored with one
// revision step, so that the directory now at its path can be opened as a new review. Decisions
// kept aside for other drives stay.
ReviewResult<void> drop_review(DesktopWorkspace& workspace, const std::string& folder_id);

// How many decisions of the folder are kept aside.
ReviewResult<uint64_t> kept_aside_count(DesktopWorkspace& workspace, std::string_view folder_id);

// Drops the folder's kept-aside decisions; its pending ones stay.
ReviewResult<void> drop_kept_aside(DesktopWorkspace& workspace, const std::string& folder_id);

}  // namespace brisvale::app
