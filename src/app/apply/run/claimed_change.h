// The file work of one claimed operation of a batch: checks that the photo is still as reviewed,
// moves it to Trash or into its destination subfolder without replacing anything, and verifies
// the result by hashing it where it now lies.
//
// It reaches files only through the folder's descriptor, and uses the intent's source path only
// after `verify_unchanged` has resolved it beneath the folder. Every failure says whether the
// photo is provably untouched (release) or its state is unclear (park). It takes no lock: the
// caller holds the journal claim and the operation's busy guard.
//
// Every name the move will make (its Trash names, its destination) is handed to the caller to
// record in the journal before anything is made under it, and so is an empty file that reserves
// one; when the journal does not take them, nothing is moved and the change is released.
#pragma once

#include <expected>
#include <functional>
#include <span>

#include "app/apply/run/apply_context.h"
#include "app/apply/run/result_helpers.h"
#include "desktop/journal/journal_names.h"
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

// Records names of the change in its journal entry, under the caller's claim; a failure says why
// the journal did not take them.
struct ChangeNameWriter {
  std::function<desktop::OperationResult<void>(std::span<const desktop::ChangeName> names)> names;
  std::function<desktop::OperationResult<void>(const desktop::ChangeName& name, desktop::PlaceholderIdentity made)>
      placeholder;
};

// `after_move`, when set, runs right after an organise move, before the moved file is verified;
// `before_move` right after the photo was checked, before it is moved anywhere.
std::expected<ChangeDone, SettlingError> carry_out_claimed_change(
    const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash, const desktop::OperationIntent& intent,
    const ChangeNameWriter& write_names, const AfterMoveHook& after_move = {}, const BeforeMoveHook& before_move = {});

}  // namespace brisvale::app
