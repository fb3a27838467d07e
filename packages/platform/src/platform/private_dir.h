// Folders private to the user, for the application data folder and what the application keeps in
// it: created 0700, and an existing folder that the user owns is tightened to 0700.
#pragma once

#include <filesystem>

#include "platform/dir_fs.h"

namespace brisvale::platform {

// Afterwards `path` is a directory. Missing folders on the way are created 0700 as well, as the
// freedesktop.org base directory rules ask; existing ones on the way are left as they are. An
// existing final folder owned by the effective user loses its group and other permissions; one
// owned by someone else is left alone. ENOTDIR when something else holds the name.
OsResult<void> ensure_private_directory(const std::filesystem::path& path);

}  // namespace brisvale::platform
