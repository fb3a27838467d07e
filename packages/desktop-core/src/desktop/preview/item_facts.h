// Facts about the file behind one item, always reached through the item's granted folder: the
// display size of a photo, the opened file of a video, the file's size, a video's MP4
// information, the hash of its contents and the lower-cased extension of its name. Each comes
// for an ItemRef and for a granted folder with a path relative to it. Nothing keeps state; every descriptor opened here is closed before
// returning, except the one open_video_file hands to its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/browser/browse_error.h"
#include "desktop/media/mp4_info.h"
#include "desktop/preview/box_shrink.h"
#include "desktop/preview/item_ref.h"
#include "desktop/safety/authorized_folder.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {

// The extension of the path's final component with A-Z folded to a-z; none when it has no
// extension or the extension is not valid UTF-8.
std::optional<std::string> item_extension(const std::filesystem::path& relative);

// FolderUnavailable, before anything is opened, when the name has no video extension;
// Unreadable when the file cannot be opened through the folder. The caller owns the descriptor.
BrowseResult<platform::UniqueFd> open_video_file(const AuthorizedFolder& folder,
                                                                    const std::filesystem::path& relative);

// The size from the open file's metadata; Unreadable when it cannot be opened or read.
BrowseResult<uint64_t> item_file_size(const AuthorizedFolder& folder,
                                                         const std::filesystem::path& relative);

// The MP4 facts of the file; the empty VideoInfo when it cannot be opened or read.
VideoInfo item_video_info(const AuthorizedFolder& folder, const std::filesystem::path& relative);

// The whole file's BLAKE3 hash as 64 lower-case hex digits, taken so that a file changing while
// it is hashed is refused. Every failure: Unreadable.
BrowseResult<std::string> item_content_hash(const AuthorizedFolder& folder, const std::filesystem::path& relative);

// The same facts of a resolved item; probe_image is that of image_probe.h.
BrowseResult<ImageSize> probe_image(const ItemRef& item);
BrowseResult<platform::UniqueFd> open_video_file(const ItemRef& item);
BrowseResult<uint64_t> item_file_size(const ItemRef& item);
VideoInfo item_video_info(const ItemRef& item);
BrowseResult<std::string> item_content_hash(const ItemRef& item);
std::optional<std::string> item_extension(const ItemRef& item);

}  // namespace brisvale::desktop
