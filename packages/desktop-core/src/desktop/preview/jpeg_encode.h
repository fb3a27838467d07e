// The preview's JPEG encoder and the bounded byte sink it writes into.
//
// Output: baseline JPEG, quality 80 with the standard tables, Y, Cb and Cr at full resolution, a
// JFIF header with a 1:1 pixel aspect ratio and no density unit, and no Exif or ICC segment.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/browser/browse_error.h"
#include "desktop/preview/exif_orientation.h"

namespace brisvale::desktop {

inline constexpr size_t kMaxPreviewBytes = 8'388'608;

enum class PreviewWriteError : uint8_t { OutputExceedsLimit };

// "Preview output exceeds limit".
std::string_view display_preview_write_error(PreviewWriteError error);

// Collects the encoded preview and refuses the write that would take it past 8 MiB, instead of
// letting the buffer grow and checking afterwards.
struct BoundedPreviewWriter {
  std::vector<uint8_t> bytes;
  bool exceeded = false;

  // Appends all of `data` when the result stays within the limit; otherwise appends nothing and
  // sets `exceeded`. An empty write always succeeds.
  std::expected<void, PreviewWriteError> write(std::span<const uint8_t> data);
};

// Encodes an RGB image as the preview JPEG. TooLarge when the output would pass 8 MiB, whatever
// the encoder reported; Unsupported for any other encoder failure.
BrowseResult<std::vector<uint8_t>> encode_preview_jpeg(const Pixels& rgb);

}  // namespace brisvale::desktop
