/*
 * Renders generated images and checks the preview's size, colours, JPEG structure and error codes.
 * Most render tests build their input with the image fixtures and decode the resulting JPEG again
 * to look at real pixels. The fitting rule, the box shrinker, the JPEG encoder and the bounded
 * writer are also tested directly. The last render tests cover the process-wide lock for large
 * images, using a second thread to show that a render waits for it.
 */
#include "desktop/preview/render_preview.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include "desktop/preview/box_shrink.h"
#include "desktop/preview/image_format.h"
#include "desktop/preview/jpeg_encode.h"
#include "desktop/test_support/image_fixtures.h"

namespace brisvale::desktop {
namespace {

using test_support::Bytes;

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  // The position is not checked, so x and y must lie inside the image. Rows are packed with three
  // bytes per pixel and no padding.
  std::array<uint8_t, 3> at(int x, int y) const {
    const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

Decoded decode(const std::vector<uint8_t>& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int subsamp = 0, colourspace = 0;
  EXPECT_EQ(tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsamp, &colourspace), 0);
  // 4:4:4 means that colour is stored at full resolution, so the encoder has not blurred it
  // between neighbouring pixels.
  EXPECT_EQ(subsamp, TJSAMP_444);
  d.rgb.resize(size_t(d.width) * d.height * 3);
  EXPECT_EQ(tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0), 0);
  tjDestroy(h);
  return d;
}

// The wide bands absorb the small shifts of lossy coding. A channel from 80 to 180, or a mix such
// as black or yellow, gives '?', which matches none of the expected strings.
char colour_name(std::array<uint8_t, 3> c) {
  auto hi = [](uint8_t v) { return v > 180; };
  auto lo = [](uint8_t v) { return v < 80; };
  if (hi(c[0]) && lo(c[1]) && lo(c[2])) return 'R';
  if (lo(c[0]) && hi(c[1]) && lo(c[2])) return 'G';
  if (lo(c[0]) && lo(c[1]) && hi(c[2])) return 'B';
  if (hi(c[0]) && hi(c[1]) && hi(c[2])) return 'W';
  return '?';
}

// The colours at the centres of the four quadrants: top left, top right, bottom left, bottom right.
std::string quadrant_colours(const Decoded& d) {
  // Samples lie at one and three quarters of each side: in a 384 x 192 preview, x is 96 or 288 and
  // y is 48 or 144. That keeps them far from the edges where colours blend.
  std::string s;
  for (auto [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) s += colour_name(d.at(d.width * fx / 4, d.height * fy / 4));
  return s;
}

BrowseError error_of(const Bytes& bytes, PreviewSize size = PreviewSize::Thumbnail) {
  auto r = render_preview(bytes, size);
  EXPECT_FALSE(r.has_value());
  // On an unexpected success the check above has already recorded a failure; the value returned is
  // one that no test here expects.
  return r.has_value() ? BrowseError::FolderUnavailable : r.error();
}

TEST(RenderPreview, EightExifOrientationsTurnThePixelsUpright) {
  // Stored: red top left, green top right, blue bottom left, white bottom right; 1600 x 800,
  // so that the decoder's reduction and the box shrink both take part.
  struct Case {
    uint16_t orientation;
    const char* upright;
  };
  // Each string lists the upright quadrants from top left to bottom right. Orientation 6 turns the
  // stored rows RG and BW a quarter clockwise: B moves to the top left, R to the top right, W to
  // the bottom left and G to the bottom right, giving "BRWG".
  const Case cases[] = {{1, "RGBW"}, {2, "GRWB"}, {3, "WBGR"}, {4, "BWRG"},
                        {5, "RBGW"}, {6, "BRWG"}, {7, "WGBR"}, {8, "GWRB"}};
  const Bytes plain = test_support::encode_jpeg(test_support::quadrants(1600, 800));
  for (const Case& c : cases) {
    // Exif data may be stored in either byte order, so both must give the same result.
    for (bool big_endian : {true, false}) {
      SCOPED_TRACE(c.orientation);
      Bytes jpeg = test_support::jpeg_with_exif(plain, test_support::exif_with_orientation(c.orientation, big_endian));
      auto preview = render_preview(jpeg, PreviewSize::Thumbnail);
      ASSERT_TRUE(preview.has_value());
      // Orientations 5 to 8 exchange width and height. The stored 1600 x 800 fits as 384 x 192,
      // which becomes 192 x 384.
      const bool swapped = c.orientation >= 5;
      EXPECT_EQ(preview->width, swapped ? 192u : 384u);
      EXPECT_EQ(preview->height, swapped ? 384u : 192u);
      Decoded d = decode(preview->jpeg);
      EXPECT_EQ(d.width, int(preview->width));
      EXPECT_EQ(quadrant_colours(d), c.upright);
    }
  }
}

TEST(RenderPreview, OrientationAppliesToPngAndWebpToo) {
  const Pixels stored = test_support::quadrants(60, 30);
  const Bytes exif = test_support::exif_with_orientation(6);
  Bytes png = test_support::png_with_chunk(test_support::encode_png_rgb(stored), "eXIf", exif);
  Bytes webp = test_support::webp_extended(test_support::encode_webp(stored), 60, 30, {}, {{"EXIF", exif}});
  for (const Bytes& bytes : {png, webp}) {
    // The Detail square is larger than the image, so nothing is enlarged: 60 x 30 simply becomes
    // 30 x 60.
    auto preview = render_preview(bytes, PreviewSize::Detail);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->width, 30u);
    EXPECT_EQ(preview->height, 60u);
    EXPECT_EQ(quadrant_colours(decode(preview->jpeg)), "BRWG");
  }
}

TEST(RenderPreview, OutputIsBaselineJfifWithoutExifOrIcc) {
  Bytes jpeg = test_support::jpeg_with_exif(test_support::encode_jpeg(test_support::quadrants(400, 300)),
                                        test_support::exif_with_orientation(6));
  auto preview = render_preview(jpeg, PreviewSize::Thumbnail);
  ASSERT_TRUE(preview.has_value());
  // Upright the image is 300 x 400; the height becomes 384 and the width 300 * 384 / 400 = 288.
  EXPECT_EQ(preview->width, 288u);
  EXPECT_EQ(preview->height, 384u);
  const Bytes& out = preview->jpeg;
  ASSERT_GT(out.size(), 20u);
  // SOI, then APP0 "JFIF" with density unit 0 and 1:1 density.
  EXPECT_EQ(out[2], 0xff);
  EXPECT_EQ(out[3], 0xe0);
  // The identifier follows two bytes of SOI, two of marker and two of length. The explicit length
  // of 5 keeps its closing zero byte in the comparison.
  EXPECT_EQ(std::string(out.begin() + 6, out.begin() + 11), std::string("JFIF\0", 5));
  EXPECT_EQ(out[13], 0);
  EXPECT_EQ((out[14] << 8 | out[15]), 1);
  EXPECT_EQ((out[16] << 8 | out[17]), 1);
  bool baseline = false;
  // Walks the segments up to the start of scan (0xda), after which compressed data follows and the
  // segment layout no longer holds. 0xc0 marks a baseline frame and 0xc2 a progressive one.
  for (size_t i = 2; i + 3 < out.size();) {
    ASSERT_EQ(out[i], 0xff);
    uint8_t marker = out[i + 1];
    EXPECT_NE(marker, 0xe1) << "Exif segment";
    EXPECT_NE(marker, 0xe2) << "ICC segment";
    if (marker == 0xc0) baseline = true;
    EXPECT_NE(marker, 0xc2);
    if (marker == 0xda) break;
    // The stored length counts its own two bytes but not the marker, hence the extra 2.
    i += 2 + (out[i + 2] << 8 | out[i + 3]);
  }
  EXPECT_TRUE(baseline);
}

TEST(RenderPreview, FittingFollowsTheRoundingRule) {
  struct Case {
    uint32_t w, h;
    PreviewSize size;
    uint32_t out_w, out_h;
  };
  // The longer side takes the square's size and the other is rounded to the nearest pixel, but not
  // below 1. 5000 x 100 gives 100 * 384 / 5000 = 7.68, so 8, and 6000 x 4000 gives 1365.33, so
  // 1365. An image that already fits keeps its size.
  const Case cases[] = {{300, 200, PreviewSize::Thumbnail, 300, 200}, {5000, 100, PreviewSize::Thumbnail, 384, 8},
                        {1000, 333, PreviewSize::Thumbnail, 384, 128}, {6000, 4000, PreviewSize::Detail, 2048, 1365},
                        {100000, 1, PreviewSize::Thumbnail, 384, 1},    {1, 100000, PreviewSize::Full, 1, 3840},
                        {4000, 4000, PreviewSize::Full, 3840, 3840},    {2048, 2049, PreviewSize::Detail, 2047, 2048}};
  for (const Case& c : cases) {
    EXPECT_EQ(fit_preview_size({c.w, c.h}, preview_size_pixels(c.size)), (ImageSize{c.out_w, c.out_h}))
        << c.w << "x" << c.h;
  }
  // A real render takes the fitted size; any size code beyond 2 means 384.
  auto preview = render_preview(test_support::encode_png(1000, 333, 3, 8), static_cast<PreviewSize>(7));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 384u);
  EXPECT_EQ(preview->height, 128u);
}

TEST(RenderPreview, BoxShrinkAveragesEverySourcePixelOnce) {
  // 4 x 2 grey pixels into 2 x 1: each output pixel is the mean of one 2 x 2 block.
  const uint8_t rows[2][4] = {{0, 100, 200, 250}, {50, 50, 210, 250}};
  BoxShrinker shrinker({4, 2}, {2, 1}, 1);
  shrinker.add_row(rows[0]);
  shrinker.add_row(rows[1]);
  ASSERT_TRUE(shrinker.complete());
  Pixels out = shrinker.take();
  // The left block sums to 0 + 100 + 50 + 50 = 200, mean 50. The right one sums to 200 + 250 + 210
  // + 250 = 910, mean 227.5, which rounds up to 228.
  EXPECT_EQ(out.data, (std::vector<uint8_t>{50, 228}));
}

// The mean of every output pixel's block computed the slow, obvious way: each source pixel
// visited once per output pixel that might own it.
std::vector<uint8_t> reference_box_average(const std::vector<uint8_t>& in, ImageSize source, ImageSize out,
                                           uint32_t channels) {
  std::vector<uint8_t> result(size_t{out.width} * out.height * channels);
  for (uint32_t oy = 0; oy < out.height; ++oy) {
    for (uint32_t ox = 0; ox < out.width; ++ox) {
      for (uint32_t c = 0; c < channels; ++c) {
        uint64_t sum = 0, count = 0;
        for (uint32_t y = 0; y < source.height; ++y) {
          // A source row belongs to the output row given by this rounded-down quotient, and
          // columns follow the same rule. Shrinking 4 to 3 assigns the positions 0, 1, 2, 3 to 0,
          // 0, 1, 2, so blocks may differ in size but do not overlap.
          if (uint64_t{y} * out.height / source.height != oy) continue;
          for (uint32_t x = 0; x < source.width; ++x) {
            if (uint64_t{x} * out.width / source.width != ox) continue;
            sum += in[(size_t{y} * source.width + x) * channels + c];
            ++count;
          }
        }
        // Adding half the count rounds halves up. The output must not be larger than the source in
        // either direction, or a block could be empty and count would be zero.
        result[(size_t{oy} * out.width + ox) * channels + c] = static_cast<uint8_t>((sum + count / 2) / count);
      }
    }
  }
  return result;
}

TEST(RenderPreview, BoxShrinkMatchesThePlainMeanOfEveryBlock) {
  struct Case {
    ImageSize source, out;
    uint32_t channels;
    bool white = false;  // all 255, where a sum too narrow for its band would wrap
  };
  // The sizes cover even and uneven ratios, single rows and columns, and no shrinking at all. The
  // white cases sit around integer widths: 257 rows of 255 sum to 65,535, the largest 16-bit
  // value, and 258 rows to 65,790.
  const Case cases[] = {
      {{40, 30}, {4, 3}, 3},          {{41, 29}, {4, 3}, 3},         {{97, 61}, {13, 7}, 3},
      {{97, 61}, {96, 60}, 1},        {{500, 3}, {384, 2}, 3},       {{300, 1}, {1, 1}, 1},
      {{1, 300}, {1, 7}, 3},          {{64, 64}, {64, 63}, 3},       {{17, 13}, {17, 13}, 3},
      {{9, 700}, {2, 2}, 3},          {{7, 13}, {3, 2}, 2},          {{255, 255}, {1, 1}, 3, true},
      {{5, 257}, {2, 1}, 3, true},    {{3, 258}, {1, 1}, 1, true},   {{4, 1000}, {3, 1}, 3, true},
      // Blocks whose totals need more than 32 bits, with narrow and with wide column sums.
      {{65535, 257}, {1, 1}, 1, true}, {{5000, 4000}, {1, 1}, 1, true}, {{4097, 4097}, {2, 1}, 1, true},
  };
  // A fixed seed gives the same pixels on each run, so a failure can be repeated. It is not reset
  // between cases, so changing one case also changes the noise of those after it.
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source.width << "x" << c.source.height << " -> " << c.out.width << "x"
                                    << c.out.height << ", " << c.channels << " channels");
    std::vector<uint8_t> in(size_t{c.source.width} * c.source.height * c.channels);
    for (uint8_t& v : in) {
      seed = seed * 1103515245u + 12345u;
      // Takes the top byte because the low bits of this kind of generator repeat after short
      // periods.
      v = c.white ? uint8_t{255} : static_cast<uint8_t>(seed >> 24);
    }
    BoxShrinker shrinker(c.source, c.out, c.channels);
    const size_t stride = size_t{c.source.width} * c.channels;
    for (uint32_t y = 0; y < c.source.height; ++y) shrinker.add_row(in.data() + y * stride);
    ASSERT_TRUE(shrinker.complete());
    Pixels out = shrinker.take();
    EXPECT_EQ(out.width, c.out.width);
    EXPECT_EQ(out.height, c.out.height);
    EXPECT_EQ(out.data, reference_box_average(in, c.source, c.out, c.channels));
  }
}

TEST(RenderPreview, ColourTypesBecomeEightBitRgb) {
  struct Case {
    uint32_t channels, depth;
  };
  // One channel is grey, two are grey with alpha, three are RGB and four are RGBA. This loop
  // checks that each form renders at its own size; colours are checked for the grey JPEG below.
  for (Case c : {Case{1, 8}, {2, 8}, {3, 8}, {4, 8}, {1, 16}, {3, 16}, {4, 16}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.depth << " bits");
    auto preview = render_preview(test_support::encode_png(40, 30, c.channels, c.depth), PreviewSize::Thumbnail);
    ASSERT_TRUE(preview.has_value());
    Decoded d = decode(preview->jpeg);
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 30);
  }
  // A greyscale JPEG comes out as three equal channels.
  Pixels grey{16, 16, 1, std::vector<uint8_t>(256, 90)};
  auto preview = render_preview(test_support::encode_jpeg(grey), PreviewSize::Thumbnail);
  ASSERT_TRUE(preview.has_value());
  auto c = decode(preview->jpeg).at(8, 8);
  // The tolerance of 3 allows for the loss of two JPEG encodings, the fixture's and the preview's.
  EXPECT_NEAR(c[0], 90, 3);
  EXPECT_NEAR(c[1], 90, 3);
  EXPECT_NEAR(c[2], 90, 3);
}

TEST(RenderPreview, AlphaIsDroppedNotComposited) {
  // Fully transparent pixels show their stored colour.
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 32 * 32; ++i) rgba.insert(rgba.end(), {0, 0, 255, 0});
  auto preview = render_preview(test_support::encode_png(32, 32, 4, 8, rgba), PreviewSize::Thumbnail);
  ASSERT_TRUE(preview.has_value());
  // Blending these pixels over white would give 'W' and over black '?', so 'B' shows that the
  // alpha was ignored.
  EXPECT_EQ(colour_name(decode(preview->jpeg).at(16, 16)), 'B');
}

TEST(RenderPreview, HostileOrForeignInputIsRefused) {
  const Bytes small_png = test_support::encode_png(8, 8, 3, 8);
  const Bytes small_jpeg = test_support::encode_jpeg(test_support::quadrants(16, 16));
  const Bytes small_webp = test_support::encode_webp(test_support::quadrants(16, 16));
  Bytes truncated_jpeg(small_jpeg.begin(), small_jpeg.begin() + small_jpeg.size() / 2);
  // The closing IEND chunk takes 12 bytes, so removing 20 also cuts 8 bytes from the chunk before
  // it.
  Bytes truncated_png(small_png.begin(), small_png.end() - 20);
  Bytes webp_trailing = small_webp;
  webp_trailing.push_back(0);
  Bytes webp_short = small_webp;
  // Byte 4 is the lowest byte of the little-endian RIFF size, so the header now claims two bytes
  // more than the data holds.
  webp_short[4] += 2;
  Bytes bomb_rows(size_t{11000} * 3 + 1, 0);  // would decode to 121,000,000 pixels
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  const Bytes bmp = {'B', 'M', 30, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes bytes;
    BrowseError expected;
  };
  // The expected code shows which step refuses the input. A side the decoder itself rejects, such
  // as a 70000-pixel wide PNG, fails on opening as Unsupported. A header that opens but costs too
  // much is TooLarge: 11000 x 11000 is 121,000,000 pixels, just over the limit of 120,000,000.
  const Case cases[] = {
      {"empty", {}, BrowseError::Unsupported},
      {"shorter than a signature", {0xff, 0xd8}, BrowseError::Unsupported},
      {"GIF named .jpg", gif, BrowseError::Unsupported},
      {"BMP", bmp, BrowseError::Unsupported},
      {"PNG header claiming 60000 x 60000", test_support::png_with_size(small_png, 60000, 60000), BrowseError::TooLarge},
      {"JPEG header claiming 60000 x 60000", test_support::jpeg_with_size(small_jpeg, 60000, 60000), BrowseError::TooLarge},
      {"PNG wider than 65535", test_support::png_with_size(small_png, 70000, 1), BrowseError::Unsupported},
      {"JPEG above libjpeg's 65500", test_support::jpeg_with_size(small_jpeg, 65501, 1), BrowseError::Unsupported},
      {"decompression bomb", test_support::png_with_size(small_png, 11000, 11000), BrowseError::TooLarge},
      {"16-bit RGBA over 480 MiB decoded", test_support::png_with_size(test_support::encode_png(2, 2, 4, 16), 10000, 7000),
       BrowseError::TooLarge},
      {"truncated JPEG", truncated_jpeg, BrowseError::Unsupported},
      {"truncated PNG", truncated_png, BrowseError::Unsupported},
      {"byte after the RIFF chunk", webp_trailing, BrowseError::Unsupported},
      {"RIFF size beyond the data", webp_short, BrowseError::Unsupported},
      {"animated WebP", test_support::webp_extended(small_webp, 16, 16, {{"ANIM", Bytes(6, 0)}}, {}),
       BrowseError::Unsupported},
      {"WebP animation frame", test_support::webp_extended(small_webp, 16, 16, {}, {{"ANMF", Bytes(16, 0)}}),
       BrowseError::Unsupported},
      {"2 MiB of WebP metadata", test_support::webp_extended(small_webp, 16, 16, {}, {{"XMP ", Bytes(2 << 20, 'x')}}),
       BrowseError::TooLarge},
      {"input over 32 MiB", Bytes(kMaxPreviewInputBytes + 1, 0), BrowseError::TooLarge},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.expected) << c.name;
}

TEST(RenderPreview, WebpMetadataLimitIsInclusive) {
  const Bytes webp = test_support::encode_webp(test_support::quadrants(16, 16));
  // The XMP filler takes what the profile and the Exif block leave, so the three payloads add up
  // to exactly total. The two calls below lie on either side of 1 MiB.
  auto with_metadata = [&](size_t total) {
    // EXIF, ICCP and XMP together; the ICC profile is junk that nothing reads.
    return test_support::webp_extended(webp, 16, 16, {{"ICCP", Bytes(1000, 1)}},
                                   {{"EXIF", test_support::exif_with_orientation(1)},
                                    {"XMP ", Bytes(total - 1000 - test_support::exif_with_orientation(1).size(), 'x')}});
  };
  EXPECT_TRUE(render_preview(with_metadata(1'048'576), PreviewSize::Thumbnail).has_value());
  EXPECT_EQ(error_of(with_metadata(1'048'577)), BrowseError::TooLarge);
}

TEST(RenderPreview, ContentDecidesTheFormatAndLimitsAreInclusive) {
  // A PNG padded to exactly 32 MiB still renders (trailing bytes after IEND are ignored).
  Bytes png = test_support::encode_png(20, 10, 3, 8);
  // Lands exactly on the input limit, which render_preview still accepts because it refuses just
  // what is greater.
  png.resize(kMaxPreviewInputBytes, 0);
  auto preview = render_preview(png, PreviewSize::Thumbnail);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 20u);
  // A lossy WebP renders as well as a lossless one.
  EXPECT_TRUE(render_preview(test_support::encode_webp(test_support::quadrants(30, 20), false), PreviewSize::Detail));
}

TEST(RenderPreview, LargeDecodeLockThreshold) {
  EXPECT_FALSE(needs_large_decode_lock(24'000'000));
  EXPECT_TRUE(needs_large_decode_lock(24'000'001));
  // A small render never waits for the lock, even while another thread holds it.
  auto held = lock_large_image_decode();
  // This thread holds the mutex itself, and the mutex is not recursive, so a render of these 64
  // pixels that tried to take it could not finish normally.
  EXPECT_TRUE(render_preview(test_support::encode_png(8, 8, 3, 8), PreviewSize::Thumbnail).has_value());
}

// A large render waits while another thread holds the lock. The image claims 6000 x 4001 pixels
// in its header and holds too little data to decode: its render reaches the decoding and fails
// there, but only once the lock is free.
TEST(RenderPreview, LargeRenderWaitsForTheLargeDecodeLock) {
  const Bytes large = test_support::png_with_size(test_support::encode_png(8, 8, 3, 8), 6000, 4001);
  // 6000 * 4001 is 24,006,000 pixels, just above the threshold of 24,000,001 and well below the
  // pixel limit.
  ASSERT_TRUE(needs_large_decode_lock(uint64_t{6000} * 4001));
  // Run first with the lock free: any error but TooLarge shows that the header passes the size
  // checks, which come before the lock. Otherwise the render below would return without waiting.
  ASSERT_NE(error_of(large), BrowseError::TooLarge);

  auto held = lock_large_image_decode();
  std::atomic<bool> finished{false};
  std::thread render([&] {
    (void)render_preview(large, PreviewSize::Thumbnail);
    finished = true;
  });
  // Gives a render that ignored the lock time to finish. A slow machine may let such a render go
  // unnoticed, but it cannot make a correct one fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(finished.load()) << "the render went ahead while the lock was held";
  // Must come before the join, since the render cannot end while this thread holds the lock.
  held.unlock();
  render.join();
  EXPECT_TRUE(finished.load());
}

TEST(RenderPreview, PreviewOverEightMebibytesIsTooLargeNotUnsupported) {
  // Noise does not compress: 3840 x 3840 at quality 80 needs well over 8 MiB.
  uint32_t seed = 12345;
  // Noise at the full 3840 x 3840 goes straight to the encoder, so the error comes from the output
  // limit and not from decoding or fitting.
  Pixels noise = test_support::make_pixels(3840, 3840, [&](uint32_t, uint32_t) {
    std::array<uint8_t, 3> c;
    for (auto& v : c) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<uint8_t>(seed >> 24);
    }
    return c;
  });
  auto encoded = encode_preview_jpeg(noise);
  ASSERT_FALSE(encoded.has_value());
  EXPECT_EQ(encoded.error(), BrowseError::TooLarge);
}

// The limit is inclusive and a refused write adds nothing. After kMaxPreviewBytes - 1 bytes, one
// more fills the writer exactly; the next byte is refused, sets exceeded and leaves the size as it
// was. An empty write crosses nothing and still succeeds afterwards.
TEST(BoundedPreviewWriter, RefusesTheWriteThatWouldCrossTheLimit) {
  BoundedPreviewWriter writer;
  EXPECT_TRUE(writer.write(Bytes(kMaxPreviewBytes - 1, 1)).has_value());
  EXPECT_TRUE(writer.write({}).has_value());
  EXPECT_TRUE(writer.write(Bytes(1, 2)).has_value());
  EXPECT_FALSE(writer.exceeded);
  auto refused = writer.write(Bytes(1, 3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_preview_write_error(refused.error()), "Preview output exceeds limit");
  EXPECT_TRUE(writer.exceeded);
  EXPECT_EQ(writer.bytes.size(), kMaxPreviewBytes);
  EXPECT_TRUE(writer.write({}).has_value());
}

}  // namespace
}  // namespace brisvale::desktop
