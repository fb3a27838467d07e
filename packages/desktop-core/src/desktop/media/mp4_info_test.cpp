/*
 * Builds MP4 files byte by byte, stores them in anonymous memory files and compares what
 * read_mp4_info returns with a whole VideoInfo, so facts that should be absent are checked too.
 * The builders nest like the boxes do: a track header goes into a "trak", which goes into a
 * "moov". parse_moov is exercised only through the file walk.
 */
#include "desktop/media/mp4_info.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace brisvale::desktop {
namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian, highest byte first, as the reader expects.
void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put64(Bytes& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v >> 32));
  put32(out, static_cast<uint32_t>(v));
}

// The size field counts its own 8-byte header, so an empty body gives size 8. The type must be
// four characters long, or the body would start at the wrong place.
Bytes box(std::string_view type, const Bytes& body) {
  Bytes out;
  put32(out, static_cast<uint32_t>(body.size() + 8));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Timescale lands at byte 12 and duration at byte 16. The padding to 100 bytes goes beyond the 20
// the reader needs.
Bytes mvhd_v0(uint32_t timescale, uint32_t duration) {
  Bytes body(12, 0);
  put32(body, timescale);
  put32(body, duration);
  body.resize(100, 0);
  return box("mvhd", body);
}

// The body ends right after the duration, at 20 + 4 + 8 = 32 bytes, the shortest version 1 body
// the reader accepts.
Bytes mvhd_v1(uint32_t timescale, uint64_t duration) {
  Bytes body{1, 0, 0, 0};
  body.resize(20, 0);
  put32(body, timescale);
  put64(body, duration);
  return box("mvhd", body);
}

// A track header with the given matrix values a and b; `trim` bytes are cut from the body's end.
Bytes tkhd(uint8_t version, uint32_t width, uint32_t height, uint32_t a = 0x00010000, uint32_t b = 0,
           size_t trim = 0) {
  // Any version but 1 gets the version 0 layout, so a version 2 header is long enough and can be
  // turned down only for its version byte.
  const size_t matrix = version == 1 ? 52 : 40;
  Bytes body(matrix, 0);
  body[0] = version;
  put32(body, a);
  put32(body, b);
  // Fills up the nine matrix values, putting width and height 36 and 40 bytes after the matrix
  // start. The body then ends at 84 or 96 bytes, the exact minimum, so a trim of 1 falls just
  // short.
  for (int i = 0; i < 7; ++i) put32(body, 0);
  put32(body, width << 16);
  put32(body, height << 16);
  body.erase(body.end() - static_cast<std::ptrdiff_t>(trim), body.end());
  return box("tkhd", body);
}

Bytes moov(std::initializer_list<Bytes> children) { return box("moov", cat(children)); }

// Writing leaves the file position at the end, which does not matter because the reader uses
// positioned reads. The checks are EXPECT because ASSERT cannot be used in a function that returns
// a value.
platform::UniqueFd memory_file(const Bytes& content) {
  platform::UniqueFd fd(::memfd_create("mp4", MFD_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  return fd;
}

// The temporary descriptor owner lives until the full expression ends, so the file is still there
// during the read.
VideoInfo read_bytes(const Bytes& content) { return read_mp4_info(memory_file(content).get()); }

VideoInfo info(std::optional<uint64_t> ms, std::optional<uint32_t> w = {}, std::optional<uint32_t> h = {}) {
  return VideoInfo{ms, w, h};
}

// Each row is a complete file. In the overflow row, UINT64_MAX / 999 times 1000 no longer fits 64
// bits, so the duration is absent. In the last row a child of size 1 stops the split, so the
// duration before it is kept and the track after it is never seen.
TEST(Mp4Info, ReadsMovieHeaderAndTracks) {
  const Bytes ftyp = box("ftyp", Bytes(16, 'x'));
  const struct {
    const char* what;
    Bytes file;
    VideoInfo expected;
  } cases[] = {
      {"empty file", {}, {}},
      {"shorter than a header", Bytes{0, 0, 0}, {}},
      {"not an mp4", Bytes(64, 'z'), {}},
      {"v0 duration", cat({ftyp, moov({mvhd_v0(600, 1000)})}), info(1666)},
      {"zero duration is present", moov({mvhd_v0(1000, 0)}), info(0)},
      {"zero timescale ignored", moov({mvhd_v0(0, 1000)}), {}},
      {"v1 duration", moov({mvhd_v1(1000, 5000)}), info(5000)},
      {"v1 overflowing duration", moov({mvhd_v1(1000, UINT64_MAX / 999)}), {}},
      {"later mvhd replaces earlier", moov({mvhd_v0(1000, 1000), mvhd_v0(1000, 2000)}), info(2000)},
      {"identity matrix", moov({box("trak", tkhd(0, 1920, 1080))}), info({}, 1920, 1080)},
      {"turned matrix", moov({box("trak", tkhd(0, 1920, 1080, 0, 0x00010000))}), info({}, 1080, 1920)},
      {"audio track first", moov({box("trak", tkhd(0, 0, 0)), box("trak", tkhd(0, 640, 480))}),
       info({}, 640, 480)},
      {"first video track wins", moov({box("trak", tkhd(0, 640, 480)), box("trak", tkhd(0, 320, 240))}),
       info({}, 640, 480)},
      {"later tkhd in the same trak replaces", moov({box("trak", cat({tkhd(0, 640, 480), tkhd(0, 320, 240)}))}),
       info({}, 320, 240)},
      {"v1 tkhd of 96 bytes", moov({box("trak", tkhd(1, 1280, 720))}), info({}, 1280, 720)},
      {"v1 tkhd of 95 bytes", moov({box("trak", tkhd(1, 1280, 720, 0x00010000, 0, 1))}), {}},
      {"v0 tkhd of 83 bytes", moov({box("trak", tkhd(0, 1280, 720, 0x00010000, 0, 1))}), {}},
      {"tkhd version 2", moov({box("trak", tkhd(2, 1280, 720))}), {}},
      {"children before a broken child count",
       moov({mvhd_v0(1000, 3000), Bytes{0, 0, 0, 1, 'f', 'r', 'e', 'e'}, box("trak", tkhd(0, 8, 8))}), info(3000)},
  };
  for (const auto& c : cases) {
    // The row's label is printed on a mismatch, and the remaining rows still run.
    EXPECT_EQ(read_bytes(c.file), c.expected) << c.what;
  }
}

TEST(Mp4Info, TopLevelWalkBounds) {
  const Bytes movie = moov({mvhd_v0(1000, 42000)});
  const Bytes filler = box("free", Bytes(4, 0));
  Bytes as_256th;
  // 255 fillers put the movie in 256th place, the last one the budget reaches; one more filler
  // uses the budget up first.
  for (int i = 0; i < 255; ++i) as_256th = cat({as_256th, filler});
  EXPECT_EQ(read_bytes(cat({as_256th, movie})), info(42000));
  EXPECT_EQ(read_bytes(cat({as_256th, filler, movie})), VideoInfo{});

  // A moov reaching beyond the end of the file is a truncated download.
  Bytes truncated = movie;
  // The size field still counts the missing byte, so the box claims one byte more than the file
  // holds.
  truncated.pop_back();
  EXPECT_EQ(read_bytes(truncated), VideoInfo{});

  // Size 0 reaches to the end of the file: a moov is read, anything else ends the walk.
  Bytes to_end = movie;
  to_end[0] = to_end[1] = to_end[2] = to_end[3] = 0;
  EXPECT_EQ(read_bytes(to_end), info(42000));
  Bytes free_to_end = cat({Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e'}, movie});
  EXPECT_EQ(read_bytes(free_to_end), VideoInfo{});

  // A 64-bit size.
  Bytes large = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
  // 16 header bytes plus 8 of payload: the walk must advance by 24 to land on the movie.
  put64(large, 16 + 8);
  put64(large, 0);
  EXPECT_EQ(read_bytes(cat({large, movie})), info(42000));
  // Sizes below the header end the walk rather than looping.
  EXPECT_EQ(read_bytes(cat({Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e'}, movie})), VideoInfo{});
  Bytes small_large = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  // 8 would do for a plain header but is less than the 16 bytes a 64-bit size takes.
  put64(small_large, 8);
  EXPECT_EQ(read_bytes(cat({small_large, movie})), VideoInfo{});
}

TEST(Mp4Info, MoovBodyLimit) {
  // The body bound is checked before anything is read: a sparse file stands in for a large one.
  for (uint64_t body : {kMp4MaxMoovBody, kMp4MaxMoovBody + 1}) {
    Bytes header;
    // The header declares the full body while only the "mvhd" is written; ftruncate then extends
    // the file with zeros to the declared length. The larger case is therefore not truncated, and
    // only the body limit can reject it. In the smaller one, the zeros after the "mvhd" read as a
    // child of size 0, which ends the split with the duration kept.
    put32(header, static_cast<uint32_t>(body + 8));
    header.insert(header.end(), {'m', 'o', 'o', 'v'});
    Bytes content = cat({header, mvhd_v0(1000, 7000)});
    platform::UniqueFd fd = memory_file(content);
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(body + 8)), 0);
    EXPECT_EQ(read_mp4_info(fd.get()), body == kMp4MaxMoovBody ? info(7000) : VideoInfo{}) << body;
  }
}

}  // namespace
}  // namespace brisvale::desktop
