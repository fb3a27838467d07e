/*
 * Checks the page probe on files written to a fresh temporary folder: which items are listed, with
 * which facts and in which order. The fixture writes the bytes and builds item references for
 * given names. Every case runs a chunk through the worker function directly, on the test's own
 * thread, and two also go through the threaded page call. Two cases hand their records to the
 * reply encoder, to show that what is left can be sent.
 */
#include "app/views/page_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/test_support/temp_folder.h"
#include "desktop/preview/item_facts.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/protocol/reply_encoders.h"

namespace brisvale::app {
namespace {

namespace fx = desktop::test_support;
using test_support::TempFolder;

const std::string kSource = "0123456789abcdef0123456789abcdef";

class PageProbeTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const fx::Bytes& bytes) {
    test_support::write_file_bytes(dir_ / name, std::string(bytes.begin(), bytes.end()));
  }

  // Ids follow the position in the list, so a record's id shows which item it came from even after
  // others were dropped. Names need not exist on disk, which is how missing files are tested.
  std::vector<desktop::ItemRef> items(const std::vector<std::string>& names) {
    auto folder = desktop::open_authorized_folder(dir_.path());
    EXPECT_TRUE(folder.has_value());
    std::vector<desktop::ItemRef> refs;
    for (const auto& name : names) {
      refs.push_back(desktop::ItemRef{kSource, "id-" + std::to_string(refs.size()), *folder, name, nullptr});
    }
    return refs;
  }

  static std::vector<std::string> filenames(const std::vector<pairing::ListedImage>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.filename);
    return names;
  }

  TempFolder dir_;
};

TEST_F(PageProbeTest, UnlistableItemsAreLeftOutAndTheirNeighboursListed) {
  write("a.jpg", fx::encode_jpeg(fx::quadrants(64, 48)));
  // An 8 by 8 picture given a stated size of 2,000,000 by 10, so the width alone is over the
  // listing's limit.
  write("huge.png", fx::png_with_size(fx::encode_png(8, 8, 3, 8, {}), 2'000'000, 10));
  write("new\nline.jpg", fx::encode_jpeg(fx::quadrants(16, 16)));
  write("broken.jpg", fx::Bytes{'n', 'o', 't'});
  write("b.png", fx::encode_png(30, 20, 3, 8, {}));
  const auto refs = items({"a.jpg", "huge.png", "new\nline.jpg", "broken.jpg", "missing.jpg", "b.png"});

  // Both files probe well; only the listing could not carry them.
  ASSERT_TRUE(desktop::probe_image(refs[1]).has_value());
  EXPECT_EQ(desktop::probe_image(refs[1])->width, 2'000'000u);
  EXPECT_TRUE(desktop::probe_image(refs[2]).has_value());

  const auto records = folder_scan_worker(refs, kSource);
  ASSERT_EQ(filenames(records), (std::vector<std::string>{"a.jpg", "b.png"}));
  const auto& a = records[0];
  EXPECT_EQ(a.image, (pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, kSource}, "id-0"}));
  EXPECT_EQ(a.width, 64u);
  EXPECT_EQ(a.height, 48u);
  EXPECT_EQ(a.revision, *desktop::item_content_hash(refs[0]));
  EXPECT_FALSE(a.kind || a.container || a.playable || a.duration_ms);
  EXPECT_EQ(a.size_bytes, std::filesystem::file_size(dir_ / "a.jpg"));
  // Sixth in the list: the four items dropped before it do not shift its id.
  EXPECT_EQ(records[1].image.id, "id-5");
  EXPECT_EQ(records[1].width, 30u);

  // The page is served: the reply takes every record that is left.
  EXPECT_TRUE(pairing::encode_images_reply("r1", "session-" + kSource, kSource, pairing::ImagePage{records, {}, {}}, 100)
                  .has_value());

  // The same page on four workers, in page order.
  auto page = probe_page(refs, kSource);
  // Chunks of two pair a.jpg with huge.png and missing.jpg with b.png. The pair between them gives
  // no record, so this also covers joining an empty chunk.
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, records);
}

TEST_F(PageProbeTest, VideosByExtensionWithDefaultSizes) {
  // One byte is no readable movie, so the entry rests on the file name: the extension is listed in
  // lower case and the size falls back to the defaults.
  write("Clip.MP4", fx::Bytes{'x'});
  write("clip.webm", fx::Bytes{'x'});
  write(".mp4", fx::Bytes{'x'});  // no extension: a photo, and not a readable one
  const auto records = folder_scan_worker(items({"Clip.MP4", "clip.webm", ".mp4"}), kSource);
  ASSERT_EQ(filenames(records), (std::vector<std::string>{"Clip.MP4", "clip.webm"}));
  EXPECT_EQ(records[0].kind, pairing::ImageKind::Video);
  EXPECT_EQ(records[0].container, "mp4");
  EXPECT_EQ(records[0].playable, true);
  EXPECT_EQ(records[0].width, kDefaultVideoWidth);
  EXPECT_EQ(records[0].height, kDefaultVideoHeight);
  EXPECT_FALSE(records[0].duration_ms.has_value());
  EXPECT_EQ(records[0].revision.rfind("v1-1-", 0), 0u);
  EXPECT_EQ(records[1].container, "webm");
  EXPECT_EQ(records[1].playable, false);
}

// A file holding only a movie box whose header says the movie lasts `seconds`.
fx::Bytes mp4_lasting(uint32_t seconds) {
  auto put32 = [](fx::Bytes& out, uint32_t v) {
    // Highest byte first: 108 becomes 0, 0, 0, 108.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  fx::Bytes mvhd;
  put32(mvhd, 8 + 100);
  mvhd.insert(mvhd.end(), {'m', 'v', 'h', 'd'});
  mvhd.resize(mvhd.size() + 12, 0);  // version, flags, creation and modification times
  put32(mvhd, 1);                    // timescale: seconds
  put32(mvhd, seconds);
  // Pads with zeros: 28 bytes are filled so far, so 80 are added to reach the 108 stated in the
  // size field.
  mvhd.resize(8 + 100, 0);
  fx::Bytes moov;
  put32(moov, static_cast<uint32_t>(8 + mvhd.size()));
  moov.insert(moov.end(), {'m', 'o', 'o', 'v'});
  moov.insert(moov.end(), mvhd.begin(), mvhd.end());
  return moov;
}

TEST_F(PageProbeTest, ADurationTheListingCannotCarryIsLeftUnknown) {
  // The longest duration still listed: 2,678,400 seconds is carried as 2,678,400,000 ms, and one
  // second more leaves the field empty while the file stays listed.
  constexpr uint32_t kThirtyOneDays = 31 * 86'400;
  write("long.mp4", mp4_lasting(kThirtyOneDays));
  write("longer.mp4", mp4_lasting(kThirtyOneDays + 1));
  const auto records = folder_scan_worker(items({"long.mp4", "longer.mp4"}), kSource);
  ASSERT_EQ(filenames(records), (std::vector<std::string>{"long.mp4", "longer.mp4"}));
  EXPECT_EQ(records[0].duration_ms, uint64_t{kThirtyOneDays} * 1000);
  EXPECT_FALSE(records[1].duration_ms.has_value());
  // Both entries can be sent.
  EXPECT_TRUE(
      pairing::encode_images_reply("r1", "session-" + kSource, kSource, pairing::ImagePage{records, {}, {}}, 100)
          .has_value());
}

TEST_F(PageProbeTest, RealMp4GivesItsDisplaySizeAndDuration) {
  const std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=10:duration=1 -pix_fmt yuv420p '" +
                              (dir_ / "real.mp4").string() + "' </dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make a test video";
  const auto records = folder_scan_worker(items({"real.mp4"}), kSource);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].width, 320u);
  EXPECT_EQ(records[0].height, 240u);
  ASSERT_TRUE(records[0].duration_ms.has_value());
  // The tolerance of 100 ms is one frame at 10 frames per second.
  EXPECT_NEAR(static_cast<double>(*records[0].duration_ms), 1000.0, 100.0);
}

TEST_F(PageProbeTest, EmptyAndAllFailingPages) {
  EXPECT_TRUE(folder_scan_worker({}, kSource).empty());
  EXPECT_TRUE(probe_page({}, kSource)->empty());
  // None of these files exists. The workers get 2, 2 and 1 items, and a page with nothing to list
  // is still a success, not an error.
  const auto refs = items({"x.jpg", "y.jpg", "z.jpg", "w.jpg", "v.jpg"});
  EXPECT_TRUE(probe_page(refs, kSource)->empty());
}

}  // namespace
}  // namespace brisvale::app
