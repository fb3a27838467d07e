// The start-up restore: every remembered folder is opened again on a thread of its own, so the
// window comes up while large folders are still being scanned.
//
// Each folder is opened and scanned before the workspace lock is taken; under the lock the grant
// list is read again, so a folder revoked meanwhile is never installed. Nothing is shown to the
// person: a grant list that cannot be read counts as empty, and a folder that cannot be opened,
// scanned, registered or loaded (the memory for it included) is skipped and stays remembered. An
// optional observer is told each folder's steps, so that a caller can see what became of every
// remembered folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/review/review_error.h"
#include "app/workspace/workspace.h"
#include "platform/os_error.h"
#include "platform/spawned_thread.h"

namespace brisvale::app {

inline constexpr size_t kFolderRestoreStackBytes = 2 * 1024 * 1024;

// What became of one remembered folder, in the order it happens.
enum class RestoreStep : uint8_t {
  Scanning,      // the grant list was read; the folder is opened and scanned next
  NotOpened,     // opening or scanning failed; `error` says why (none when memory ran out outside the scan)
  Scanned,       // scanned; the workspace lock is taken next
  Revoked,       // no longer granted once the lock was held; not installed
  Installed,     // open with its review session
  NotInstalled,  // the lock, the second grant read, the registration or the session failed
};

struct RestoreEvent {
  std::filesystem::path path;
  RestoreStep step = RestoreStep::Scanning;
  std::optional<ReviewError> error;
};

// Told of every step on the restoring thread, as it happens; the restore goes on when it returns.
// Revoked and Installed are told while the workspace lock is held, and so is NotInstalled unless
// taking that lock was what failed.
using RestoreObserver = std::function<void(const RestoreEvent&)>;

// The thread body: restores the remembered folders in grant order.
void restore_granted_folders(DesktopWorkspace& workspace, const RestoreObserver& observe = nullptr);

// Starts `restore_granted_folders` on a new thread with a 2 MiB stack that keeps its own
// reference to the workspace. The caller may drop the handle; the thread then runs detached.
std::expected<platform::SpawnedThread, platform::OsError> spawn_folder_restore(SharedWorkspace workspace);

}  // namespace brisvale::app
