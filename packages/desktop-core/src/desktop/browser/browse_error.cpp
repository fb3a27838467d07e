#include "desktop/browser/browse_error.h"

namespace brisvale::desktop {

namespace {

constexpr std::array<std::string_view, kBrowseErrorSentences.size()> kBrowseErrorNames = {
    "FolderUnavailable", "TooLarge", "TooManyFolders", "Unsupported", "Unreadable", "PosterUnavailable",
};

// A code outside the tables (a value cast from a stray byte) reads as Unreadable.
size_t table_index(BrowseError error) {
  const size_t code = browse_error_code(error);
  return code < kBrowseErrorSentences.size() ? code : browse_error_code(BrowseError::Unreadable);
}

}  // namespace

std::string_view display_browse_error(BrowseError error) { return kBrowseErrorSentences[table_index(error)]; }

std::string_view browse_error_name(BrowseError error) { return kBrowseErrorNames[table_index(error)]; }

}  // namespace brisvale::desktop
