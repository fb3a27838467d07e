/*
 * Checks that a video's poster can come from a thumbnail already in the cache. Each test points
 * XDG_CACHE_HOME into its own temporary directory, so the lookup works on what the test put there.
 * The helpers write a tiny PNG, splice in a text chunk with a recorded time, and decode the
 * resulting poster back to RGBA for comparison. One test calls the thumbnail lookup directly; the
 * other goes through render_poster with a PATH that holds no ffmpeg.
 */
#include "desktop/poster/shell_thumbnail.h"

#include "desktop/poster/poster_frame.h"

#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/temp_dir.h"
#include "platform/thumbnail_cache.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;

uint32_t crc32_of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A 2×1 RGBA PNG with transparent pixels and, when given, a Thumb::MTime text chunk.
std::string thumbnail_png(const std::optional<std::string>& mtime) {
  const uint8_t pixels[] = {10, 20, 30, 0, 40, 50, 60, 128};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer this call only reports the size needed; the second call writes into a string
  // of that size.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
  std::string png(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels, 0, nullptr));
  png.resize(size);
  if (!mtime) return png;
  const std::string body = "tEXtThumb::MTime" + std::string(1, '\0') + *mtime;
  // A PNG chunk's length counts its data alone, so the four type bytes come off, while the CRC
  // covers type and data. For "12345" the body is 4 + 12 + 1 + 5 = 22 bytes and the length is 18.
  const std::string chunk = be32(static_cast<uint32_t>(body.size() - 4)) + body + be32(crc32_of(body));
  return png.insert(33, chunk);  // after the signature and IHDR
}

std::vector<uint8_t> decode_rgba(const std::vector<uint8_t>& png, uint32_t& width) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  // Asking for RGBA yields four bytes per pixel whatever the poster's own format; a PNG without
  // alpha reads back as 255.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  width = image.width;
  return rgba;
}

TEST(PosterFrameShell, UsesOnlyAFreshCachedThumbnailMadeOpaque) {
  const platform::TempDir dir = platform::TempDir::create("brisvale-thumb-").value();
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  const fs::path video = dir.path() / "clip one.mp4";
  // The temporary stream closes at the end of the statement, so the file is complete before stat
  // reads its time.
  std::ofstream(video) << "video";
  struct stat info {};
  ASSERT_EQ(::stat(video.c_str(), &info), 0);
  const std::string mtime = std::to_string(info.st_mtim.tv_sec);

  EXPECT_EQ(poster_frame_shell(video, 384), std::nullopt) << "nothing cached yet";

  const auto candidates = platform::thumbnail_candidates(
      dir.path() / "cache" / "thumbnails", platform::file_uri_from_path(video), 384);
  const fs::path cached = candidates.back();  // the "normal" size, smaller than asked
  fs::create_directories(cached.parent_path());
  struct Case {
    std::string name;
    std::string file;
    bool found;
  } cases[] = {
      {"fresh", thumbnail_png(mtime), true},
      {"without a recorded time", thumbnail_png(std::nullopt), true},
      {"stale", thumbnail_png("12345"), false},
      {"not a PNG", "GIF89a", false},
  };
  for (const Case& c : cases) {
    std::ofstream(cached, std::ios::binary | std::ios::trunc) << c.file;
    const auto poster = poster_frame_shell(video, 384);
    ASSERT_EQ(poster.has_value(), c.found) << c.name;
    if (!poster) continue;
    uint32_t width = 0;
    const std::vector<uint8_t> rgba = decode_rgba(*poster, width);
    EXPECT_EQ(width, 2u);
    // The colours must come through unchanged while alpha 0 and 128 both become 255, which rules
    // out compositing onto a background.
    EXPECT_EQ(rgba, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255})) << c.name;
  }
}

TEST(RenderPoster, WithoutFfmpegTheCachedThumbnailServes) {
  const platform::TempDir dir = platform::TempDir::create("brisvale-thumb-").value();
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  const fs::path video = dir.path() / "clip.mp4";
  std::ofstream(video) << "video";
  const fs::path cached = platform::thumbnail_candidates(dir.path() / "cache" / "thumbnails",
                                                         platform::file_uri_from_path(video), 384)
                              .front();
  fs::create_directories(cached.parent_path());
  std::ofstream(cached, std::ios::binary) << thumbnail_png(std::nullopt);

  // Copied into a string because setenv may invalidate the pointer from getenv. PATH is put back
  // before the assertion, which would leave the test early on failure.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  const auto poster = render_poster(video, -1, 384);
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(poster.has_value());
  EXPECT_EQ(std::string(poster->begin(), poster->begin() + 4), "\x89PNG");
}

}  // namespace
}  // namespace brisvale::desktop
