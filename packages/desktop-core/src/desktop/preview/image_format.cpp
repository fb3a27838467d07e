/*
 * Tells the preview formats apart by signature and checks the chunk structure of a WebP file.
 * recognise_image_format needs only the leading bytes, while check_webp_container must be given
 * the whole file, because it compares the RIFF length with the size of the span and walks the
 * chunks to its end. The EXIF payload it returns is a view into the caller's bytes, which must
 * outlive it.
 */
#include "desktop/preview/image_format.h"

#include <algorithm>
#include <cstring>

namespace brisvale::desktop {
namespace {

bool has_fourcc(std::span<const uint8_t> bytes, size_t offset, const char (&tag)[5]) {
  return bytes.size() >= offset + 4 && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

}  // namespace

std::optional<ImageFormat> recognise_image_format(std::span<const uint8_t> leading) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (leading.size() >= 8 && std::memcmp(leading.data(), kPng, 8) == 0) return ImageFormat::Png;
  if (leading.size() >= 3 && leading[0] == 0xff && leading[1] == 0xd8 && leading[2] == 0xff) {
    return ImageFormat::Jpeg;
  }
  if (has_fourcc(leading, 0, "RIFF") && has_fourcc(leading, 8, "WEBP")) return ImageFormat::Webp;
  return std::nullopt;
}

BrowseResult<WebpContainer> check_webp_container(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12 || !has_fourcc(bytes, 0, "RIFF") || !has_fourcc(bytes, 8, "WEBP")) {
    return std::unexpected(BrowseError::Unsupported);
  }
  // The RIFF size leaves out the first 8 bytes; adding them in 64 bits cannot wrap.
  if (uint64_t{read_u32_le(bytes.data() + 4)} + 8 != bytes.size()) {
    return std::unexpected(BrowseError::Unsupported);
  }
  WebpContainer container;
  uint64_t metadata = 0;
  uint64_t offset = 12;
  const uint64_t length = bytes.size();
  while (offset < length) {
    if (length < 8 || offset > length - 8) return std::unexpected(BrowseError::Unsupported);
    const uint8_t* header = bytes.data() + offset;
    uint32_t size = read_u32_le(header + 4);
    if (std::memcmp(header, "ANIM", 4) == 0 || std::memcmp(header, "ANMF", 4) == 0) {
      return std::unexpected(BrowseError::Unsupported);
    }
    // Odd payloads are padded to an even length: a size of 5 takes 8 + 5 + 1 = 14 bytes.
    uint64_t next = offset + 8 + size + (size & 1);
    if (next > length) return std::unexpected(BrowseError::Unsupported);
    bool is_exif = std::memcmp(header, "EXIF", 4) == 0;
    if (is_exif || std::memcmp(header, "ICCP", 4) == 0 || std::memcmp(header, "XMP ", 4) == 0) {
      metadata += size;  // at most 2^32 per chunk, so the running total cannot wrap
      if (metadata > kMaxWebpMetadataBytes) return std::unexpected(BrowseError::TooLarge);
    }
    // Later EXIF chunks count towards the metadata limit but do not replace the first.
    if (is_exif && !container.exif) container.exif = bytes.subspan(offset + 8, size);
    offset = next;
  }
  return container;
}

}  // namespace brisvale::desktop
