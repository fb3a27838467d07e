#include "app/folders/folder_restore.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/review/session_loading.h"
#include "app/store/folder_memory_store.h"

namespace brisvale::app {

void restore_granted_folders(DesktopWorkspace& workspace, const RestoreObserver& observe) {
  const auto tell = [&](const std::filesystem::path& path, RestoreStep step,
                        std::optional<ReviewError> error = std::nullopt) {
    if (observe) observe(RestoreEvent{path, step, error});
  };
  auto granted = list_granted_folders(workspace.folder_memory);
  if (!granted) return;
  for (const std::filesystem::path& path : *granted) {
    // The slow scan runs before the workspace lock is taken.
    tell(path, RestoreStep::Scanning);
    auto opened = open_granted_folder(workspace, path);
    if (!opened) {
      tell(path, RestoreStep::NotOpened, opened.error());
      continue;
    }
    tell(path, RestoreStep::Scanned);
    auto held = lock_workspace(workspace.workspace_lock);
    if (!held) {
      tell(path, RestoreStep::NotInstalled);
      continue;
    }
    auto still_granted = list_granted_folders(workspace.folder_memory);
    if (!still_granted) {
      tell(path, RestoreStep::NotInstalled);
      continue;
    }
    const bool granted_now = std::any_of(still_granted->begin(), still_granted->end(),
                                         [&](const std::filesystem::path& p) { return granted_paths_equal(p, path); });
    if (!granted_now) {
      tell(path, RestoreStep::Revoked);
      continue;
    }
    auto loaded = load_review_session(workspace, std::move(*opened));
    if (loaded) {
      tell(path, RestoreStep::Installed);
    } else {
      tell(path, RestoreStep::NotInstalled, loaded.error());
    }
  }
}

std::expected<platform::SpawnedThread, platform::OsError> spawn_folder_restore(SharedWorkspace workspace) {
  return platform::spawn_thread(kFolderRestoreStackBytes,
                                [workspace = std::move(workspace)] { restore_granted_folders(*workspace); });
}

}  // namespace brisvale::app
