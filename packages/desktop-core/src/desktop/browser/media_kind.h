// Media kinds by file name: which names are photos, which are videos, and which videos are MP4
// family containers whose boxes can be read for duration and display size.
//
// Only the extension of the final path component decides; file contents are never looked at
// here (image formats are recognised by their bytes elsewhere). Names are bytes; '/' separates
// components. Extensions compare with only A-Z folded to a-z.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brisvale::desktop {

enum class MediaKind : uint8_t { Photo = 0, Video = 1 };

// The text after the last "." of the final component. None when there is no final component, no
// ".", the only "." is the first character (".jpg"), or the extension is not valid UTF-8. A name
// ending in "." has the empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

bool is_video_extension(std::string_view extension);
bool is_mp4_extension(std::string_view extension);

// A photo or video name; names whose final component starts with "._" are never media.
bool is_media_file_name(std::string_view name);

// The kind of a photo or video name; none for any name that is_media_file_name refuses. One look
// at the name, for callers that need both answers.
std::optional<MediaKind> media_file_kind(std::string_view name);

// True when the path's extension is a video extension (no "._" test).
bool is_video_path(std::string_view path);

// The kind of a name that passed is_media_file_name.
MediaKind media_kind_of(std::string_view name);

}  // namespace brisvale::desktop
