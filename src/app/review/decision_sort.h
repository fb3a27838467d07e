// Sorting a folder's decisions against what a directory holds, for an opening that cannot tell
// by its volume whether the directory is the drive that was reviewed (a tmpfs, a FUSE drive, a
// share, a block device whose UUID cannot be read, or a folder whose place was never recorded).
//
// Each decision is weighed on its own. One whose photo is listed and is the file decided on
// (app/review/decided_photo.h) is the folder's; a kept-aside one found that way comes back. One whose photo is really gone (a second look at the
// directory) is stale only where its change stands: the History records it as applied, no undo took
// it back, and what it made is on this directory as it left it (the moved photo at its destination
// beneath the folder, or the trashed photo in the Trash its receipt names). A full disk or a stop
// left such a decision pending after its change. Every other one is kept aside, neither pruned nor
// shown, until its photo is found again: a photo put back by hand and decided again is not pruned
// while another drive is at the place. Photos are read only where a decision's photo is listed.
//
// Nothing here writes: the caller stores the sort as one session change.
#pragma once

#include <string>
#include <vector>

#include "app/review/review_error.h"
#include "app/store/folder_memory_store.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/open_folder.h"

namespace brisvale::app {

struct DecisionSort {
  std::vector<AsideRow> set_aside;     // pending decisions whose photo is not found as decided
  std::vector<AsideRow> brought_back;  // kept-aside decisions whose photo is found as decided
  std::vector<std::string> pruned;     // image ids of stale pending decisions
  std::vector<AsideRow> aside_pruned;  // stale kept-aside decisions
  // A decided photo was found as decided: the directory holds the drive of the active decisions.
  bool found_decided_photo = false;
  // Some decision is left afterwards, pending or kept aside (a stored decision that does not read
  // included, which stays as it is).
  bool keeps_decisions = false;
  // The photos read and found as decided, with the keys to record for them.
  std::vector<VerifiedPhoto> verified;

  bool changes_anything() const {
    return !set_aside.empty() || !brought_back.empty() || !pruned.empty() || !aside_pruned.empty();
  }
};

// Sorts the folder's stored decisions (`pending`, `aside`) against `scanned`, a directory just
// opened at the folder's path and scanned, taking a photo as decided by a `known` key where the
// file still shows it. A listing that stopped at a scan limit, or a second
// look that cannot list the directory to its end, prunes nothing; a History or journal that cannot
// be read tells no change standing.
ReviewResult<DecisionSort> sort_decisions_by_photos(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                                    const std::vector<PendingRow>& pending,
                                                    const std::vector<AsideRow>& aside,
                                                    const std::vector<VerifiedPhoto>& known);

// For a directory known to be the drive whose decisions are pending: only the kept-aside
// decisions are weighed, and those whose photo is listed and found as decided come back, unless a
// pending decision of that image stays. Nothing is pruned or set aside, and only the kept-aside
// decisions' photos are looked at.
DecisionSort sort_kept_aside_back(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                   const std::vector<PendingRow>& pending, const std::vector<AsideRow>& aside,
                                   const std::vector<VerifiedPhoto>& known);

}  // namespace brisvale::app
