// Facts about the file behind one item, always reached through the item's granted folder: the
// opened file of a video, the file's size, a video's MP4 information and the lower-cased
// extension of its name. Nothing keeps state; every descriptor opened here is closed before
// returning, except the one open_video_file hands to its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/browser/browse_error.h"
#include "desktop/media/mp4_info.h"
#include "desktop/safety/authorized_folder.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {

// The extension of the path's final component with A-Z folded to a-z; none when it has no
// extension or the extension is not valid UTF-8.
std::optional<std::string> item_extension(const std::filesystem::path& relative);

// FolderUnavailable, before anything is opened, when the name has no video extension;
// Unreadable when the file cannot be opened through the folder. The caller owns the descriptor.
std::expected<platform::UniqueFd, BrowseError> open_video_file(const AuthorizedFolder& folder,
                                                                    const std::filesystem::path& relative);

// The size from the open file's metadata; Unreadable when it cannot be opened or read.
std::expected<uint64_t, BrowseError> item_file_size(const AuthorizedFolder& folder,
                                                         const std::filesystem::path& relative);

// The MP4 facts of the file; the empty VideoInfo when it cannot be opened or read.
VideoInfo item_video_info(const AuthorizedFolder& folder, const std::filesystem::path& relative);

}  // namespace brisvale::desktop
