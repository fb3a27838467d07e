#include "app/folders/folder_restore.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/review/session_loading.h"
#include "app/store/folder_memory_store.h"

namespace brisvale::app {

void restore_granted_folders(DesktopWorkspace& workspace) {
  auto granted = list_granted_folders(workspace.folder_memory);
  if (!granted) return;
  for (const std::filesystem::path& path : *granted) {
    // The slow scan runs before the workspace lock is taken.
    auto opened = open_granted_folder(workspace, path);
    if (!opened) continue;
    auto held = lock_workspace(workspace.workspace_lock);
    if (!held) continue;
    auto still_granted = list_granted_folders(workspace.folder_memory);
    if (!still_granted) continue;
    const bool granted_now = std::any_of(still_granted->begin(), still_granted->end(),
                                         [&](const std::filesystem::path& p) { return granted_paths_equal(p, path); });
    if (granted_now) (void)load_review_session(workspace, std::move(*opened));
  }
}

std::expected<platform::SpawnedThread, platform::OsError> spawn_folder_restore(SharedWorkspace workspace) {
  return platform::spawn_thread(kFolderRestoreStackBytes,
                                [workspace = std::move(workspace)] { restore_granted_folders(*workspace); });
}

}  // namespace brisvale::app
