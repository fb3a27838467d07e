// The disk Trash found through a path alone. Internal to the trash module: everything else holds
// the folder and asks volume_trash_folder in trash.h, since a path may lead to another drive than
// the held folder's by now.
#pragma once

#include <filesystem>
#include <optional>

#include "desktop/trash/trash.h"
#include "desktop/trash/trash_error.h"

namespace brisvale::desktop {

// The disk Trash serving the filesystem that `folder` leads to now (created when missing); none on
// a network filesystem; TrashUnavailable with a text naming the path that failed.
TrashResult<std::optional<VolumeTrashFolder>> volume_trash_at_path(const std::filesystem::path& folder);

}  // namespace brisvale::desktop
