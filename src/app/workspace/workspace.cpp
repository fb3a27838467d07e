/*
 * Opens the workspace: it prepares the private folders, then opens the journal, the key, the
 * history and the folder memory in turn, and hands them to one shared object. Each of these steps
 * returns early with its own WorkspaceError, and the locals opened before it are closed as they go
 * out of scope. The order therefore decides which error is reported when several files are bad.
 */
#include "app/workspace/workspace.h"

#include <utility>

#include "app/store/folder_memory_store.h"
#include "app/store/history_store.h"
#include "app/workspace/ended_runs.h"
#include "app/workspace/folder_key.h"
#include "desktop/journal/journal_schema.h"
#include "desktop/poster/poster_frame.h"
#include "platform/private_dir.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

// The cause is dropped: a foreign file and a newer format give the same error for the journal.
WorkspaceError workspace_error_from_journal(const desktop::JournalError&) { return WorkspaceError::JournalNotOpened; }

}  // namespace

// Takes over the opened connections by moving them; the sessions, batch sets and workspace lock
// start out empty.
DesktopWorkspace::DesktopWorkspace(std::filesystem::path trash, std::optional<std::filesystem::path> user_trash,
                                   std::shared_ptr<desktop::PlaybackState> playback_state,
                                   desktop::FolderRegistry registry, platform::Database journal_db,
                                   platform::Database history_db, platform::Database folder_memory_db)
    : trash_dir(std::move(trash)),
      user_trash_dir(std::move(user_trash)),
      playback(std::move(playback_state)),
      browser(std::move(registry)),
      journal(std::move(journal_db)),
      history(std::move(history_db)),
      folder_memory(std::move(folder_memory_db)) {}

WorkspaceResult<SharedWorkspace> open_workspace(const std::filesystem::path& app_data_dir,
                                                std::optional<std::filesystem::path> user_trash_dir) {
  // Everything the application keeps here is the user's alone: the folders are 0700.
  if (!platform::ensure_private_directory(app_data_dir)) {
    // Fatal, unlike the two folders below, since the key and the databases are all stored in this
    // one.
    return std::unexpected(WorkspaceError::AppDataFolderNotCreated);
  }
  auto trash_dir = app_data_dir / kTrashFolderName;
  (void)platform::ensure_private_directory(trash_dir);  // a failure here is not fatal
  // The encoder recreates its session folders below it as needed; a failure here is not fatal.
  (void)platform::ensure_private_directory(app_data_dir / kPlaybackFolderName);

  auto journal =
      BRISVALE_TRY_MAP(desktop::open_operation_journal(app_data_dir / kJournalFileName), workspace_error_from_journal);
  // The registry cannot be built without the key, and a damaged key ends the opening before the
  // history and the folder memory are touched.
  auto key = BRISVALE_TRY_MAP(read_or_create_folder_key(app_data_dir), workspace_error_from_folder_key);
  auto registry = desktop::new_folder_registry(key, desktop::render_poster);
  auto history = BRISVALE_TRY_MAP(open_history_store(app_data_dir / kHistoryFileName), workspace_error_from_history_open);
  auto folder_memory = BRISVALE_TRY_MAP(open_folder_memory_store(app_data_dir / kFolderMemoryFileName),
                                        workspace_error_from_folder_memory_open);
  // Started after the last step that can return an error, so a refused file leaves no playback to
  // stop.
  auto playback = desktop::init_playback(app_data_dir / kPlaybackFolderName);
  auto workspace = std::make_shared<DesktopWorkspace>(std::move(trash_dir), std::move(user_trash_dir),
                                                      std::move(playback), std::move(registry), std::move(journal),
                                                      std::move(history), std::move(folder_memory));
  // Done before the workspace is returned, so no caller works with it while earlier runs are still
  // unsettled.
  settle_ended_runs(*workspace);
  return workspace;
}

}  // namespace brisvale::app
