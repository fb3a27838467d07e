/*
 * Checks preview fetching against a real granted folder holding one decodable photo and one file
 * that only has a video's name. The first test follows the photo through a miss, a hit and a
 * second size, counting cache entries on the way. The second drives the failure paths and compares
 * the reported errors.
 */
#include "app/views/previews.h"

#include <gtest/gtest.h>

#include <string>

#include "app/folders/folder_commands.h"
#include "app/test_support/cached_preview_mark.h"
#include "app/test_support/workspace_fixture.h"
#include "desktop/preview/item_facts.h"
#include "desktop/preview/preview_size.h"
#include "desktop/test_support/image_fixtures.h"

namespace brisvale::app {
namespace {

namespace fx = desktop::test_support;

class PreviewsTest : public test_support::WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    const auto folder = make_folder("Photos", {});
    const auto jpeg = fx::encode_jpeg(fx::quadrants(640, 480));
    test_support::write_file_bytes(folder / "photo.jpg", std::string(jpeg.begin(), jpeg.end()));
    test_support::write_file_bytes(folder / "clip.mp4", "not a video");
    auto listing = grant_folder(*workspace_, folder);
    ASSERT_TRUE(listing.has_value());
    folder_id_ = listing->id;
    // Whatever is not photo.jpg lands in video_id_, which holds only while the folder has exactly
    // these two files.
    for (const auto& item : listing->items) (item.name == "photo.jpg" ? photo_id_ : video_id_) = item.id;
  }

  // Takes the registry mutex itself, so call it after any lock block has closed.
  size_t cached_previews() {
    auto browser = workspace_->browser.lock();
    return (**browser).folders.at(folder_id_).preview_cache.size();
  }

  std::string folder_id_, photo_id_, video_id_;
};

TEST_F(PreviewsTest, PhotoPreviewIsCachedUnderItsContentHash) {
  auto first = fetch_preview(*workspace_, folder_id_, photo_id_, desktop::PreviewSize::Thumbnail);
  ASSERT_TRUE(first.has_value()) << desktop::display_browse_error(first.error());
  // The 640x480 photo is scaled to 384 on its long side, so the height is 480 * 384 / 640 = 288.
  EXPECT_EQ(first->preview.width, 384u);
  EXPECT_EQ(first->preview.height, 288u);
  // Declared outside the block so that the item outlives the lock, which is released before
  // cached_previews locks again.
  desktop::ItemRef item;
  {
    auto browser = workspace_->browser.lock();
    item = *desktop::find_item(**browser, folder_id_, photo_id_);
  }
  EXPECT_EQ(first->revision, *desktop::item_content_hash(item));
  EXPECT_EQ(cached_previews(), 1u);

  // The second request is served from the cache: the mark put on the cached bytes comes back.
  const std::vector<uint8_t> marked = test_support::mark_cached_preview(*workspace_, folder_id_);
  ASSERT_FALSE(marked.empty());
  // Without a difference from the rendered bytes, the comparison below could not tell a cache hit
  // from a fresh render.
  ASSERT_NE(marked, first->preview.jpeg);
  auto again = fetch_preview(*workspace_, folder_id_, photo_id_, desktop::PreviewSize::Thumbnail);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->preview.jpeg, marked);
  EXPECT_EQ(again->revision, first->revision);
  EXPECT_EQ(cached_previews(), 1u);

  auto full = preview_image(*workspace_, folder_id_, photo_id_, PreviewDetail::Full);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->width, 640u);  // never enlarged
  // The full size gets its own entry beside the thumbnail, hence two entries for one photo.
  EXPECT_EQ(cached_previews(), 2u);
}

TEST_F(PreviewsTest, FailuresCarryTheirBrowseError) {
  EXPECT_EQ(fetch_preview(*workspace_, folder_id_, "unknown", desktop::PreviewSize::Thumbnail).error(),
            desktop::BrowseError::FolderUnavailable);
  EXPECT_EQ(fetch_preview(*workspace_, "unknown", photo_id_, desktop::PreviewSize::Thumbnail).error(),
            desktop::BrowseError::FolderUnavailable);
  // The item itself is found, so this error comes from a later step than the two lookups above.
  const auto video = preview_image(*workspace_, folder_id_, video_id_, PreviewDetail::Thumbnail);
  ASSERT_FALSE(video.has_value());
  EXPECT_EQ(desktop::display_browse_error(video.error()), "This video has no preview frame on this computer.");
  // Poisoned last, because the cases above need the registry lock to succeed.
  workspace_->browser.poison_for_test();
  EXPECT_EQ(fetch_preview(*workspace_, folder_id_, photo_id_, desktop::PreviewSize::Thumbnail).error(),
            desktop::BrowseError::FolderUnavailable);
}

}  // namespace
}  // namespace brisvale::app
