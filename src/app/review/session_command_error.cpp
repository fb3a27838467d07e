/*
 * Maps the failures of the review commands onto SessionCommandError and turns that error into the
 * sentence the user reads. Workspace errors are first converted to review errors, so they share
 * one kind and one display path with folder-memory failures. The in-place check uses the same
 * conversion for a folder whose drive is away or replaced. Nothing here keeps state.
 */
#include "app/review/session_commands.h"

#include "app/workspace/folder_presence.h"
#include "app/workspace/open_folders.h"

namespace brisvale::app {

std::string display_session_command_error(const SessionCommandError& error) {
  switch (error.kind) {
    case SessionCommandErrorKind::Review:
      return display_review_error(error.review);
    case SessionCommandErrorKind::FolderNotOpen:
      return "That folder is no longer open.";
    case SessionCommandErrorKind::ReviewChanged:
      return "The pending changes were updated since you reviewed them. Review them again.";
    case SessionCommandErrorKind::NothingToApply:
      return "There are no pending changes to apply.";
    case SessionCommandErrorKind::History:
      return display_history_store_error(error.history);
    case SessionCommandErrorKind::Journal:
      return "The desktop could not read its operation journal.";
  }
  // Each enumerator returns inside the switch, so only a value outside the enum gets here.
  return display_review_error(error.review);
}

SessionCommandResult<void> check_review_in_place(DesktopWorkspace& workspace, std::string_view folder_id) {
  const auto root = find_open_folder(workspace, folder_id);
  if (!root) return std::unexpected(SessionCommandError::of(SessionCommandErrorKind::FolderNotOpen));
  const FolderPresence presence = presence_of(workspace, std::string(folder_id), *root);
  if (presence == FolderPresence::InPlace) return {};
  return std::unexpected(session_command_error_from_review(review_error_from_presence(presence)));
}

// Equality also compares history, so it is value-initialised here and two errors with equal
// reviews compare equal.
SessionCommandError session_command_error_from_review(ReviewError error) {
  return SessionCommandError{SessionCommandErrorKind::Review, error, {}};
}

SessionCommandError session_command_error_from_workspace(WorkspaceError error) {
  return session_command_error_from_review(review_error_from_workspace(error));
}

SessionCommandError session_command_error_from_unsettled(UnsettledPhotosError error) {
  switch (error) {
    case UnsettledPhotosError::Unavailable:
      return session_command_error_from_workspace(WorkspaceError::Unavailable);
    case UnsettledPhotosError::NotRead:
      // Leaves the switch for the Journal error below, which has a sentence of its own.
      break;
  }
  return SessionCommandError::of(SessionCommandErrorKind::Journal);
}

}  // namespace brisvale::app
