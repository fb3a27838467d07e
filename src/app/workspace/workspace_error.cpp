/*
 * Turns each reason for a failed opening or lock into one sentence, and maps the errors of the
 * key, the history and the folder memory onto WorkspaceError. The mappers run when an opening
 * fails; the sentence is looked up later from the enumerator alone.
 */
#include "app/workspace/workspace_error.h"

namespace brisvale::app {

std::string display_workspace_error(WorkspaceError error) {
  // There is no default case, so a compiler that warns of unhandled enumerators can point out a
  // new error without a sentence.
  switch (error) {
    case WorkspaceError::Unavailable:
      return "The desktop workspace is unavailable. Restart the desktop app.";
    case WorkspaceError::AppDataFolderNotCreated:
      return "The app data folder could not be created.";
    case WorkspaceError::JournalNotOpened:
      return "The operation journal could not be opened.";
    case WorkspaceError::FolderKeyDamaged:
      // The sentence is taken from the key's own function, so both error types always read alike;
      // the history and folder memory cases do the same.
      return display_folder_key_error(FolderKeyError::Damaged);
    case WorkspaceError::FolderKeyUnreadable:
      return display_folder_key_error(FolderKeyError::Unreadable);
    case WorkspaceError::HistoryNotOpened:
      return display_history_store_error(HistoryStoreError::NotOpened);
    case WorkspaceError::HistoryUnsupportedFormat:
      return display_history_store_error(HistoryStoreError::UnsupportedFormat);
    case WorkspaceError::FolderMemoryNotOpened:
      return display_folder_memory_error(FolderMemoryError::NotOpened);
    case WorkspaceError::FolderMemoryUnsupportedFormat:
      return display_folder_memory_error(FolderMemoryError::UnsupportedFormat);
  }
  // Reached only by a value outside the enumerators.
  return "The desktop workspace is unavailable. Restart the desktop app.";
}

WorkspaceError workspace_error_from_folder_key(FolderKeyError error) {
  return error == FolderKeyError::Damaged ? WorkspaceError::FolderKeyDamaged : WorkspaceError::FolderKeyUnreadable;
}

WorkspaceError workspace_error_from_history_open(HistoryStoreError error) {
  // Only the unsupported format keeps its own meaning; each other history error becomes
  // HistoryNotOpened.
  return error == HistoryStoreError::UnsupportedFormat ? WorkspaceError::HistoryUnsupportedFormat
                                                       : WorkspaceError::HistoryNotOpened;
}

WorkspaceError workspace_error_from_folder_memory_open(FolderMemoryError error) {
  return error == FolderMemoryError::UnsupportedFormat ? WorkspaceError::FolderMemoryUnsupportedFormat
                                                       : WorkspaceError::FolderMemoryNotOpened;
}

}  // namespace brisvale::app
