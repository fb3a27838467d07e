/*
 * Checks the facts against real files written into a fresh temporary directory, which is opened as
 * an authorized folder before each test body. Fixtures are small encoded images with patched
 * headers or added metadata, so expected sizes follow from the fixture's own numbers. Refusals are
 * compared by exact error, because callers tell a wrong kind of name from an unreadable file that
 * way.
 */
#include "desktop/preview/item_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "desktop/preview/image_probe.h"
#include "desktop/preview/photo_bytes.h"
#include "desktop/test_support/image_fixtures.h"
#include "platform/temp_dir.h"

namespace brisvale::desktop {
namespace {

using test_support::Bytes;

class ItemFactsTest : public testing::Test {
 protected:
  // A failed ASSERT here leaves SetUp, and GoogleTest then skips the test body, so the tests can
  // use dir_ and folder_ without checking them again.
  void SetUp() override {
    auto dir = platform::TempDir::create("item-facts-");
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
    auto folder = open_authorized_folder(dir_->path());
    ASSERT_TRUE(folder.has_value());
    folder_ = *folder;
  }

  void write(const std::string& name, const Bytes& bytes) {
    // The stream closes when the helper returns, so the bytes have been handed to the system
    // before a test opens the file by another route.
    std::ofstream out(dir_->path() / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Declared before folder_ and therefore destroyed after it, so the folder handle goes before the
  // directory it refers to.
  std::optional<platform::TempDir> dir_;
  AuthorizedFolder folder_;
};

TEST_F(ItemFactsTest, ProbeReportsTheUprightSizeFromTheHeader) {
  const Bytes jpeg = test_support::encode_jpeg(test_support::quadrants(40, 30));
  const Bytes png = test_support::encode_png(40, 30, 3, 8);
  const Bytes webp = test_support::encode_webp(test_support::quadrants(40, 30));
  struct Case {
    std::string name;
    Bytes bytes;
    uint32_t width, height;
  };
  // Orientations 5 to 8 swap the sides, so 40x30 becomes 30x40, while 3 is a half turn and keeps
  // them. The stored-4000x3000 case patches the header of a 40x30 JPEG, so the answer 3000x4000
  // can only come from the header and the orientation, not from the pixels. The png-named case
  // shows that the content, not the name, picks the format.
  const Case cases[] = {
      {"plain.jpg", jpeg, 40, 30},
      {"rotated.jpg", test_support::jpeg_with_exif(jpeg, test_support::exif_with_orientation(6)), 30, 40},
      {"upside-down.jpg", test_support::jpeg_with_exif(jpeg, test_support::exif_with_orientation(3)), 40, 30},
      {"transposed.jpg", test_support::jpeg_with_exif(jpeg, test_support::exif_with_orientation(5, false)), 30, 40},
      {"stored-4000x3000.jpg",
       test_support::jpeg_with_exif(test_support::jpeg_with_size(jpeg, 4000, 3000), test_support::exif_with_orientation(6)), 3000,
       4000},
      {"png-named.jpg", png, 40, 30},
      {"rotated.png", test_support::png_with_chunk(png, "eXIf", test_support::exif_with_orientation(8)), 30, 40},
      // No pixel limit and no 1,000,000-pixel side limit here, unlike the renderer.
      {"huge.png", test_support::png_with_size(png, 1'500'000, 60'000), 1'500'000, 60'000},
      {"simple.webp", webp, 40, 30},
      {"rotated.webp",
       test_support::webp_extended(webp, 40, 30, {{"ICCP", Bytes(3001, 7)}}, {{"EXIF", test_support::exif_with_orientation(7)}}),
       30, 40},
      // Animation and trailing bytes are left to the decoder: the canvas size still comes out.
      {"animated.webp", test_support::webp_extended(webp, 40, 30, {{"ANIM", Bytes(6, 0)}}, {}), 40, 30},
  };
  for (const Case& c : cases) {
    write(c.name, c.bytes);
    auto size = probe_image(folder_, c.name);
    ASSERT_TRUE(size.has_value()) << c.name;
    EXPECT_EQ(*size, (ImageSize{c.width, c.height})) << c.name;
  }
}

TEST_F(ItemFactsTest, ProbeRefusals) {
  // A GIF under a PNG name: the extension does not help it, because the probe goes by the bytes.
  write("gif.png", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'});
  write("empty.jpg", {});
  const Bytes jpeg = test_support::encode_jpeg(test_support::quadrants(40, 30));
  // Cut to 40 bytes, the JPEG ends before its size can be read, which counts as Unsupported
  // because the file itself did open.
  write("header-only.jpg", Bytes(jpeg.begin(), jpeg.begin() + 40));
  // Width 0 in an otherwise ordinary PNG header must be a refusal, never a size with a zero side.
  write("corrupt.png", test_support::png_with_size(test_support::encode_png(4, 4, 3, 8), 0, 4));
  struct Case {
    const char* name;
    BrowseError expected;
  };
  for (Case c : {Case{"gif.png", BrowseError::Unsupported}, {"empty.jpg", BrowseError::Unsupported},
                 {"header-only.jpg", BrowseError::Unsupported}, {"corrupt.png", BrowseError::Unsupported},
                 {"missing.jpg", BrowseError::Unreadable}}) {
    auto size = probe_image(folder_, c.name);
    ASSERT_FALSE(size.has_value()) << c.name;
    EXPECT_EQ(size.error(), c.expected) << c.name;
  }
}

TEST_F(ItemFactsTest, ProbeReadsOnlyTheFirst32MiB) {
  // The Exif chunk lies beyond the first 32 MiB, so it is never reached: no orientation.
  const Bytes webp = test_support::encode_webp(test_support::quadrants(40, 30));
  // 33,554,432 is 32 x 1024 x 1024, so the XMP payload alone is as long as the readable range and
  // the EXIF chunk starts past it. Orientation 6 would turn the result into 30x40; getting 40x30
  // shows that the chunk was not read.
  Bytes far = test_support::webp_extended(webp, 40, 30, {{"XMP ", Bytes(33'554'432, 'x')}},
                                      {{"EXIF", test_support::exif_with_orientation(6)}});
  write("far.webp", far);
  auto size = probe_image(folder_, "far.webp");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, (ImageSize{40, 30}));
}

TEST_F(ItemFactsTest, OpenVideoFileDecidesByExtensionFirst) {
  write("holiday.JPG", {1, 2, 3});
  write("clip.MOV", {4, 5, 6});
  auto photo = open_video_file(folder_, "holiday.JPG");
  ASSERT_FALSE(photo.has_value());
  EXPECT_EQ(photo.error(), BrowseError::FolderUnavailable);
  // Neither of these two files exists. The .txt name is refused before any open is tried, while
  // the .mp4 name passes that test and fails at the open, hence the different errors.
  EXPECT_EQ(open_video_file(folder_, "no-such.txt").error(), BrowseError::FolderUnavailable);
  EXPECT_EQ(open_video_file(folder_, "gone.mp4").error(), BrowseError::Unreadable);
  auto video = open_video_file(folder_, "clip.MOV");
  ASSERT_TRUE(video.has_value());
  char buffer[4] = {};
  // Asks for four bytes of a three-byte file: getting three shows that the descriptor is readable
  // and positioned at the start.
  EXPECT_EQ(::read(video->get(), buffer, sizeof buffer), 3);
}

TEST_F(ItemFactsTest, SizeVideoInfoAndExtension) {
  write("a.bin", Bytes(1234, 9));
  auto size = item_file_size(folder_, "a.bin");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 1234u);
  EXPECT_EQ(item_file_size(folder_, "gone.bin").error(), BrowseError::Unreadable);
  auto hash = item_content_hash(folder_, "a.bin");
  ASSERT_TRUE(hash.has_value());
  // The hash taken from the file must equal the one taken from the same 1234 bytes in memory,
  // since the two are compared with each other elsewhere as plain strings.
  EXPECT_EQ(*hash, content_hash_hex(Bytes(1234, 9)));
  EXPECT_EQ(item_content_hash(folder_, "gone.bin").error(), BrowseError::Unreadable);
  EXPECT_EQ(item_video_info(folder_, "gone.mp4"), VideoInfo{});
  // This file opens but holds no MP4 structure, and gives the same empty result as the missing one
  // above.
  EXPECT_EQ(item_video_info(folder_, "a.bin"), VideoInfo{});
  // A directory is no item: asking for its size must fail rather than return the size of the
  // directory entry.
  ASSERT_EQ(::mkdir((dir_->path() / "sub").c_str(), 0700), 0);
  EXPECT_EQ(item_file_size(folder_, "sub").error(), BrowseError::Unreadable);

  struct Case {
    const char* name;
    std::optional<std::string> extension;
  };
  // A trailing dot gives an empty extension, which differs from none; a leading dot starts a name
  // rather than an extension. Just the part after the last dot counts, so archive.tar.GZ gives gz.
  // The byte 0xff cannot occur in UTF-8, so that name has no extension.
  for (Case c : {Case{"IMG_0001.JPG", "jpg"}, {"archive.tar.GZ", "gz"}, {".hidden", std::nullopt},
                 {"README", std::nullopt}, {"photo.", ""}, {"sub/clip.MoV", "mov"}, {"..", std::nullopt},
                 {"bad.\xff", std::nullopt}}) {
    EXPECT_EQ(item_extension(c.name), c.extension) << c.name;
  }
}

}  // namespace
}  // namespace brisvale::desktop
