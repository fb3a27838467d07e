/*
 * Collects the photos of a folder that unsettled journal entries hold, then answers for single
 * photos from memory. read_held_photos works in two steps: under the journal's lock it gathers
 * source paths and fingerprint texts, and under the browser's lock it fetches the key that turns
 * each path into an image id.
 */
#include "app/apply/run/unsettled_photos.h"

#include <utility>
#include <vector>

#include "app/apply/run/unwritten_release.h"
#include "app/workspace/workspace_error.h"
#include "desktop/browser/media_id.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_intent.h"

namespace brisvale::app {

// One photo can have several entries, and a single match is enough to hold it. Doubt on either
// side, no current or no recorded fingerprint, also counts as held.
bool HeldPhotos::holds(std::string_view image_id, const desktop::FileFingerprint* now) const {
  const auto [first, last] = recorded_.equal_range(std::string(image_id));
  for (auto it = first; it != last; ++it) {
    if (now == nullptr || !it->second || desktop::fingerprints_match(*now, *it->second)) return true;
  }
  return false;
}

bool HeldPhotos::holds_listed(std::string_view image_id, std::optional<uint64_t> listed_size) const {
  const auto [first, last] = recorded_.equal_range(std::string(image_id));
  for (auto it = first; it != last; ++it) {
    // With a recorded size of 500, a listed 500 holds the photo even if its bytes differ, and a
    // listed 600 does not.
    if (!listed_size || !it->second || it->second->size == *listed_size) return true;
  }
  return false;
}

void HeldPhotos::add(std::string image_id, std::optional<desktop::FileFingerprint> recorded) {
  recorded_.emplace(std::move(image_id), std::move(recorded));
}

std::expected<HeldPhotos, UnsettledPhotosError> read_held_photos(DesktopWorkspace& workspace,
                                                                 std::string_view folder_id,
                                                                 const desktop::AuthorizedFolder& folder) {
  std::vector<desktop::IntentPhotoText> photos;
  {
    // The guard ends with this block, so the journal is given up before the browser's lock is
    // taken.
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return std::unexpected(UnsettledPhotosError::Unavailable);
    // The colon closes the id: the prefix "a1:" does not take in entries of a folder "a10".
    auto entries = desktop::unsettled_operations(**journal, std::string(folder_id) + ":");
    if (!entries) return std::unexpected(UnsettledPhotosError::NotRead);
    for (desktop::JournalEntry& entry : *entries) {
      // Read as the History reads it, with the journal held: a kept release is a release.
      const desktop::JournalEntry read = as_released_if_kept(workspace, std::move(entry));
      if (read.state != desktop::OperationState::InFlight && read.state != desktop::OperationState::NeedsAttention) {
        continue;
      }
      // An intent that names no photo cannot hold one: no apply records such an intent.
      if (auto photo = desktop::intent_photo_text(read.intent)) photos.push_back(std::move(*photo));
    }
  }
  HeldPhotos held;
  if (photos.empty()) return held;
  desktop::IdKey key{};
  {
    auto browser = lock_workspace(workspace.browser);
    if (!browser) return std::unexpected(UnsettledPhotosError::Unavailable);
    // Copied out so that the ids can be computed after the lock is gone.
    key = (*browser)->id_key;
  }
  for (const desktop::IntentPhotoText& photo : photos) {
    // A text that cannot be parsed is kept as an empty fingerprint; dropping it would let a second
    // change start.
    auto recorded = desktop::parse_file_fingerprint(folder, photo.source, photo.before);
    held.add(desktop::item_media_id(key, folder_id, photo.source),
             recorded ? std::optional<desktop::FileFingerprint>(std::move(*recorded)) : std::nullopt);
  }
  return held;
}

}  // namespace brisvale::app
