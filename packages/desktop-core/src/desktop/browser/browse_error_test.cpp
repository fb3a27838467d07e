/*
 * Checks the code and sentence of each browse error against values written out here, so a
 * renumbered variant or an edited sentence fails even where enum and table still agree. A second
 * test covers bytes that match no variant.
 */
#include "desktop/browser/browse_error.h"

#include <gtest/gtest.h>

namespace brisvale::desktop {
namespace {

TEST(BrowseError, EachCodeCarriesItsOneSentence) {
  const struct {
    BrowseError error;
    uint8_t code;
    std::string_view sentence;
  } cases[] = {
      {BrowseError::FolderUnavailable, 0, "Folder access is unavailable. Choose the folder again."},
      {BrowseError::TooLarge, 1, "This image exceeds the preview size limit."},
      {BrowseError::TooManyFolders, 2,
       "Eight folders are already open. Remove access to one before choosing another."},
      {BrowseError::Unsupported, 3,
       "This image cannot be previewed. Supported formats are JPEG, PNG and WebP."},
      {BrowseError::Unreadable, 4, "This item could not be read safely. Rescan the folder or choose it again."},
      {BrowseError::PosterUnavailable, 5, "This video has no preview frame on this computer."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browse_error_code(c.error), c.code);
    EXPECT_EQ(display_browse_error(c.error), c.sentence);
    EXPECT_EQ(kBrowseErrorSentences[c.code], c.sentence);
  }
}

TEST(BrowseError, CodesOutsideTheTableReadAsUnreadable) {
  // 6 is the first code past the six-entry table and 255 the largest a one-byte enum can hold;
  // each must fall back to code 4.
  for (const uint8_t code : {uint8_t{6}, uint8_t{200}, uint8_t{255}}) {
    const auto error = static_cast<BrowseError>(code);
    // Printed as int, because a uint8_t would be streamed as a character.
    EXPECT_EQ(display_browse_error(error), display_browse_error(BrowseError::Unreadable)) << int{code};
    EXPECT_EQ(browse_error_name(error), "Unreadable") << int{code};
  }
  // Code 5 is the last valid index, so the fallback must not swallow it.
  EXPECT_EQ(browse_error_name(BrowseError::PosterUnavailable), "PosterUnavailable");
}

}  // namespace
}  // namespace brisvale::desktop
