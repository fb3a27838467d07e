// Turning a video item into a playback target: its canonical path, a descriptor of it opened
// beneath its folder (what the encoder reads), its duration and the session key that names its
// encoder session and cache folder.
//
// The key covers the folder id, the item id and the file's version tag, so a changed file gets a
// new key and a new folder; the old folder stays until the cache is trimmed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/browser/browse_error.h"
#include "desktop/preview/item_ref.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {

struct PlaybackTarget {
  std::filesystem::path path;
  // The video as opened beneath its folder, links refused.
  platform::SharedFd video;
  // Never 0.
  uint64_t duration_ms = 0;
  std::string session_key;
};

// FolderUnavailable for a non-video name or a video without a positive MP4 duration; Unreadable
// when the file cannot be opened or resolved inside its folder; a version-tag failure as it is.
BrowseResult<PlaybackTarget> prepare_playback(const ItemRef& item);

// The first 16 bytes of the unkeyed BLAKE3 hash of "folder id\nimage id\nversion tag" in
// lower-case hex (32 digits).
std::string playback_session_key(std::string_view folder_id, std::string_view image_id,
                                 std::string_view version_tag);

}  // namespace brisvale::desktop
