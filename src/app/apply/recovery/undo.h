// Undo: reverses one change of the apply engine. A photo moved into a subfolder is moved back;
// a photo moved to Trash is restored from the Trash folder that holds it.
//
// Undo never guesses: before touching anything it proves from the journal that the change was
// applied, from the outcome record what it did, and from the disk that the moved file is still
// exactly the file that was moved and that its original place is free; otherwise it refuses
// and changes nothing. A successful undo leaves a receipt in the journal, so a second request
// (the same one replayed, or another for the same change) is answered from the receipt. The
// journal mutex is held for the whole undo, with the operation's busy guard taken inside it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/apply/run/undo_result.h"
#include "app/workspace/workspace.h"
#include "desktop/operations/operation_error.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

// Why an undo failed, and whether it may have changed something before it did: only a receipt
// that could not be written after the photo moved back leaves that in doubt. A failure that
// changed nothing leaves the change to be undone again.
struct UndoFailure {
  desktop::OperationError error;
  bool may_have_changed = false;
  // The error's text as the person reads it: a restore failure says so instead of naming the
  // move into the Trash.
  std::string text;
};

std::expected<UndoResult, UndoFailure> undo_applied_operation(DesktopWorkspace& workspace,
                                                              const desktop::AuthorizedFolder& folder,
                                                              std::string_view request_id, std::string_view journal_id);

// The body of the window's undo command: "undone", "already_undone", "unavailable", "failed" or
// "folder_closed" with its sentence; an error sentence when the history row cannot be read or
// does not exist. A folder that is open but not in place (its drive went away) reads as closed.
std::expected<ActionOutcome, std::string> undo_history_entry(DesktopWorkspace& workspace, std::string_view journal_id,
                                                             std::string_view request_id);

// The receipt an undo of the change writes once the photo is back under its old name alone: "moved
// back to" its old place, or "restored from Trash".
std::string finished_undo_text(const desktop::OperationOutcome& outcome);

// True when nothing at all (file, folder or link) exists at the path inside the folder.
desktop::FsResult<bool> original_place_vacant(const desktop::AuthorizedFolder& folder,
                                              const std::filesystem::path& relative);

}  // namespace brisvale::app
