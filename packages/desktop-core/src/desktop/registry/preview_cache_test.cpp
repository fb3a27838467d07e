/*
 * Runs the preview road against files in a test folder: a photo whose previews are rendered from
 * its bytes and a video whose poster comes from a scripted renderer. The fixture scans the folder
 * into a registry, and its helpers drive job preparation, lookup, rendering and storing. Tests
 * change files between calls and then look straight into the registry: the order of cache keys,
 * the byte total, the remembered poster failures and the set of posters being rendered.
 */
#include "desktop/registry/preview_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/browser/file_revision.h"
#include "desktop/browser/scan.h"
#include "desktop/hash/blake3_hasher.h"
#include "desktop/test_support/image_fixtures.h"
#include "desktop/test_support/test_folder.h"
#include "platform/bytes.h"
#include "platform/try.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

using test_support::Bytes;
using test_support::TestFolder;

// The scan, the registry and the expectations all use this one fixed key, so a test can compute
// the id of a folder or item itself and compare it.
IdKey test_key() {
  IdKey key{};
  key.fill(0x5a);
  return key;
}

// Gives the form a photo's content_key has, computed from the bytes the test wrote and not taken
// from the job.
std::string hex_of_blake3(const Bytes& bytes) {
  Blake3Hash hash = blake3_hash(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return platform::hex_lower(hash);
}

// A registry with one scanned folder, and a poster renderer that the test scripts.
class PreviewRoadTest : public ::testing::Test {
 protected:
  // The files are written before the scan, because item() finds only what the scan listed. The
  // clip's modification time is fixed since it is part of the video's content key.
  void SetUp() override {
    folder_.write("photo.png", test_support::encode_png_rgb(test_support::quadrants(500, 250)));
    folder_.write("clip.mp4", Bytes(100, 1));
    folder_.set_mtime("clip.mp4", 1'700'000'000);
    // The renderer captures the fixture and reads poster_ on each call, so a test can change the
    // script after the registry is built.
    registry_ = new_folder_registry(test_key(), [this](const std::filesystem::path& video, int video_fd, uint32_t pixels) {
      ++renders_;
      {
        // The lock covers only the recorded arguments; poster_ runs after it is released.
        std::lock_guard<std::mutex> hold(seen_mutex_);
        seen_video_ = video;
        seen_pixels_ = pixels;
      }
      return poster_(video, video_fd, pixels);
    });
    AuthorizedFolder authorized = folder_.authorized();
    ScanSeed seed;
    seed.folder.granted = authorized;
    // The id must come from the same key and path that the test uses later, or the ids that item()
    // computes would match nothing in the listing.
    seed.folder.listing.id = folder_media_id(test_key(), authorized.path.native());
    seed.folder.listing.name = "F";
    seed.id_key = test_key();
    folder_id_ = seed.folder.listing.id;
    BrowseResult<OpenFolder> scanned = scan_folder(std::move(seed));
    ASSERT_TRUE(scanned.has_value());
    ASSERT_TRUE(insert_folder(registry_, std::move(*scanned)).has_value());
  }

  // The name must be one the scan listed. The id depends on key, folder id and name but not on the
  // bytes, so the same item is found after its file is rewritten.
  ItemRef item(const std::string& name) {
    BrowseResult<ItemRef> found = find_item(registry_, folder_id_, item_media_id(test_key(), folder_id_, name));
    EXPECT_TRUE(found.has_value()) << name;
    return *found;
  }

  // The whole road as the caller drives it: job, lookup, render on a miss, store.
  BrowseResult<RenderedPreview> fetch(const std::string& name, PreviewSize size, bool* hit = nullptr) {
    // No registry lock is taken in these tests: while the waiter test runs a second thread, the
    // first one touches only the registry's poster cache.
    PreviewJob job = BRISVALE_TRY(prepare_preview_job(item(name)));
    PreviewLookup lookup = BRISVALE_TRY(find_cached_preview(registry_, std::move(job), size));
    if (hit) *hit = std::holds_alternative<PreviewHit>(lookup);
    if (auto* found = std::get_if<PreviewHit>(&lookup)) return found->preview;
    PreviewRequest request = std::get<PreviewMiss>(std::move(lookup)).request;
    // Both texts are copied before the request is moved into the renderer, since the store
    // afterwards still needs them.
    const std::string folder_id = request.folder_id;
    const std::string key = request.cache_key;
    RenderedPreview preview = BRISVALE_TRY(preview_service(std::move(request)));
    store_cached_preview(registry_, folder_id, key, preview);
    return preview;
  }

  // Stops at the miss and stores nothing, so repeated calls keep missing and each one leads into
  // preview_service. A cached clip preview of this size would make std::get throw.
  PreviewRequest video_request(PreviewSize size = PreviewSize::Thumbnail) {
    BrowseResult<PreviewJob> job = prepare_preview_job(item("clip.mp4"));
    EXPECT_TRUE(job.has_value());
    BrowseResult<PreviewLookup> lookup = find_cached_preview(registry_, std::move(*job), size);
    EXPECT_TRUE(lookup.has_value());
    return std::get<PreviewMiss>(std::move(*lookup)).request;
  }

  OpenFolder& open_folder() { return registry_.folders.at(folder_id_); }
  std::vector<std::string> cache_keys() {
    std::vector<std::string> keys;
    for (const CachedPreview& entry : open_folder().preview_cache) keys.push_back(entry.key);
    return keys;
  }
  // The tag is read from the file as it is now, so after a change to the clip this gives a
  // different key than before.
  PosterKey clip_key() {
    BrowseResult<std::string> tag = file_revision(folder_.authorized(), "clip.mp4");
    EXPECT_TRUE(tag.has_value());
    return PosterKey{folder_id_, item_media_id(test_key(), folder_id_, "clip.mp4"), *tag};
  }

  TestFolder folder_;
  FolderRegistry registry_;
  std::string folder_id_;
  // Atomic because the waiter test renders on a second thread.
  std::atomic<int> renders_{0};
  // By default no poster is made, which is what the failure tests rely on.
  std::function<std::optional<PosterBytes>(const std::filesystem::path&, int, uint32_t)> poster_ =
      [](const std::filesystem::path&, int, uint32_t) { return std::optional<PosterBytes>(); };
  std::mutex seen_mutex_;
  std::filesystem::path seen_video_;
  uint32_t seen_pixels_ = 0;
};

TEST_F(PreviewRoadTest, PhotoPreviewsAreCachedPerSizeAndContent) {
  // Starts as true, so the first EXPECT_FALSE also shows that fetch wrote it.
  bool hit = true;
  BrowseResult<RenderedPreview> small = fetch("photo.png", PreviewSize::Thumbnail, &hit);
  ASSERT_TRUE(small.has_value());
  EXPECT_FALSE(hit);
  // The photo is 500 wide and a thumbnail is at most 384, so it is scaled down.
  EXPECT_EQ(small->width, 384u);
  ASSERT_TRUE(fetch("photo.png", PreviewSize::Full, &hit).has_value());
  EXPECT_FALSE(hit);
  const std::string photo_id = item_media_id(test_key(), folder_id_, "photo.png");
  const std::string hash = hex_of_blake3(test_support::encode_png_rgb(test_support::quadrants(500, 250)));
  // A key is item id, pixel bound and content hash. The two sizes therefore make two entries, the
  // later one last.
  EXPECT_EQ(cache_keys(), (std::vector<std::string>{photo_id + ":384:" + hash, photo_id + ":3840:" + hash}));

  // A hit hands out the same preview and makes its entry the newest.
  BrowseResult<RenderedPreview> again = fetch("photo.png", PreviewSize::Thumbnail, &hit);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(hit);
  EXPECT_EQ(again->jpeg, small->jpeg);
  EXPECT_EQ(cache_keys().back(), photo_id + ":384:" + hash);
  // Moving an entry to the back must neither add nor lose bytes in the total.
  EXPECT_EQ(open_folder().preview_cache_bytes,
            open_folder().preview_cache[0].jpeg.size() + open_folder().preview_cache[1].jpeg.size());

  // New bytes mean a new key: the stale preview is never served.
  folder_.write("photo.png", test_support::encode_png_rgb(test_support::quadrants(100, 100)));
  BrowseResult<RenderedPreview> edited = fetch("photo.png", PreviewSize::Thumbnail, &hit);
  ASSERT_TRUE(edited.has_value());
  EXPECT_FALSE(hit);
  // 100 is below the bound of 384, and a small photo is not enlarged.
  EXPECT_EQ(edited->width, 100u);

  // A folder that is gone answers FolderUnavailable at the lookup; a store for it does nothing.
  BrowseResult<PreviewJob> job = prepare_preview_job(item("photo.png"));
  // The job is prepared while the folder is still registered, because item() needs the registry;
  // only the lookup meets the missing folder.
  ASSERT_TRUE(job.has_value());
  ASSERT_TRUE(remove_open_folder(registry_, folder_id_));
  BrowseResult<PreviewLookup> lookup = find_cached_preview(registry_, std::move(*job), PreviewSize::Thumbnail);
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error(), BrowseError::FolderUnavailable);
  // No cache is left to inspect, so this only has to return normally.
  store_cached_preview(registry_, folder_id_, "k", *edited);
}

TEST_F(PreviewRoadTest, CacheKeepsSixtyFourEntriesAndSixteenMebibytes) {
  // The cache goes by the size of the jpeg alone, so the content and the 1 by 1 dimensions are
  // arbitrary.
  auto preview_of = [](size_t bytes) { return RenderedPreview{Bytes(bytes, 7), 1, 1}; };
  // When k64 arrives, 64 entries are present, so k0 is evicted. That leaves k1 to k64, 64 times 10
  // bytes.
  for (int i = 0; i < 65; ++i) store_cached_preview(registry_, folder_id_, "k" + std::to_string(i), preview_of(10));
  EXPECT_EQ(open_folder().preview_cache.size(), 64u);
  EXPECT_EQ(open_folder().preview_cache.front().key, "k1");
  EXPECT_EQ(open_folder().preview_cache_bytes, 640u);

  // An existing key keeps its place and nothing is evicted.
  store_cached_preview(registry_, folder_id_, "k1", preview_of(5'000'000));
  EXPECT_EQ(open_folder().preview_cache.front().key, "k1");
  EXPECT_EQ(open_folder().preview_cache_bytes, 640u);

  // A store that would pass 16 MiB evicts the oldest entries until it fits.
  store_cached_preview(registry_, folder_id_, "big", preview_of(kMaxCachedPreviewBytes - 600));
  // 640 plus the new size passes the bound by 40, so four entries of 10 bytes go, k1 to k4. The
  // remaining 60 and the new one make 61, and the total lands exactly on the bound, which is
  // allowed.
  EXPECT_EQ(open_folder().preview_cache.size(), 61u);
  EXPECT_EQ(open_folder().preview_cache.front().key, "k5");
  EXPECT_EQ(open_folder().preview_cache_bytes, kMaxCachedPreviewBytes);

  // One entry larger than the whole bound is kept alone.
  store_cached_preview(registry_, folder_id_, "huge", preview_of(kMaxCachedPreviewBytes + 1));
  // Not even an empty cache has room for this one, so the eviction removes all 61 entries and then
  // stops.
  EXPECT_EQ(cache_keys(), std::vector<std::string>{"huge"});
  EXPECT_EQ(open_folder().preview_cache_bytes, kMaxCachedPreviewBytes + 1);
}

TEST_F(PreviewRoadTest, PhotoReadingLimits) {
  // A small image padded with zeros to exactly the limit, which is still accepted. The hash must
  // cover the padding too, as it is taken over the whole file.
  Bytes png = test_support::encode_png(30, 20, 3, 8);
  png.resize(kMaxPreviewInputBytes, 0);
  folder_.write("photo.png", png);
  BrowseResult<PreviewJob> job = prepare_preview_job(item("photo.png"));
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(std::get<platform::ReusableBuffer>(job->source).size(), kMaxPreviewInputBytes);
  EXPECT_EQ(job->content_key, hex_of_blake3(png));

  // One byte more is over the limit.
  png.push_back(0);
  folder_.write("photo.png", png);
  EXPECT_EQ(prepare_preview_job(item("photo.png")).error(), BrowseError::TooLarge);
  // The ref holds the granted folder and a relative path, so it can be tried against whatever is
  // at that path: first nothing, then a link, which is refused even though its target exists.
  ItemRef gone = item("photo.png");
  std::filesystem::remove(folder_.path() / "photo.png");
  EXPECT_EQ(prepare_preview_job(gone).error(), BrowseError::Unreadable);
  folder_.link("photo.png", folder_.path() / "clip.mp4");
  EXPECT_EQ(prepare_preview_job(gone).error(), BrowseError::Unreadable);
}

TEST_F(PreviewRoadTest, VideoPreviewComesFromThePosterRenderer) {
  poster_ = [](const std::filesystem::path&, int, uint32_t) {
    return std::optional<PosterBytes>(test_support::encode_jpeg(test_support::quadrants(640, 360)));
  };
  BrowseResult<PreviewJob> job = prepare_preview_job(item("clip.mp4"));
  ASSERT_TRUE(job.has_value());
  // Size in bytes, then modification time in nanoseconds: 100 and 1,700,000,000 seconds times
  // 10^9. The content of a video is not hashed.
  EXPECT_EQ(job->content_key, "v1-100-1700000000000000000");
  ASSERT_TRUE(std::holds_alternative<PosterSource>(job->source));

  BrowseResult<RenderedPreview> preview = fetch("clip.mp4", PreviewSize::Detail);
  ASSERT_TRUE(preview.has_value());
  // The poster is 640 wide and Detail allows 2048, so it keeps its width.
  EXPECT_EQ(preview->width, 640u);
  EXPECT_EQ(seen_video_, folder_.path() / "clip.mp4");
  EXPECT_EQ(seen_pixels_, 2048u);
  // Each successful request renders; the finished preview is shared through the folder's cache.
  bool hit = false;
  ASSERT_TRUE(fetch("clip.mp4", PreviewSize::Detail, &hit).has_value());
  EXPECT_TRUE(hit);
  // Three jobs were prepared and two previews fetched, but only the first fetch rendered:
  // preparing a job makes no poster, and the second fetch was a hit.
  EXPECT_EQ(renders_, 1);
}

TEST_F(PreviewRoadTest, FailedPostersAreRememberedUntilTheVideoChanges) {
  BrowseResult<RenderedPreview> first = preview_service(video_request());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), BrowseError::PosterUnavailable);
  // Answered from the remembered failure, so the render count stays at one.
  EXPECT_EQ(preview_service(video_request()).error(), BrowseError::PosterUnavailable);
  EXPECT_EQ(renders_, 1);

  // A touched video has a new tag: it is tried again, and its new failure replaces the old one.
  folder_.set_mtime("clip.mp4", 1'700'000'001);
  EXPECT_EQ(preview_service(video_request()).error(), BrowseError::PosterUnavailable);
  EXPECT_EQ(renders_, 2);
  {
    // The guard lives only in this block, because preview_service takes the same lock further
    // down.
    auto state = registry_.posters->state.lock();
    ASSERT_TRUE(state.has_value());
    // Failures are kept per video and not per tag: the entry with the old modification time is
    // gone.
    ASSERT_EQ((*state)->failures.size(), 1u);
    EXPECT_EQ((*state)->failures.front(), clip_key());
    EXPECT_TRUE((*state)->rendering.empty());
  }
  // A rescan forgets the folder's failures.
  purge_failed_posters(*registry_.posters, folder_id_);
  EXPECT_EQ(preview_service(video_request()).error(), BrowseError::PosterUnavailable);
  EXPECT_EQ(renders_, 3);
}

TEST_F(PreviewRoadTest, FailureListKeepsTheNewest512) {
  {
    auto state = registry_.posters->state.lock();
    // Fills the list with failures of another folder, the oldest being "0". The clip's failure
    // would be number 513, so "0" has to leave and "1" becomes the front.
    for (int i = 0; i < 512; ++i) (*state)->failures.push_back(PosterKey{"other", std::to_string(i), "v1-1-1"});
  }
  EXPECT_EQ(preview_service(video_request()).error(), BrowseError::PosterUnavailable);
  auto state = registry_.posters->state.lock();
  ASSERT_EQ((*state)->failures.size(), 512u);
  EXPECT_EQ((*state)->failures.front().image_id, "1");
  EXPECT_EQ((*state)->failures.back(), clip_key());
}

TEST_F(PreviewRoadTest, PosterOutcomesThatAreNotPreviews) {
  struct Case {
    const char* name;
    std::function<std::optional<PosterBytes>(const std::filesystem::path&, int, uint32_t)> poster;
    BrowseError expected;
  };
  // Each script reaches the renderer and fails in a different way; the error tells a poster that
  // could not be made from a video that changed meanwhile.
  const Case cases[] = {
      {"undecodable bytes", [](const std::filesystem::path&, int, uint32_t) { return std::optional<PosterBytes>(Bytes(64, 3)); },
       BrowseError::PosterUnavailable},
      {"video changed while its poster was made",
       [this](const std::filesystem::path&, int, uint32_t) {
         // 101 bytes in place of 100 give the clip a new tag during the render, so even a valid
         // poster must not be returned.
         folder_.write("clip.mp4", Bytes(101, 1));
         return std::optional<PosterBytes>(test_support::encode_jpeg(test_support::quadrants(8, 8)));
       },
       BrowseError::Unreadable},
      {"renderer throws",
       [](const std::filesystem::path&, int, uint32_t) -> std::optional<PosterBytes> { throw std::runtime_error("boom"); },
       BrowseError::PosterUnavailable},
  };
  for (const Case& c : cases) {
    // Undoes the rewrite of the second case. The purge matters as well: a failure remembered from
    // the case before would be answered without calling the new script.
    folder_.write("clip.mp4", Bytes(100, 1));
    purge_failed_posters(*registry_.posters, folder_id_);
    poster_ = c.poster;
    BrowseResult<RenderedPreview> preview = preview_service(video_request());
    ASSERT_FALSE(preview.has_value()) << c.name;
    EXPECT_EQ(preview.error(), c.expected) << c.name;
    // The key must leave the set on each of these exits, the exception included, or a later
    // request for the clip would wait for a render that has already ended.
    EXPECT_TRUE(registry_.posters->state.lock().value()->rendering.empty()) << c.name;
  }
  // A video that vanished cannot be resolved.
  PreviewRequest request = video_request();
  // Removed only after the request is made, since preparing the job reads the clip's size and
  // time. The error thus comes from preview_service.
  std::filesystem::remove(folder_.path() / "clip.mp4");
  EXPECT_EQ(preview_service(std::move(request)).error(), BrowseError::Unreadable);
}

TEST_F(PreviewRoadTest, AWaiterLooksAgainAfterTheOtherRenderEnds) {
  poster_ = [](const std::filesystem::path&, int, uint32_t) {
    return std::optional<PosterBytes>(test_support::encode_jpeg(test_support::quadrants(8, 8)));
  };
  // With a failure recorded the waiter must take it over without rendering; with none recorded it
  // has to render the poster itself.
  for (bool other_failed : {true, false}) {
    SCOPED_TRACE(other_failed);
    purge_failed_posters(*registry_.posters, folder_id_);
    const int renders_before = renders_;
    // Another thread is making this poster right now.
    registry_.posters->state.lock().value()->rendering.insert(clip_key());
    // Starts as an error that neither branch accepts, so a result the thread never wrote would
    // fail the test.
    BrowseResult<RenderedPreview> result = std::unexpected(BrowseError::FolderUnavailable);
    std::thread waiter([&] { result = preview_service(video_request()); });
    // Whether the waiter already sleeps or has not looked yet, it sees the same end state.
    {
      // Both changes are made under one lock, so the waiter cannot see the key gone and the
      // failure not yet there.
      auto state = registry_.posters->state.lock();
      (*state)->rendering.erase(clip_key());
      if (other_failed) (*state)->failures.push_back(clip_key());
    }
    // The counter changes before the notify, as a thread waiting on an atomic sleeps on while the
    // value is the one it saw.
    registry_.posters->wake.fetch_add(1);
    registry_.posters->wake.notify_all();
    // The join also makes result readable here without a lock.
    waiter.join();
    if (other_failed) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), BrowseError::PosterUnavailable);
      EXPECT_EQ(renders_, renders_before);
    } else {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(renders_, renders_before + 1);
    }
  }
}

TEST_F(PreviewRoadTest, PoisonedPosterLockMakesVideosUnavailable) {
  registry_.posters->state.poison_for_test();
  // The lookup inside video_request still succeeds, so the error stems from the poster lock, and
  // the renderer is never reached.
  EXPECT_EQ(preview_service(video_request()).error(), BrowseError::FolderUnavailable);
  EXPECT_EQ(renders_, 0);
  // Photos do not use the poster cache.
  EXPECT_TRUE(fetch("photo.png", PreviewSize::Thumbnail).has_value());
}

}  // namespace
}  // namespace brisvale::desktop
