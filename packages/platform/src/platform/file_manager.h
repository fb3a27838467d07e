// Showing a folder or another location to the person in their file manager: the desktop's
// default handler for the location's URI (GIO), or else `xdg-open` from PATH. The program started is never waited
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

// Who took the location on. GIO launches the scheme's own handler and so knows the location is
// shown; a detached `xdg-open` only says that it started, not whether anything opened.
enum class LocationShown { NotStarted, ByDefaultHandler, ByXdgOpen };

// Opens the location (a URI such as "trash:///" or a folder's file:// URI) with the default
// handler of its scheme, else with `xdg-open`.
LocationShown show_location_in_file_manager(const std::string& uri);

}  // namespace brisvale::platform
