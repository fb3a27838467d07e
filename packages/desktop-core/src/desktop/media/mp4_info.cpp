/*
 * Walks the top-level boxes of a file with positioned reads until it meets "moov", loads that
 * box's body whole and splits it in memory. The duration comes from "mvhd", the display size from
 * a "tkhd" inside a "trak". A failure during the file walk gives an empty result, while an
 * unusable box inside "moov" costs only the fact it would have supplied. Only the file walk
 * understands 64-bit sizes and size 0.
 */
#include "desktop/media/mp4_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/file_io.h"

namespace brisvale::desktop {
namespace {

using platform::read_be32;
using platform::read_be64;

// Compares exactly four bytes, so `type` must have four readable bytes and `name` at least four
// characters.
bool type_is(const uint8_t* type, std::string_view name) { return std::memcmp(type, name.data(), 4) == 0; }

// A view into the parent's buffer, valid only as long as that buffer.
struct ChildBox {
  const uint8_t* type;
  std::span<const uint8_t> body;
};

// Calls visit for each child box of a body; a size below 8 (0 and 1 included) or beyond what
// remains stops the split, keeping the children found before it.
template <typename Visit>
void for_each_child(std::span<const uint8_t> body, Visit&& visit) {
  size_t offset = 0;
  // Each size is checked against the remainder before it is added, so offset never passes
  // body.size() and the subtraction cannot wrap.
  while (body.size() - offset >= 8) {
    uint32_t size = read_be32(body.data() + offset);
    if (size < 8 || size > body.size() - offset) return;
    visit(ChildBox{body.data() + offset + 4, body.subspan(offset + 8, size - 8)});
    offset += size;
  }
}

// An accepted "mvhd" replaces the result; none when its version or length is unusable or its
// timescale is 0.
std::optional<VideoInfo> read_mvhd(std::span<const uint8_t> body) {
  if (body.empty()) return std::nullopt;
  uint64_t timescale = 0;
  uint64_t duration = 0;
  // Version 1 has wider time fields, which moves the timescale from byte 12 to 20 and makes the
  // duration 64-bit.
  if (body[0] == 0) {
    if (body.size() < 20) return std::nullopt;
    timescale = read_be32(body.data() + 12);
    duration = read_be32(body.data() + 16);
  } else if (body[0] == 1) {
    if (body.size() < 32) return std::nullopt;
    timescale = read_be32(body.data() + 20);
    duration = read_be64(body.data() + 24);
  } else {
    return std::nullopt;
  }
  if (timescale == 0) return std::nullopt;
  VideoInfo info;
  uint64_t product = 0;
  // Multiplying first keeps the fraction: 1000 units at timescale 600 give 1000000 / 600 = 1666
  // ms. On overflow the result is still returned, without a duration, so it also clears one from
  // an earlier "mvhd".
  if (!__builtin_mul_overflow(duration, uint64_t{1000}, &product)) info.duration_ms = product / timescale;
  return info;
}

struct DisplaySize {
  uint32_t width;
  uint32_t height;
};

std::optional<DisplaySize> read_tkhd(std::span<const uint8_t> body) {
  if (body.empty()) return std::nullopt;
  // The last field read ends 44 bytes after the matrix starts, hence the minimum lengths 40 + 44 =
  // 84 and 52 + 44 = 96.
  size_t matrix = 0;
  if (body[0] == 0 && body.size() >= 84) {
    matrix = 40;
  } else if (body[0] == 1 && body.size() >= 96) {
    matrix = 52;
  } else {
    return std::nullopt;
  }
  const uint32_t a = read_be32(body.data() + matrix);
  const uint32_t b = read_be32(body.data() + matrix + 4);
  // Sizes are 16.16 fixed point; the shift drops the fraction, so anything below one pixel becomes
  // 0.
  const uint32_t track_width = read_be32(body.data() + matrix + 36) >> 16;
  const uint32_t track_height = read_be32(body.data() + matrix + 40) >> 16;
  // A quarter turn has a zero and b non-zero, and swaps the sides: 1920x1080 is shown as
  // 1080x1920.
  const bool turned = a == 0 && b != 0;
  return turned ? DisplaySize{track_height, track_width} : DisplaySize{track_width, track_height};
}

bool read_exact_at(int fd, uint8_t* out, size_t length, uint64_t offset) {
  auto got = platform::read_at(fd, out, length, offset);
  return got && *got == length;
}

}  // namespace

VideoInfo parse_moov(std::span<const uint8_t> body) {
  VideoInfo result;
  bool have_size = false;
  for_each_child(body, [&](const ChildBox& child) {
    if (type_is(child.type, "mvhd")) {
      if (std::optional<VideoInfo> movie = read_mvhd(child.body)) result.duration_ms = movie->duration_ms;
    } else if (type_is(child.type, "trak") && !have_size) {
      for_each_child(child.body, [&](const ChildBox& track_child) {
        if (!type_is(track_child.type, "tkhd")) return;
        std::optional<DisplaySize> size = read_tkhd(track_child.body);
        // A track without a picture, such as audio, has size 0 and must not claim the result.
        if (!size || size->width == 0 || size->height == 0) return;
        result.width = size->width;
        result.height = size->height;
        have_size = true;
      });
    }
  });
  return result;
}

VideoInfo read_mp4_info(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return {};
  const uint64_t file_length = static_cast<uint64_t>(st.st_size);
  uint64_t offset = 0;
  uint32_t budget = kMp4TopLevelBoxBudget;
  // The first test keeps file_length - 8 from wrapping on tiny files.
  while (file_length >= 8 && offset <= file_length - 8) {
    uint8_t header[16];
    auto read = platform::read_once_at(fd, header, sizeof header, offset);
    // Near the end of the file fewer than 16 bytes may arrive; 8 suffice unless the size is
    // 64-bit.
    if (!read || *read < 8) return {};
    const size_t got = *read;
    uint64_t size = read_be32(header);
    uint64_t header_length = 8;
    if (size == 1) {
      if (got < 16) return {};
      size = read_be64(header + 8);
      header_length = 16;
      // A smaller size would make size - header_length wrap below.
      if (size < 16) return {};
    } else {
      if (size == 0) size = file_length - offset;
      if (size < 8) return {};
    }
    if (size > file_length - offset) return {};
    if (type_is(header + 4, "moov")) {
      const uint64_t body_length = size - header_length;
      // Checked before the allocation, so a declared size cannot demand more memory than the
      // limit.
      if (body_length > kMp4MaxMoovBody) return {};
      std::vector<uint8_t> body(static_cast<size_t>(body_length), 0);
      if (!read_exact_at(fd, body.data(), body.size(), offset + header_length)) return {};
      return parse_moov(body);
    }
    offset += size;
    // Counts skipped boxes: a "moov" in 256th place is still read, one in 257th is not.
    if (--budget == 0) return {};
  }
  return {};
}

}  // namespace brisvale::desktop
