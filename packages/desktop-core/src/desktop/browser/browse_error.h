// Placeholder until the browsing module's error lands.
#pragma once
#include <cstdint>
#include <string_view>
namespace brisvale::desktop {
enum class BrowseError : uint8_t { FolderUnavailable, TooLarge, TooManyFolders, Unsupported, Unreadable, PosterUnavailable };
enum class PreviewSize : uint8_t { Thumbnail, Detail, Full };
inline uint16_t preview_size_pixels(PreviewSize s) { return s == PreviewSize::Full ? 3840 : s == PreviewSize::Detail ? 2048 : 384; }
}
