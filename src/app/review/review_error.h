// ReviewError: why opening a folder, loading its review session or pruning it failed, with the
// one sentence the person sees.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/store/folder_memory_store.h"
#include "app/workspace/folder_presence.h"
#include "app/workspace/workspace_error.h"
#include "desktop/browser/browse_error.h"

namespace brisvale::app {

enum class ReviewErrorKind : uint8_t {
  WorkspaceUnavailable,     // the registry or sessions mutex is poisoned
  FolderMemoryUnavailable,  // the folder-memory mutex is poisoned
  FolderMemoryNotRead,
  FolderMemoryNotWritten,
  Browse,                   // the registry or the scan refused the folder
  DriveAway,                // nothing is at the folder's path, or only a directory elsewhere than its place
  AnotherDrive,             // a drive with another UUID is at the folder's place
};

struct ReviewError {
  ReviewErrorKind kind = ReviewErrorKind::WorkspaceUnavailable;
  desktop::BrowseError browse = desktop::BrowseError::FolderUnavailable;  // Browse only
  static ReviewError of(ReviewErrorKind kind) { return ReviewError{kind, desktop::BrowseError::FolderUnavailable}; }
  bool operator==(const ReviewError&) const = default;
};

template <typename T>
using ReviewResult = std::expected<T, ReviewError>;

std::string display_review_error(const ReviewError& error);

ReviewError review_error_from_presence(FolderPresence presence);

ReviewError review_error_from_workspace(WorkspaceError error);
ReviewError review_error_from_folder_memory(FolderMemoryError error);
ReviewError review_error_from_browse(desktop::BrowseError error);

}  // namespace brisvale::app
