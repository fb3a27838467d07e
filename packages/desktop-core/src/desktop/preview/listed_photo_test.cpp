/*
 * Runs the path-based preview on one good photo and on a file for each kind of refusal, all in a
 * single test folder. The exact errors matter because they show which check stopped the file.
 */
#include "desktop/preview/listed_photo.h"

#include <gtest/gtest.h>


#include "desktop/hash/blake3_hasher.h"
#include "desktop/preview/render_preview.h"
#include "desktop/test_support/image_fixtures.h"
#include "desktop/test_support/test_folder.h"
#include "platform/bytes.h"

namespace brisvale::desktop {
namespace {

using test_support::Bytes;
using test_support::TestFolder;

// Hashes through the BLAKE3 function directly, so the expected value does not come from the helper
// that the tested code uses.
std::string hex_of_blake3(const Bytes& bytes) {
  Blake3Hash hash = blake3_hash(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return platform::hex_lower(hash);
}

TEST(ListedPhoto, RendersAThumbnailAndHashesTheRenderedBytes) {
  TestFolder folder;
  const Bytes jpeg = test_support::encode_jpeg(test_support::quadrants(800, 600));
  folder.write("IMG_1.JPG", jpeg);
  // These two hold a valid JPEG, so their refusal can only be due to the name.
  folder.write("clip.mp4", jpeg);
  folder.write("notes.txt", jpeg);
  folder.write("gif.jpg", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'});
  // One byte over the limit and no image at all: TooLarge rather than Unsupported shows that size
  // is judged before content.
  Bytes big(kMaxPreviewInputBytes + 1, 0);
  folder.write("big.png", big);
  const AuthorizedFolder authorized = folder.authorized();

  BrowseResult<ListedPhotoPreview> listed = preview_listed_photo(authorized, "IMG_1.JPG");
  ASSERT_TRUE(listed.has_value());
  // 800x600 keeps its shape: 384 x 600 / 800 = 288.
  EXPECT_EQ(listed->preview.width, 384u);
  EXPECT_EQ(listed->preview.height, 288u);
  EXPECT_EQ(listed->source_hash, hex_of_blake3(jpeg));

  struct Case {
    const char* name;
    BrowseError expected;
  };
  for (Case c : {Case{"clip.mp4", BrowseError::FolderUnavailable}, {"notes.txt", BrowseError::FolderUnavailable},
                 {"missing.jpg", BrowseError::FolderUnavailable}, {"big.png", BrowseError::TooLarge},
                 {"gif.jpg", BrowseError::Unsupported}}) {
    BrowseResult<ListedPhotoPreview> refused = preview_listed_photo(authorized, c.name);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace brisvale::desktop
