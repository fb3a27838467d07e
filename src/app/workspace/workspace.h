// DesktopWorkspace: the one long-lived object of the desktop back end, and its opening.
//
// It owns the application's trash folder path, the playback state, the open-folder registry, the
// three desktop database connections, the review sessions and the set of batches being applied,
// each behind its own poisonable mutex, and the workspace lock.
//
// Lock order: `workspace_lock` first, held for a whole grant, revoke, rescan, subfolder creation,
// discard, confirmation or restore of one folder. Below it `browser`, `sessions`,
// `folder_memory`, `history` and `journal` are taken one at a time for one lookup, statement or
// short transaction, with one exception: `folder_memory` may be taken while `sessions` is held
// (a stored change of a review session), never the other way round. `browser` is a leaf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/records/review_session.h"
#include "app/store/store_connection.h"
#include "app/workspace/workspace_error.h"
#include "desktop/journal/journal.h"
#include "desktop/playback/playback_state.h"
#include "desktop/registry/registry.h"
#include "platform/clock.h"
#include "platform/poisonable.h"

namespace brisvale::app {

// What the workspace lock guards: nothing but the order of the commands that hold it.
struct WorkspaceLockToken {};

// A release kept to be written again: the claim it ends and the reason it records.
struct UnwrittenRelease {
  desktop::OperationClaim claim;
  std::string reason;
};

struct DesktopWorkspace {
  std::filesystem::path trash_dir;
  std::optional<std::filesystem::path> user_trash_dir;
  std::shared_ptr<desktop::PlaybackState> playback;
  platform::Poisonable<desktop::FolderRegistry> browser;
  StoreConnection journal;
  StoreConnection history;
  StoreConnection folder_memory;
  platform::Poisonable<ReviewSessions> sessions;
  // One entry per batch whose apply is running: the source id, ":" and the batch id.
  platform::Poisonable<std::unordered_set<std::string>> applying_batches;
  // Approvals whose apply run ended but whose finish could not be written, as (source, batch id);
  // the source's next approval writes it again.
  platform::Poisonable<std::set<std::pair<std::string, std::string>>> unfinished_approvals;
  // Claimed changes that made nothing but whose release could not be written (a full disk), by
  // journal id; written again before the next approval or reconciliation, read meanwhile as released.
  // Taken only while the journal is held, never the other way round.
  platform::Poisonable<std::map<std::string, UnwrittenRelease>> unwritten_releases;
  platform::Poisonable<WorkspaceLockToken> workspace_lock;
  // When an opening's photo checks begin, in Unix nanoseconds: now. A test sets it ahead rather
  // than wait for photos it just wrote to lie well behind the check.
  std::function<int64_t()> photo_check_clock = platform::unix_nanos_now;

  DesktopWorkspace(std::filesystem::path trash, std::optional<std::filesystem::path> user_trash,
                   std::shared_ptr<desktop::PlaybackState> playback_state, desktop::FolderRegistry registry,
                   platform::Database journal_db, platform::Database history_db, platform::Database folder_memory_db);
  DesktopWorkspace(const DesktopWorkspace&) = delete;
  DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;
};

using SharedWorkspace = std::shared_ptr<DesktopWorkspace>;

inline constexpr const char* kTrashFolderName = "trash";
inline constexpr const char* kPlaybackFolderName = "playback";
inline constexpr const char* kJournalFileName = "operations.sqlite3";
inline constexpr const char* kHistoryFileName = "history.sqlite3";
inline constexpr const char* kFolderMemoryFileName = "folders.sqlite3";

// Opens the workspace in the application data folder: creates the folder (and its "trash"
// folder, whose failure is ignored), opens or creates or migrates the journal, reads or creates
// the folder key, builds the registry with it, opens the history and the folder memory, starts
// the playback state, and settles what earlier runs left (ended_runs.h), which never fails the
// opening. The first failure ends the opening; what it opened so far is closed
// again, and what it created on disk stays.
WorkspaceResult<SharedWorkspace> open_workspace(const std::filesystem::path& app_data_dir,
                                                std::optional<std::filesystem::path> user_trash_dir);

}  // namespace brisvale::app
