// BrowseError, the one-byte error of folder browsing, previews and playback, with the sentence
// the desktop window shows for each code.
//
// The code is the variant's number and the sentence table is indexed by it, so neither the order
// nor the texts may change. The phone side maps codes to its own error kinds.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

namespace brisvale::desktop {

enum class BrowseError : uint8_t {
  FolderUnavailable = 0,
  TooLarge = 1,
  TooManyFolders = 2,
  Unsupported = 3,
  Unreadable = 4,
  PosterUnavailable = 5,
};

template <typename T>
using BrowseResult = std::expected<T, BrowseError>;

// The user sentences, indexed by the error code.
inline constexpr std::array<std::string_view, 6> kBrowseErrorSentences = {
    "Folder access is unavailable. Choose the folder again.",
    "This image exceeds the preview size limit.",
    "Eight folders are already open. Remove access to one before choosing another.",
    "This image cannot be previewed. Supported formats are JPEG, PNG and WebP.",
    "This item could not be read safely. Rescan the folder or choose it again.",
    "This video has no preview frame on this computer.",
};

inline constexpr uint8_t browse_error_code(BrowseError error) { return static_cast<uint8_t>(error); }

// The one sentence shown for the error.
std::string_view display_browse_error(BrowseError error);

// The variant's name ("TooManyFolders"), for logs and test output.
std::string_view browse_error_name(BrowseError error);

}  // namespace brisvale::desktop
