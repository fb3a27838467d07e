/*
 * Turns folder failures into text and wraps errors from other layers: each converter ends in a
 * ReviewError stored under the Review kind, whose wording display_folder_error leaves to
 * display_review_error.
 */
#include "app/folders/folder_error.h"

namespace brisvale::app {

std::string display_folder_error(const FolderError& error) {
  switch (error.kind) {
    case FolderErrorKind::Review:
      return display_review_error(error.review);
    case FolderErrorKind::UnknownFolder:
      return "unknown_folder";
    case FolderErrorKind::InvalidName:
      return "invalid_name";
    case FolderErrorKind::AlreadyExists:
      return "already_exists";
    case FolderErrorKind::FolderNotCreated:
      return "The folder could not be created.";
    case FolderErrorKind::FolderNotOpen:
      return "That folder is no longer open.";
  }
  // Reached only when kind holds a value outside the enumerators; with no default in the switch,
  // compilers can warn about a new kind that lacks a case.
  return display_review_error(error.review);
}

FolderError folder_error_from_review(ReviewError error) { return FolderError{FolderErrorKind::Review, error}; }

FolderError folder_error_from_workspace(WorkspaceError error) {
  return folder_error_from_review(review_error_from_workspace(error));
}

FolderError folder_error_from_folder_memory(FolderMemoryError error) {
  return folder_error_from_review(review_error_from_folder_memory(error));
}

FolderError folder_error_from_browse(desktop::BrowseError error) {
  return folder_error_from_review(review_error_from_browse(error));
}

}  // namespace brisvale::app
