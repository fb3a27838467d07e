/*
 * Describes one open folder as a session that a phone can discover. It answers nothing when the
 * folder is not open or no usable display name comes back.
 */
#include "app/views/session_views.h"

#include <utility>

#include "app/names/destinations.h"
#include "app/names/name_checks.h"
#include "app/records/review_session.h"
#include "app/workspace/open_folders.h"

namespace brisvale::app {

std::optional<pairing::DiscoveredSession> describe_session(DesktopWorkspace& workspace, std::string_view folder_id,
                                                           std::string_view display_name) {
  const auto root = find_open_folder(workspace, folder_id);
  if (!root) return std::nullopt;
  auto name = truncate_display_name(display_name);
  if (!name) return std::nullopt;
  // One owned copy of the id feeds both the session id and the source reference.
  const std::string id(folder_id);
  return pairing::DiscoveredSession{review_session_id(id), pairing::SourceRef{pairing::SourceKind::Computer, id},
                                    std::move(*name), list_phone_destinations(*root)};
}

}  // namespace brisvale::app
