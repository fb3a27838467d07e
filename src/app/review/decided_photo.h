// Whether a listed file is the one a decision was made on, for an opening that cannot tell by its
// volume whether the directory is the drive that was reviewed.
//
// The decision's revision is what the reviewer saw of the photo (desktop/browser/reviewed_revision.h):
// its content hash (a video's version tag, which its metadata alone gives), so another card's photo
// under the same name is not taken for it. Reading every decided photo at every such opening costs as much as reading the
// photos themselves, so a photo found as decided by its contents leaves its stat key
// (app/store/folder_memory_store.h), and while the file still shows that key it is taken as decided
// without being read again. A key is recorded only for a file whose times lie well behind the
// check: a write in the same tick of the filesystem's clock could leave them as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/store/folder_memory_store.h"
#include "desktop/browser/open_folder.h"

namespace brisvale::app {

// The checks of one opening: the keys it may take photos by, and what it found by contents.
struct PhotoChecks {
  const desktop::OpenFolder* folder = nullptr;
  // By image id and revision.
  std::map<std::pair<std::string, std::string>, PhotoStatKey> known;
  // When the checks began, in Unix nanoseconds.
  int64_t started_ns = 0;
  // The photos read and found as decided, with the keys to record for them.
  std::vector<VerifiedPhoto> verified;
};

// Checks of the photos of `folder`, a directory just opened and scanned, begun at `started_ns`,
// taking photos by the `known` keys (a later key of the same image and revision counts).
PhotoChecks start_photo_checks(const desktop::OpenFolder& folder, const std::vector<VerifiedPhoto>& known,
                               int64_t started_ns);

// Whether the file at `relative` is the photo that the decision on `image_id` at `revision` was
// made on. A decision without a revision is tied to no file; any read that fails says it is not.
bool is_decided_photo(PhotoChecks& checks, const std::string& image_id, const std::filesystem::path& relative,
                      const std::string& revision);

}  // namespace brisvale::app
