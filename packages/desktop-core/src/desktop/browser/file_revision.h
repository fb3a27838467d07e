// The version tag of a file: "v1-<size>-<last-write time in Unix nanoseconds>", made from the
// file's metadata alone. It keys video previews, poster attempts and playback sessions, and
// changes whenever the size or the last-write time changes, and only then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "desktop/browser/browse_error.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

// The tag from a size and a last-write time as a FILETIME (100 ns ticks since 1601); times
// before the Unix epoch give 0 nanoseconds.
std::string version_tag(uint64_t size, uint64_t last_write_file_time);

// Opens the file through the folder (links refused, regular files only) and builds its tag from
// the open descriptor's metadata. Any failure: Unreadable.
BrowseResult<std::string> file_revision(const AuthorizedFolder& folder, const std::filesystem::path& relative);

}  // namespace brisvale::desktop
