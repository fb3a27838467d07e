// WorkspaceError: why the desktop workspace could not be opened or one of its mutexes could not
// be taken, each with the one sentence the person sees; and `lock_workspace`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/store/folder_memory_store.h"
#include "app/store/history_store.h"
#include "app/workspace/folder_key.h"
#include "platform/poisonable.h"

namespace brisvale::app {

enum class WorkspaceError : uint8_t {
  Unavailable,              // a workspace mutex is poisoned
  AppDataFolderNotCreated,
  JournalNotOpened,
  FolderKeyDamaged,
  FolderKeyUnreadable,
  HistoryNotOpened,
  HistoryUnsupportedFormat,
  FolderMemoryNotOpened,
  FolderMemoryUnsupportedFormat,
};

template <typename T>
using WorkspaceResult = std::expected<T, WorkspaceError>;

std::string display_workspace_error(WorkspaceError error);

WorkspaceError workspace_error_from_folder_key(FolderKeyError error);
// Only the opening's failures are expected here; any other counts as "could not be opened".
WorkspaceError workspace_error_from_history_open(HistoryStoreError error);
WorkspaceError workspace_error_from_folder_memory_open(FolderMemoryError error);

// Locks one of the workspace's own mutexes (the registry, the journal, the sessions, the applying
// set or the workspace lock). A poisoned mutex is released at once: Unavailable.
template <typename T>
WorkspaceResult<typename platform::Poisonable<T>::Guard> lock_workspace(platform::Poisonable<T>& mutex) {
  auto guard = mutex.lock();
  if (!guard) return std::unexpected(WorkspaceError::Unavailable);
  return std::move(*guard);
}

}  // namespace brisvale::app
