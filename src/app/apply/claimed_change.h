// The file work of one claimed operation of a batch: checks that the photo is still as reviewed,
// moves it to Trash or into its destination subfolder without replacing anything, and verifies
// the result by hashing it where it now lies.
//
// It reaches files only through the folder's descriptor, and uses the intent's source path only
// after `verify_unchanged` has resolved it beneath the folder. Every failure says whether the
// photo is provably untouched (release) or its state is unclear (park). It takes no lock: the
// caller holds the journal claim and the operation's busy guard.
#pragma once

#include <expected>

#include "app/apply/apply_engine.h"
#include "app/apply/result_helpers.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

struct ChangeDone {
  desktop::OperationOutcome record;
  // The photo left its place (a Trash move, or an organise move into a destination).
  bool file_moved = false;
};

// `after_move`, when set, runs right after an organise move, before the moved file is verified;
// `before_move` right after the photo was checked, before it is moved anywhere.
std::expected<ChangeDone, SettlingError> carry_out_claimed_change(
    const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash, const desktop::OperationIntent& intent,
    const AfterMoveHook& after_move = {}, const BeforeMoveHook& before_move = {});

}  // namespace brisvale::app
