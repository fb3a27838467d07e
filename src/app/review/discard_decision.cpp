/*
 * Takes one image's decision out of a folder's open review session, first in the stored folder
 * memory and then in the session held in memory, with both locks held across the two steps.
 */
#include <string>

#include "app/review/session_commands.h"
#include "app/store/folder_memory_store.h"
#include "platform/try.h"

namespace brisvale::app {

SessionCommandResult<void> discard_decision(DesktopWorkspace& workspace, std::string_view folder_id,
                                            std::string_view image_id) {
  auto held = BRISVALE_TRY_MAP(lock_workspace(workspace.workspace_lock), session_command_error_from_workspace);
  BRISVALE_TRY(check_review_in_place(workspace, folder_id));
  auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), session_command_error_from_workspace);
  const auto found = sessions->find(std::string(folder_id));
  if (found == sessions->end()) return std::unexpected(SessionCommandError::of(SessionCommandErrorKind::FolderNotOpen));
  ReviewSession& session = found->second;
  const auto decision = session.decisions.find(std::string(image_id));
  // An image without a decision counts as success: nothing is written and the revision stays, so
  // discarding twice moves it from 7 to 8 once.
  if (decision == session.decisions.end()) return {};

  ReviewSessionWrite change;
  change.folder_id = std::string(folder_id);
  change.revision = session.revision + 1;
  change.removals.emplace_back(image_id);
  // Saved before the session is touched, so a failed save leaves its decision and revision
  // unchanged.
  BRISVALE_TRY_MAP(save_review_session(workspace.folder_memory, change),
                   [](FolderMemoryError e) { return session_command_error_from_review(review_error_from_folder_memory(e)); });
  session.decisions.erase(decision);
  session.revision += 1;
  return {};
}

}  // namespace brisvale::app
