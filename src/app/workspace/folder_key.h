// The folder-id key: the 32 bytes in "folder-id.key" of the application data folder that key
// every folder and item identifier. Read at every start; created once, never rewritten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "desktop/browser/media_id.h"
#include "platform/os_error.h"

namespace brisvale::app {

inline constexpr const char* kFolderKeyName = "folder-id.key";
inline constexpr const char* kFolderKeyPartialName = "folder-id.key.partial";

enum class FolderKeyError : uint8_t {
  Damaged,     // the file is not exactly 32 bytes long
  Unreadable,  // reading failed other than by a missing file, or creating it failed
};

std::string display_folder_key_error(FolderKeyError error);

// Sentence mapper: the system error is discarded.
FolderKeyError folder_key_error_from_os(const platform::OsError& error);

// Reads the key; when the file is missing, creates one from two version-4 UUIDs of the system's
// random source. A new key is written to "folder-id.key.partial", flushed, moved into place
// without replacing (if another process put a key there first, that key is read and used), and
// the folder is flushed; a failed creation may leave the ".partial" file, which the next creation
// truncates. An existing file is never changed.
std::expected<desktop::IdKey, FolderKeyError> read_or_create_folder_key(const std::filesystem::path& app_data_dir);

}  // namespace brisvale::app
