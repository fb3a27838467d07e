// The photos of one folder that an unsettled change holds. A change is unsettled while its journal
// entry is in flight or needs attention, as the History reads it (a release kept unwritten reads as
// released). A photo has one change at a time: while one is unsettled, no apply starts another
// change of it, and the Review marks its decision as waiting; Reconcile in the History settles it.
//
// A change names its photo by the source path below the folder's root and the fingerprint it
// reviewed. A photo read now whose fingerprint differs is another photo under that name (another
// card's, say) and is not held; one missing, unreadable or as recorded is held.
//
// One journal query per read, over the folder's journal ids: a batch or an overview reads it once
// and then asks per photo.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/workspace/workspace.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

enum class UnsettledPhotosError : uint8_t {
  Unavailable,  // the journal's or the registry's mutex is poisoned
  NotRead,      // the journal could not be read
};

// The photos held, by the image id their folder's listing gives the source path.
class HeldPhotos {
 public:
  bool empty() const { return recorded_.empty(); }

  // Whether a change of the photo must wait, given the photo as it was read just now (null when
  // it is missing or could not be read).
  bool holds(std::string_view image_id, const desktop::FileFingerprint* now) const;

  // The same from a look that reads none of the photo's bytes: its size as listed, none when
  // the listing does not hold it. Only a different size tells another photo here.
  bool holds_listed(std::string_view image_id, std::optional<uint64_t> listed_size) const;

  // The fingerprint an unsettled change recorded for the photo; none where its text cannot be
  // read, which holds the photo whatever it is now.
  void add(std::string image_id, std::optional<desktop::FileFingerprint> recorded);

 private:
  std::unordered_multimap<std::string, std::optional<desktop::FileFingerprint>> recorded_;
};

// Reads the folder's unsettled changes (its journal ids begin with "<folder id>:").
std::expected<HeldPhotos, UnsettledPhotosError> read_held_photos(DesktopWorkspace& workspace,
                                                                 std::string_view folder_id,
                                                                 const desktop::AuthorizedFolder& folder);

// What the apply answers for a held photo's change, and the Review beside its decision.
inline constexpr std::string_view kHeldPhotoSentence =
    "An earlier change of this photo is not settled yet. Check what happened to it in the History, then apply "
    "again. Nothing was changed.";

}  // namespace brisvale::app
