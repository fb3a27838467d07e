#include "app/folders/folder_restore.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/review/session_loading.h"
#include "app/store/folder_memory_store.h"

namespace brisvale::app {

namespace {

using Tell = std::function<void(RestoreStep step, std::optional<ReviewError> error)>;
using WorkspaceLockGuard = platform::Poisonable<WorkspaceLockToken>::Guard;

// Opens, scans and installs one remembered folder, telling each step. The workspace lock is held
// in `held`, which the caller keeps beyond its catch: a memory failure while the lock is held
// ends this folder alone and releases the lock as a refusal would, unpoisoned.
void restore_one_folder(DesktopWorkspace& workspace, const std::filesystem::path& path, const Tell& tell,
                        std::optional<WorkspaceLockGuard>& held) {
  // The slow scan runs before the workspace lock is taken.
  tell(RestoreStep::Scanning, std::nullopt);
  auto opened = open_granted_folder(workspace, path);
  if (!opened) return tell(RestoreStep::NotOpened, opened.error());
  tell(RestoreStep::Scanned, std::nullopt);
  auto locked = lock_workspace(workspace.workspace_lock);
  if (!locked) return tell(RestoreStep::NotInstalled, std::nullopt);
  held.emplace(std::move(*locked));
  auto still_granted = list_granted_folders(workspace.folder_memory);
  if (!still_granted) return tell(RestoreStep::NotInstalled, std::nullopt);
  const bool granted_now = std::any_of(still_granted->begin(), still_granted->end(),
                                       [&](const std::filesystem::path& p) { return granted_paths_equal(p, path); });
  if (!granted_now) return tell(RestoreStep::Revoked, std::nullopt);
  auto loaded = load_review_session(workspace, std::move(*opened));
  if (loaded) return tell(RestoreStep::Installed, std::nullopt);
  tell(RestoreStep::NotInstalled, loaded.error());
}

}  // namespace

void restore_granted_folders(DesktopWorkspace& workspace, const RestoreObserver& observe) {
  auto granted = list_granted_folders(workspace.folder_memory);
  if (!granted) return;
  for (const std::filesystem::path& path : *granted) {
    std::optional<RestoreStep> last;
    const Tell tell = [&](RestoreStep step, std::optional<ReviewError> error) {
      last = step;
      if (observe) observe(RestoreEvent{path, step, error});
    };
    // Outlives the catch below, so that the lock is released after the failure was handled.
    std::optional<WorkspaceLockGuard> held;
    try {
      restore_one_folder(workspace, path, tell, held);
    } catch (const std::bad_alloc&) {
      // A folder for which memory runs out is not restored; the others still are. The scan
      // itself answers its own memory failure as the folder's error.
      if (last == RestoreStep::Scanning) tell(RestoreStep::NotOpened, std::nullopt);
      if (last == RestoreStep::Scanned) tell(RestoreStep::NotInstalled, std::nullopt);
    }
  }
}

std::expected<platform::SpawnedThread, platform::OsError> spawn_folder_restore(SharedWorkspace workspace) {
  return platform::spawn_thread(kFolderRestoreStackBytes,
                                [workspace = std::move(workspace)] { restore_granted_folders(*workspace); });
}

}  // namespace brisvale::app
