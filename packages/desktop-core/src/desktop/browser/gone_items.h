// A second look at a folder before anything is forgotten about its files: which item ids no entry
// of the folder's directory carries any more.
//
// A scan may leave a file out although it is there (its metadata could not be read, it grew over
// the photo limit); only this look tells that the file itself is gone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/browse_error.h"
#include "desktop/browser/media_id.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

// The ids among `candidates` (in their order) for which no entry of the folder's directory has a
// name with that item id, whatever the entry's type. Lists the whole directory through the
// folder's descriptor; Unreadable when the listing cannot be started or fails part-way, since an
// incomplete listing proves nothing gone.
BrowseResult<std::vector<std::string>> items_gone_from_folder(const AuthorizedFolder& folder, const IdKey& key,
                                                              std::string_view folder_id,
                                                              std::vector<std::string> candidates);

}  // namespace brisvale::desktop
