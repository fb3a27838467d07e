// The host's session discovery, session resolution, image pages and months.
#include <utility>

#include "app/host/host_errors.h"
#include "app/host/page_cursor.h"
#include "app/host/session_requests.h"
#include "app/host/workspace_host.h"
#include "app/records/review_session.h"
#include "app/views/page_probe.h"
#include "app/views/session_views.h"
#include "app/workspace/open_folders.h"
#include "desktop/browser/pile_id.h"
#include "desktop/registry/piles.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using pairing::HostError;

// The listing of an open folder whose drive went away, or whose place another drive took, names
// photos that are not there; an unknown folder is left to the browser's own answer.
bool open_but_not_in_place(DesktopWorkspace& workspace, std::string_view folder_id) {
  auto open = find_open_folder(workspace, folder_id);
  return open && !desktop::check_folder_in_place(*open);
}

// The most sessions one phone is offered: as many as folders can be open.
constexpr size_t kMaxDiscoveredSessions = 8;
// This must match the prefix that review_session_id puts before a folder id, since
// discover_sessions passes those ids to resolve_review_session, which strips it.
constexpr std::string_view kSessionPrefix = "session-";

}  // namespace

WorkspaceHost::WorkspaceHost(SharedWorkspace workspace) : workspace_(std::move(workspace)) {}

// A folder is offered only if its id is in source_ids, its review session is held in memory and
// describe_session gives a value for it. Having nothing to offer is a success with an empty list;
// Unavailable comes only from a browser lock that could not be had.
std::expected<std::vector<pairing::DiscoveredSession>, HostError> WorkspaceHost::discover_sessions(
    std::string_view, const std::set<std::string>& source_ids) {
  std::vector<desktop::FolderName> folders;
  {
    // The block releases the browser lock before the loop below, where resolve_review_session
    // takes the sessions lock.
    auto browser = workspace_->browser.lock();
    if (!browser) return std::unexpected(HostError::Unavailable);
    folders = desktop::list_folder_names(**browser);
  }
  std::vector<pairing::DiscoveredSession> sessions;
  for (const desktop::FolderName& folder : folders) {
    // The cap counts sessions added, not folders visited: if three of ten folders are skipped, the
    // other seven are still offered.
    if (sessions.size() >= kMaxDiscoveredSessions) break;
    if (!source_ids.contains(folder.id)) continue;
    if (!resolve_review_session(*workspace_, review_session_id(folder.id))) continue;
    if (auto session = describe_session(*workspace_, folder.id, folder.name)) sessions.push_back(std::move(*session));
  }
  return sessions;
}

std::optional<std::string> WorkspaceHost::resolve_session(std::string_view session_id) {
  return resolve_review_session(*workspace_, session_id);
}

std::optional<std::string> resolve_review_session(DesktopWorkspace& workspace, std::string_view session_id) {
  // At least one character must follow the prefix: "session-" alone gives none, while "session-ab"
  // goes on with "ab".
  if (session_id.size() <= kSessionPrefix.size() || !session_id.starts_with(kSessionPrefix)) return std::nullopt;
  std::string folder_id(session_id.substr(kSessionPrefix.size()));
  auto sessions = workspace.sessions.lock();
  // A folder id without a held session gets the same empty answer as a failed lock, so callers
  // cannot tell the two apart.
  if (!sessions || !(*sessions)->contains(folder_id)) return std::nullopt;
  return folder_id;
}

// The cursor and pile texts are parsed before the folder is looked at, so a malformed one gives
// NotFound even when the folder is out of place.
std::expected<pairing::ImagePage, HostError> WorkspaceHost::load_image_page(std::string_view folder_id,
                                                                            std::string_view,
                                                                            std::optional<std::string_view> cursor,
                                                                            uint32_t limit,
                                                                            std::optional<std::string_view> pile,
                                                                            int32_t utc_offset_minutes) {
  const auto start = parse_page_cursor(cursor);
  if (!start) return std::unexpected(HostError::NotFound);
  std::optional<desktop::PileId> pile_id;
  // An absent pile stays an empty pile_id; a present one that does not parse is refused, or it
  // would be listed as if no pile had been named.
  if (pile) {
    pile_id = desktop::parse_pile_id(*pile);
    if (!pile_id) return std::unexpected(HostError::NotFound);
  }
  if (open_but_not_in_place(*workspace_, folder_id)) return std::unexpected(HostError::Unavailable);
  // Declared outside the block so that the page outlives the browser lock.
  desktop::PilePage page;
  {
    auto browser = workspace_->browser.lock();
    if (!browser) return std::unexpected(HostError::Unavailable);
    page = BRISVALE_TRY_MAP(desktop::list_pile_page(**browser, folder_id, pile_id, *start, limit, utc_offset_minutes),
                            host_error_from_browse);
  }
  // Probing runs after the browser lock is released, so other users of the browser need not wait
  // for it.
  auto images = probe_page(page.items, folder_id);
  if (!images) return std::unexpected(HostError::Unavailable);
  // The next cursor is worked out from the requested limit, not from the number of images
  // returned: start 100, limit 100 and total 250 give "200".
  return pairing::ImagePage{std::move(*images), next_page_cursor(*start, limit, page.total),
                            page_total_count(page.total)};
}

std::expected<std::vector<std::string>, HostError> WorkspaceHost::load_months(std::string_view folder_id,
                                                                              std::string_view,
                                                                              int32_t utc_offset_minutes) {
  if (open_but_not_in_place(*workspace_, folder_id)) return std::unexpected(HostError::Unavailable);
  // Unlike in load_image_page, the lock is held until the method returns, as nothing is left to do
  // once the months are listed.
  auto browser = workspace_->browser.lock();
  if (!browser) return std::unexpected(HostError::Unavailable);
  return BRISVALE_TRY_MAP(desktop::list_months(**browser, folder_id, utc_offset_minutes), host_error_from_browse);
}

}  // namespace brisvale::app
