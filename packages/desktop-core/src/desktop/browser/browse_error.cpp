#include "desktop/browser/browse_error.h"

namespace brisvale::desktop {

std::string_view display_browse_error(BrowseError error) {
  return kBrowseErrorSentences[browse_error_code(error)];
}

std::string_view browse_error_name(BrowseError error) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "FolderUnavailable", "TooLarge", "TooManyFolders", "Unsupported", "Unreadable", "PosterUnavailable",
  };
  return kNames[browse_error_code(error)];
}

}  // namespace brisvale::desktop
