#include "app/apply/decided_photos.h"

#include <vector>

#include "app/records/review_session.h"
#include "app/workspace/open_folders.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/registry/registry.h"

namespace brisvale::app {

bool change_still_to_run(const desktop::JournalEntry& entry) {
  return entry.state == desktop::OperationState::Pending || entry.state == desktop::OperationState::Approved;
}

bool DecidedPhotos::decided(std::string_view root_text, std::string_view intent) {
  auto found = by_root_.find(root_text);
  if (found == by_root_.end()) found = by_root_.emplace(std::string(root_text), read_folder(root_text)).first;
  const auto photo = desktop::intent_photo_text(intent);
  if (!found->second || !photo) return true;
  return found->second->contains(photo->source);
}

std::optional<std::set<std::string, std::less<>>> DecidedPhotos::read_folder(std::string_view root_text) {
  // A folder whose drive went away keeps its review for that drive: what it holds is not known here.
  const auto open = find_folder_in_place_by_root(workspace_, root_text);
  if (!open) return std::nullopt;
  std::vector<std::string> image_ids;
  {
    auto sessions = workspace_.sessions.lock();
    if (!sessions) return std::nullopt;
    const auto session = (*sessions)->find(open->id);
    if (session == (*sessions)->end()) return std::nullopt;
    for (const auto& [image_id, decision] : session->second.decisions) {
      if (decision_changes_photo(decision)) image_ids.push_back(image_id);
    }
  }
  // By the exact path the listing gives each decided image, as the intent records its source.
  std::set<std::string, std::less<>> paths;
  auto browser = workspace_.browser.lock();
  if (!browser) return std::nullopt;
  for (const std::string& image_id : image_ids) {
    if (auto path = desktop::item_relative_path(**browser, open->id, image_id)) paths.insert(path->native());
  }
  return paths;
}

}  // namespace brisvale::app
