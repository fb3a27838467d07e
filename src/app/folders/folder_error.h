// FolderError: why a folder command failed, with the one text the window receives: a full
// sentence, or for the subfolder operations a short snake_case code that the window maps to its
// own words.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/review/review_error.h"

namespace brisvale::app {

enum class FolderErrorKind : uint8_t {
  Review,            // opening, loading, pruning or a workspace or folder-memory failure
  UnknownFolder,     // "unknown_folder"
  InvalidName,       // "invalid_name"
  AlreadyExists,     // "already_exists"
  FolderNotCreated,  // "The folder could not be created."
  FolderNotOpen,     // "That folder is no longer open."
};

struct FolderError {
  FolderErrorKind kind = FolderErrorKind::Review;
  ReviewError review;  // Review only
  static FolderError of(FolderErrorKind kind) { return FolderError{kind, {}}; }
  bool operator==(const FolderError&) const = default;
};

template <typename T>
using FolderResult = std::expected<T, FolderError>;

std::string display_folder_error(const FolderError& error);

FolderError folder_error_from_review(ReviewError error);
FolderError folder_error_from_workspace(WorkspaceError error);
FolderError folder_error_from_folder_memory(FolderMemoryError error);
FolderError folder_error_from_browse(desktop::BrowseError error);

}  // namespace brisvale::app
