// The start-up restore: every remembered folder is opened again on a thread of its own, so the
// window comes up while large folders are still being scanned.
//
// Each folder is opened and scanned before the workspace lock is taken; under the lock the grant
// list is read again, so a folder revoked meanwhile is never installed. Nothing is reported: a
// grant list that cannot be read counts as empty, and a folder that cannot be opened, scanned,
// registered or loaded is skipped and stays remembered.
#pragma once

#include <cstddef>
#include <expected>

#include "app/workspace/workspace.h"
#include "platform/os_error.h"
#include "platform/spawned_thread.h"

namespace brisvale::app {

inline constexpr size_t kFolderRestoreStackBytes = 2 * 1024 * 1024;

// The thread body: restores the remembered folders in grant order.
void restore_granted_folders(DesktopWorkspace& workspace);

// Starts `restore_granted_folders` on a new thread with a 2 MiB stack that keeps its own
// reference to the workspace. The caller may drop the handle; the thread then runs detached.
std::expected<platform::SpawnedThread, platform::OsError> spawn_folder_restore(SharedWorkspace workspace);

}  // namespace brisvale::app
