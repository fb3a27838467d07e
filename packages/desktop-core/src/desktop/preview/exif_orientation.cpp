/*
 * Finds the orientation in an Exif block and turns pixels upright to match. orientation_from_exif
 * walks the directory through TiffReader, whose reads yield none past the end, so a directory cut
 * short ends as no orientation. orient_to_rgb treats none as Normal; it gives each output row a
 * start offset and a fixed step through the source, so the orientations share one copy loop.
 */
#include "desktop/preview/exif_orientation.h"

#include <cstring>

#include "platform/bytes.h"

namespace brisvale::desktop {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

// Offsets are 64-bit, so adding to a 32-bit offset taken from the block cannot wrap before it is
// compared with the size.
struct TiffReader {
  std::span<const uint8_t> bytes;
  bool little_endian;

  std::optional<uint16_t> u16(uint64_t offset) const {
    if (offset + 2 > bytes.size()) return std::nullopt;
    const uint8_t* p = bytes.data() + offset;
    return little_endian ? platform::read_le16(p) : platform::read_be16(p);
  }
  std::optional<uint32_t> u32(uint64_t offset) const {
    if (offset + 4 > bytes.size()) return std::nullopt;
    const uint8_t* p = bytes.data() + offset;
    return little_endian ? platform::read_le32(p) : platform::read_be32(p);
  }
};

}  // namespace

std::optional<Orientation> orientation_from_exif(std::span<const uint8_t> exif) {
  // Offsets inside the block count from the TIFF header, so the prefix must come off before any of
  // them is used.
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  if (exif.size() < 8) return std::nullopt;
  TiffReader tiff{exif, false};
  if (exif[0] == 'I' && exif[1] == 'I') {
    tiff.little_endian = true;
  } else if (!(exif[0] == 'M' && exif[1] == 'M')) {
    return std::nullopt;
  }
  if (tiff.u16(2) != 42) return std::nullopt;
  std::optional<uint32_t> ifd = tiff.u32(4);
  if (!ifd) return std::nullopt;
  std::optional<uint16_t> count = tiff.u16(*ifd);
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    // Entries are 12 bytes long and follow the 2-byte count: with the directory at 8, entry 1
    // starts at 8 + 2 + 12 = 22.
    uint64_t entry = uint64_t{*ifd} + 2 + uint64_t{i} * 12;
    std::optional<uint16_t> tag = tiff.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag != kOrientationTag) continue;
    // A read past the end gives none, which also compares unequal, so a truncated entry is refused
    // here too.
    if (tiff.u16(entry + 2) != kTypeShort || tiff.u32(entry + 4) != 1) return std::nullopt;
    // A single SHORT occupies the first two bytes of the four-byte value field in either byte
    // order.
    std::optional<uint16_t> value = tiff.u16(entry + 8);
    if (!value || *value < 1 || *value > 8) return std::nullopt;
    return static_cast<Orientation>(*value);
  }
  return std::nullopt;
}

bool orientation_swaps_axes(std::optional<Orientation> orientation) {
  return orientation && static_cast<uint8_t>(*orientation) >= 5;
}

Pixels orient_to_rgb(Pixels source, std::optional<Orientation> orientation) {
  const Orientation o = orientation.value_or(Orientation::Normal);
  // Nothing to turn or expand, so the pixel buffer is handed back without a copy.
  if (o == Orientation::Normal && source.channels == 3) return source;
  const bool swap = orientation_swaps_axes(o);
  const int64_t w = source.width;
  const int64_t h = source.height;
  Pixels out;
  out.width = swap ? source.height : source.width;
  out.height = swap ? source.width : source.height;
  out.channels = 3;
  out.data.resize(size_t{out.width} * out.height * 3);
  const size_t ch = source.channels;
  // The stored pixel shown at output (x, y) lies at first(y) + x * step, counted in pixels.
  int64_t step = 1;
  // Each call also sets `step`, so it must run before the row is walked. For a source 2 wide and 3
  // high, Rotate90 starts row 0 at 2 * 2 + 0 = 4 with step -2 and reads 4, 2, 0: the left column
  // from bottom to top.
  auto first = [&](int64_t y) -> int64_t {
    switch (o) {
      case Orientation::Normal: step = 1; return y * w;
      case Orientation::MirrorHorizontal: step = -1; return y * w + w - 1;
      case Orientation::Rotate180: step = -1; return (h - 1 - y) * w + w - 1;
      case Orientation::MirrorVertical: step = 1; return (h - 1 - y) * w;
      case Orientation::Transpose: step = w; return y;
      case Orientation::Rotate90: step = -w; return (h - 1) * w + y;
      case Orientation::Transverse: step = -w; return (h - 1) * w + w - 1 - y;
      case Orientation::Rotate270: step = w; return w - 1 - y;
    }
    return 0;
  };
  const uint8_t* in = source.data.data();
  for (uint32_t y = 0; y < out.height; ++y) {
    // Signed, because a negative step can take the offset below zero after a row's last pixel,
    // when it is no longer used.
    int64_t offset = first(y);
    uint8_t* q = out.data.data() + size_t{y} * out.width * 3;
    for (uint32_t x = 0; x < out.width; ++x, offset += step, q += 3) {
      const uint8_t* p = in + static_cast<size_t>(offset) * ch;
      if (ch == 1) {
        q[0] = q[1] = q[2] = p[0];
      } else {
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
      }
    }
  }
  return out;
}

}  // namespace brisvale::desktop
