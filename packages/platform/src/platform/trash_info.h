// The ".trashinfo" record of the freedesktop.org Trash: which path a trashed file came from and
// when it was deleted, so that a file manager can list and restore it.
#pragma once

#include <ctime>
#include <expected>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace brisvale::platform {

// "[Trash Info]", "Path=" with the absolute path percent-encoded (every byte but ASCII letters,
// digits, "-", "_", ".", "~" and "/"), "DeletionDate=" YYYY-MM-DDThh:mm:ss in local time.
std::string format_trash_info(std::string_view absolute_path, const std::tm& local_time);

// The current local time.
std::tm local_time_now();

// Creates info_dir/<name>.trashinfo under that name (O_EXCL, never replacing a record), writes
// and flushes it; when the write or the flush fails, the record is removed again and the call
// fails. Needs no hard link and leaves no temporary file.
std::expected<void, OsError> write_trash_info(int info_dir_fd, std::string_view name, std::string_view record);

// Removes info_dir/<name>.trashinfo.
std::expected<void, OsError> remove_trash_info(int info_dir_fd, std::string_view name);

}  // namespace brisvale::platform
