/*
 * Finds which item ids have lost their file by striking out the id of each directory entry from
 * the set of candidates. What remains when the listing ends is gone; an error before that gives no
 * answer at all.
 */
#include "desktop/browser/gone_items.h"

#include <unordered_set>

#include "platform/directory_listing.h"

namespace brisvale::desktop {

BrowseResult<std::vector<std::string>> items_gone_from_folder(const AuthorizedFolder& folder, const IdKey& key,
                                                              std::string_view folder_id,
                                                              std::vector<std::string> candidates) {
  if (!folder.dir) return std::unexpected(BrowseError::Unreadable);
  auto listing = platform::DirectoryListing::open(folder.dir->get());
  if (!listing) return std::unexpected(BrowseError::Unreadable);
  std::unordered_set<std::string> unseen(candidates.begin(), candidates.end());
  // The listing must reach its end unless every candidate has been seen already.
  while (!unseen.empty()) {
    auto entry = listing->next();
    if (!entry) return std::unexpected(BrowseError::Unreadable);
    // The end of the directory, as opposed to an error: the ids still unseen have no entry.
    if (!entry->has_value()) break;
    unseen.erase(item_media_id(key, folder_id, (*entry)->name));
  }
  // Filters the original vector, not the set, so the callers' order and any repeated ids survive.
  std::erase_if(candidates, [&](const std::string& id) { return !unseen.contains(id); });
  return candidates;
}

}  // namespace brisvale::desktop
