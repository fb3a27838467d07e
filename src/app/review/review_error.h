// ReviewError: why opening a folder, loading its review session or pruning it failed, with the
// one sentence the person sees.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/store/folder_memory_store.h"
#include "app/workspace/workspace_error.h"
#include "desktop/browser/browse_error.h"

namespace brisvale::app {

enum class ReviewErrorKind : uint8_t {
  WorkspaceUnavailable,     // the registry or sessions mutex is poisoned
  FolderMemoryUnavailable,  // the folder-memory mutex is poisoned
  FolderMemoryNotRead,
  FolderMemoryNotWritten,
  Browse,                   // the registry or the scan refused the folder
  NotReviewedDrive,         // the directory at the path is not the folder whose review is kept
};

// The sentence of NotReviewedDrive. The page knows it by this text and offers the step it names.
inline constexpr const char* kNotReviewedDriveText =
    "This drive is not the one reviewed in this folder, or that drive is away. Its review is kept "
    "until that drive is back. Start a new review drops it and reviews the drive that is here.";

struct ReviewError {
  ReviewErrorKind kind = ReviewErrorKind::WorkspaceUnavailable;
  desktop::BrowseError browse = desktop::BrowseError::FolderUnavailable;  // Browse only
  static ReviewError of(ReviewErrorKind kind) { return ReviewError{kind, desktop::BrowseError::FolderUnavailable}; }
  bool operator==(const ReviewError&) const = default;
};

template <typename T>
using ReviewResult = std::expected<T, ReviewError>;

std::string display_review_error(const ReviewError& error);

ReviewError review_error_from_workspace(WorkspaceError error);
ReviewError review_error_from_folder_memory(FolderMemoryError error);
ReviewError review_error_from_browse(desktop::BrowseError error);

}  // namespace brisvale::app
