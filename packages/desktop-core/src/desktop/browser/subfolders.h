// The direct subfolders of a granted folder, offered as destinations for moves: names sorted by
// bytes, with links, mount points, names starting ".", names holding "\" and names that are not
// valid UTF-8 left out, within a bound on the entries examined and a bound on the names returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/safety/authorized_folder.h"
#include "desktop/safety/fs_safety_error.h"

namespace brisvale::desktop {

struct SubfolderNames {
  std::vector<std::string> names;
  // True when the entry bound stopped the listing early, the listing failed part-way, or names
  // were cut to the name bound.
  bool truncated = false;

  bool operator==(const SubfolderNames&) const = default;
};

// Decides by the listing's own entry types, and for a directory by one metadata read (never
// following a link) that tells a mount point. Io when the directory cannot be listed at all.
FsResult<SubfolderNames> list_subfolder_entries(const AuthorizedFolder& folder, uint64_t max_entries,
                                                uint64_t max_names);

}  // namespace brisvale::desktop
