// Showing a folder to the person in their file manager: the desktop's default handler for the
// folder's file:// URI (GIO), or else `xdg-open` from PATH. The program started is never waited
// for and never left a zombie: it is detached from this process.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace brisvale::platform {

// Starts the program with the arguments in a new session, as a grandchild that init adopts, with
// the null device as its standard streams; returns once the intermediate child is reaped. The
// program is looked up on PATH when it has no "/".
std::expected<void, OsError> launch_detached(const std::string& program, const std::vector<std::string>& args);

// Opens the folder with the default handler of its URI, else with `xdg-open`. False when
// neither could be started.
bool show_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace brisvale::platform
