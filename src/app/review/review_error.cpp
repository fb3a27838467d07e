/*
 * Brings errors of the workspace, the folder memory, the browser and the presence check into one
 * ReviewError, and turns that into its sentence. The wording stays with the layer the error came
 * from. The folder-memory kinds are therefore mapped one way here and back again for display, and
 * both switches must agree.
 */
#include "app/review/review_error.h"

#include <string>

namespace brisvale::app {

std::string display_review_error(const ReviewError& error) {
  switch (error.kind) {
    case ReviewErrorKind::WorkspaceUnavailable:
      return display_workspace_error(WorkspaceError::Unavailable);
    case ReviewErrorKind::FolderMemoryUnavailable:
      return display_folder_memory_error(FolderMemoryError::Unavailable);
    case ReviewErrorKind::FolderMemoryNotRead:
      return display_folder_memory_error(FolderMemoryError::NotRead);
    case ReviewErrorKind::FolderMemoryNotWritten:
      return display_folder_memory_error(FolderMemoryError::NotWritten);
    case ReviewErrorKind::Browse:
      return std::string(desktop::display_browse_error(error.browse));
    case ReviewErrorKind::DriveAway:
      return std::string(kDriveAwayText);
    case ReviewErrorKind::AnotherDrive:
      return std::string(kAnotherDriveText);
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return display_workspace_error(WorkspaceError::Unavailable);
}

ReviewError review_error_from_presence(FolderPresence presence) {
  // Any presence other than AnotherDrive becomes DriveAway, so call this only for a folder that
  // was refused.
  return ReviewError::of(presence == FolderPresence::AnotherDrive ? ReviewErrorKind::AnotherDrive
                                                                  : ReviewErrorKind::DriveAway);
}

// Only a poisoned mutex reaches the review operations from the workspace.
ReviewError review_error_from_workspace(WorkspaceError) { return ReviewError::of(ReviewErrorKind::WorkspaceUnavailable); }

ReviewError review_error_from_folder_memory(FolderMemoryError error) {
  switch (error) {
    case FolderMemoryError::Unavailable:
      return ReviewError::of(ReviewErrorKind::FolderMemoryUnavailable);
    case FolderMemoryError::NotRead:
      return ReviewError::of(ReviewErrorKind::FolderMemoryNotRead);
    // NotWritten and any enumerator without a case of its own are reported as a failed write.
    default:
      return ReviewError::of(ReviewErrorKind::FolderMemoryNotWritten);
  }
}

ReviewError review_error_from_browse(desktop::BrowseError error) {
  // Built directly because ReviewError::of would put FolderUnavailable in place of the error to
  // display.
  return ReviewError{ReviewErrorKind::Browse, error};
}

}  // namespace brisvale::app
