// The freedesktop.org Trash that serves a folder: the home Trash when the folder lies on the
// filesystem of the user's data folder, else the Trash at the top of the folder's own
// filesystem ("$topdir/.Trash/$uid" when the administrator prepared "$topdir/.Trash", else
// "$topdir/.Trash-$uid"). Network filesystems get none. Missing Trash folders are created with
// mode 0700; nothing else is changed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/os_error.h"

namespace brisvale::platform {

struct FreedesktopTrash {
  std::filesystem::path files;  // the trashed files
  std::filesystem::path info;   // one "<name>.trashinfo" per trashed file
};

// Why no Trash could be prepared: the path that failed and the system error.
struct TrashDirError {
  std::filesystem::path path;
  OsError os;
};

// None for a folder on a network filesystem.
std::expected<std::optional<FreedesktopTrash>, TrashDirError> freedesktop_trash_for(
    const std::filesystem::path& folder);

// The top directory of the filesystem that holds the existing path: its highest ancestor on the
// same device.
std::expected<std::filesystem::path, TrashDirError> filesystem_top_dir(const std::filesystem::path& path);

// The Trash below a filesystem's top directory for the user: "$topdir/.Trash/$uid" when
// "$topdir/.Trash" is a real directory with the sticky bit (and the user's folder in it is
// usable), else "$topdir/.Trash-$uid".
std::expected<FreedesktopTrash, TrashDirError> top_dir_trash(const std::filesystem::path& top_dir, uid_t uid);

}  // namespace brisvale::platform
