// ItemRef, one listed item resolved to its file: the ids it was asked for by, its granted
// folder, its exact path below that folder and the poster cache shared by the open folders.
//
// The registry of open folders hands these out; once made, an ItemRef needs neither the registry
// nor its lock, so the preview and playback jobs read files and render from it alone.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/preview/poster_cache.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

struct ItemRef {
  std::string folder_id;
  std::string image_id;
  AuthorizedFolder folder;
  std::filesystem::path relative_path;
  SharedPosterCache posters;
};

inline AuthorizedFolder authorized_folder_of(const ItemRef& item) { return item.folder; }

}  // namespace brisvale::desktop
