#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/names/destination_id.h"
#include "app/names/destinations.h"
#include "app/records/review_session.h"
#include "app/review/session_commands.h"
#include "app/workspace/open_folders.h"
#include "desktop/registry/registry.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

SessionCommandError folder_not_open() { return SessionCommandError::of(SessionCommandErrorKind::FolderNotOpen); }

}  // namespace

SessionCommandResult<ReviewOverview> build_session_overview(DesktopWorkspace& workspace, std::string_view folder_id) {
  const std::string id(folder_id);
  const auto root = find_open_folder(workspace, folder_id);
  if (!root) return std::unexpected(folder_not_open());

  ReviewOverview overview;
  overview.session_id = review_session_id(id);
  overview.folder_id = id;
  ReviewSession session;
  {
    auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), session_command_error_from_workspace);
    const auto found = sessions->find(id);
    if (found == sessions->end()) return std::unexpected(folder_not_open());
    session = found->second;
  }
  overview.revision = session.revision;

  std::vector<std::string> filenames;
  filenames.reserve(session.decisions.size());
  {
    auto browser = BRISVALE_TRY_MAP(lock_workspace(workspace.browser), session_command_error_from_workspace);
    const auto folder = browser->folders.find(id);
    if (folder == browser->folders.end()) return std::unexpected(folder_not_open());
    const desktop::FolderListing& listing = folder->second.listing;
    overview.folder_name = listing.name;
    overview.image_count = listing.items.size();
    // One pass over the listing names the decided items; the rest stay unknown.
    std::unordered_map<std::string_view, std::string_view> names;
    names.reserve(session.decisions.size());
    for (const desktop::MediaItem& item : listing.items) {
      if (session.decisions.contains(item.id)) names.emplace(item.id, item.name);
    }
    for (const auto& [image_id, decision] : session.decisions) {
      const auto name = names.find(image_id);
      filenames.emplace_back(name == names.end() ? kUnknownPhotoName : name->second);
    }
  }

  for (DestinationPair& pair : list_destination_folders(*root)) {
    overview.destinations.emplace_back(std::move(pair.id), std::move(pair.name));
  }
  overview.pending.reserve(session.decisions.size());
  size_t position = 0;
  for (auto& [image_id, decision] : session.decisions) {
    std::optional<std::string> destination_name;
    if (decision.destination) destination_name = decode_destination_id(decision.destination->id);
    overview.pending.push_back(
        PendingEntry{image_id, std::move(filenames[position++]), std::move(decision), std::move(destination_name)});
  }
  return overview;
}

}  // namespace brisvale::app
