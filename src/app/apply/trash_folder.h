// Showing the application's own Trash folder in the file manager, so that a person can recover
// a file by hand.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace brisvale::app {

// Starts the file manager on a folder without waiting for it; false when nothing could be started.
using FolderLauncher = std::function<bool(const std::filesystem::path&)>;

// The desktop's file manager (the default handler of the folder's URI, else xdg-open).
bool launch_file_manager(const std::filesystem::path& folder);

// Creates the folder with any missing parents (0700, and tightens one of the user's own) and
// shows it; "The Trash folder could not be
// opened." when either fails.
std::expected<void, std::string> open_trash_folder(const std::filesystem::path& trash_dir,
                                                   const FolderLauncher& launch = launch_file_manager);

}  // namespace brisvale::app
