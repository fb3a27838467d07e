// Showing where deleted files can be recovered by hand: the computer's Trash in the file manager,
// where a deleted photo lands first, or else the application's own Trash folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_manager.h"

namespace brisvale::app {

// Starts the file manager on a location (a URI: "trash:///" or a folder's file:// URI) without
// waiting for it, and says who took it on.
using LocationLauncher = std::function<platform::LocationShown(const std::string& uri)>;

// The computer's Trash as the file manager lists it: the home Trash and every volume's.
inline constexpr std::string_view kComputerTrashUri = "trash:///";

// The desktop's file manager (the default handler of the location's URI, else xdg-open).
platform::LocationShown launch_file_manager(const std::string& uri);

// Creates the application's Trash folder with any missing parents (0700, and tightens one of the
// user's own), then shows the computer's Trash; only when no handler of "trash:" took it on
// (xdg-open started for it does not count: it cannot say whether anything opened), shows the
// application's folder instead, which any launcher may show. "The Trash folder could not be
// opened." when nothing could be shown.
std::expected<void, std::string> open_trash_folder(const std::filesystem::path& trash_dir,
                                                   const LocationLauncher& launch = launch_file_manager);

}  // namespace brisvale::app
