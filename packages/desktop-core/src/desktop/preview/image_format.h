// Recognition of the three image formats the previews accept, by their leading bytes alone, and
// the WebP container check that refuses animations, trailing bytes and oversized metadata.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "desktop/browser/browse_error.h"

namespace brisvale::desktop {

enum class ImageFormat : uint8_t { Png, Jpeg, Webp };

// The format from the first 16 bytes: the eight-byte PNG signature, FF D8 FF for JPEG, "RIFF",
// four bytes and "WEBP" for WebP. Anything else (GIF, TIFF, BMP, nothing at all) is none.
std::optional<ImageFormat> recognise_image_format(std::span<const uint8_t> leading);

// Where the first EXIF chunk's payload lies in a WebP file that passed the check.
struct WebpContainer {
  std::optional<std::span<const uint8_t>> exif;
};

// The WebP container rules: exact RIFF length, well-formed chunk walk, no animation chunks
// (Unsupported), and at most 1 MiB of EXIF, ICCP and "XMP " payloads together (TooLarge).
BrowseResult<WebpContainer> check_webp_container(std::span<const uint8_t> bytes);

inline constexpr uint64_t kMaxWebpMetadataBytes = 1'048'576;

inline uint32_t read_u32_le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace brisvale::desktop
