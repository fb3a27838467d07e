#include "app/review/session_loading.h"

#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "app/records/review_records.h"
#include "app/store/folder_memory_store.h"
#include "desktop/browser/gone_items.h"
#include "desktop/browser/scan.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

template <typename T>
ReviewResult<typename platform::Poisonable<T>::Guard> lock_or_unavailable(platform::Poisonable<T>& mutex) {
  return BRISVALE_TRY_MAP(lock_workspace(mutex), review_error_from_workspace);
}

ReviewResult<desktop::PreparedFolder> prepare(DesktopWorkspace& workspace, const std::filesystem::path& folder_path) {
  auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
  return BRISVALE_TRY_MAP(desktop::prepare_open_folder(*browser, folder_path), review_error_from_browse);
}

const std::string& folder_id_of(const OpenedFolder& opened) {
  if (const auto* open = std::get_if<desktop::AlreadyOpen>(&opened)) return open->listing.id;
  return std::get<ScannedFolder>(opened).folder.listing.id;
}

ReviewResult<desktop::FolderListing> register_folder(DesktopWorkspace& workspace, OpenedFolder opened) {
  if (auto* open = std::get_if<desktop::AlreadyOpen>(&opened)) return std::move(open->listing);
  auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
  return BRISVALE_TRY_MAP(desktop::insert_folder(*browser, std::move(std::get<ScannedFolder>(opened).folder)),
                          review_error_from_browse);
}

// The stored session of a folder as the folder memory holds it: revision 1 and no decisions when
// no session row (or no integer revision) is stored; a failed read is an error.
ReviewResult<ReviewSession> read_stored_session(DesktopWorkspace& workspace, const std::string& folder_id) {
  std::vector<PendingRow> rows;
  ReviewSession session;
  {
    auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
    const std::optional<int64_t> stored =
        BRISVALE_TRY_MAP(read_stored_revision(*db, folder_id), review_error_from_folder_memory);
    if (!stored) return session;
    session.revision = *stored >= 0 ? static_cast<uint64_t>(*stored) : 1;
    rows = BRISVALE_TRY_MAP(read_pending_rows(*db, folder_id), review_error_from_folder_memory);
  }
  for (const PendingRow& row : rows) {
    auto decision = parse_pending_decision(row.decision);
    if (!decision || decision->image.id != row.image_id) continue;
    session.decisions.emplace(row.image_id, std::move(*decision));
  }
  return session;
}

}  // namespace

ReviewResult<desktop::OpenFolder> scan_granted_folder(desktop::ScanSeed seed) {
  try {
    return BRISVALE_TRY_MAP(desktop::scan_folder(std::move(seed)), review_error_from_browse);
  } catch (const std::bad_alloc&) {
    return std::unexpected(review_error_from_browse(desktop::BrowseError::Unreadable));
  }
}

ReviewResult<OpenedFolder> open_granted_folder(DesktopWorkspace& workspace, const std::filesystem::path& folder_path) {
  auto prepared = BRISVALE_TRY(prepare(workspace, folder_path));
  if (auto* open = std::get_if<desktop::AlreadyOpen>(&prepared)) return OpenedFolder(std::move(*open));
  auto scanned = BRISVALE_TRY(scan_granted_folder(std::move(std::get<desktop::ScanSeed>(prepared))));
  // Whether it is the reviewed folder may be known only from what it holds.
  auto opening = BRISVALE_TRY(judge_opening(workspace, scanned));
  return OpenedFolder(ScannedFolder{std::move(scanned), std::move(opening)});
}

ReviewResult<desktop::FolderListing> load_review_session(DesktopWorkspace& workspace, OpenedFolder opened) {
  const std::string id = folder_id_of(opened);
  if (auto* scanned = std::get_if<ScannedFolder>(&opened)) {
    BRISVALE_TRY(settle_opening(workspace, scanned->folder, std::move(scanned->opening)));
  }
  {
    auto sessions = BRISVALE_TRY(lock_or_unavailable(workspace.sessions));
    if (sessions->contains(id)) return register_folder(workspace, std::move(opened));
  }
  // The session is in memory before the folder is listed as open: whoever sees the folder listed
  // finds its review, however long the stored decisions take to read.
  auto session = BRISVALE_TRY(read_stored_session(workspace, id));
  {
    auto sessions = BRISVALE_TRY(lock_or_unavailable(workspace.sessions));
    sessions->insert_or_assign(id, std::move(session));
  }
  auto listing = register_folder(workspace, std::move(opened));
  if (!listing) {
    // Not open after all: no session stays behind for it.
    if (auto sessions = lock_or_unavailable(workspace.sessions)) (*sessions)->erase(id);
    return listing;
  }
  BRISVALE_TRY(prune_stale_decisions(workspace, listing->id));
  return listing;
}

ReviewResult<void> prune_stale_decisions(DesktopWorkspace& workspace, const std::string& folder_id,
                                         PruneScope scope) {
  std::vector<std::string> image_ids;
  {
    auto sessions = BRISVALE_TRY(lock_or_unavailable(workspace.sessions));
    if (auto found = sessions->find(folder_id); found != sessions->end()) {
      for (const auto& [image_id, decision] : found->second.decisions) image_ids.push_back(image_id);
    }
  }
  if (image_ids.empty()) return {};

  std::vector<std::string> weighed;
  std::optional<desktop::AuthorizedFolder> root;
  desktop::IdKey id_key{};
  {
    auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
    // Only a complete listing of an open folder can tell that an image may be gone; the emptied
    // listing of a failed rescan tells nothing.
    const auto folder = browser->folders.find(folder_id);
    if (folder == browser->folders.end() || folder->second.listing.truncated || folder->second.contents_cleared) {
      return {};
    }
    for (auto& image_id : image_ids) {
      if (scope == PruneScope::Every || !desktop::item_relative_path(*browser, folder_id, image_id)) {
        weighed.push_back(std::move(image_id));
      }
    }
    root = desktop::authorized_folder_of(folder->second);
    id_key = browser->id_key;
  }
  if (weighed.empty()) return {};
  // A decision goes only when a look at the folder itself shows that its file is not there; a
  // folder that cannot be listed to the end prunes nothing.
  auto gone = desktop::items_gone_from_folder(*root, id_key, folder_id, std::move(weighed));
  if (!gone || gone->empty()) return {};
  std::vector<std::string> stale = std::move(*gone);

  auto sessions = BRISVALE_TRY(lock_or_unavailable(workspace.sessions));
  const auto found = sessions->find(folder_id);
  if (found == sessions->end()) return {};
  ReviewSession& session = found->second;
  ReviewSessionWrite change;
  change.folder_id = folder_id;
  change.revision = session.revision + 1;
  change.removals = stale;
  BRISVALE_TRY_MAP(save_review_session(workspace.folder_memory, change), review_error_from_folder_memory);
  for (const auto& image_id : stale) session.decisions.erase(image_id);
  session.revision += 1;
  return {};
}

}  // namespace brisvale::app
