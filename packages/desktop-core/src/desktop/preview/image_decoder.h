// The decoders of the three preview formats behind one small interface: header facts first
// (size, decoded bytes per pixel, recorded orientation), then a decode that shrinks the image
// to a target size while it is read, so that peak memory follows the output, not the source.
//
// JPEG and PNG read from an ImageInput (memory or the bounded file reader), WebP from bytes in
// memory. Every failure of the C libraries is Unsupported; none of them escapes as a longjmp
// or an exception.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "desktop/browser/browse_error.h"
#include "desktop/preview/box_shrink.h"
#include "desktop/preview/exif_orientation.h"
#include "desktop/preview/image_input.h"

namespace brisvale::desktop {

struct ImageHeader {
  ImageSize size;
  // Bytes per pixel of the colour type the library would decode to (16-bit samples count 2).
  uint32_t decoded_bytes_per_pixel = 3;
};

struct DecoderLimits {
  uint32_t max_width = UINT32_MAX;
  uint32_t max_height = UINT32_MAX;
  uint64_t allocation_budget = 536'870'912;
};

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  virtual ImageHeader header() const = 0;
  // The orientation recorded in the image's Exif data; none means no transform.
  virtual std::optional<Orientation> orientation() const = 0;
  // Decodes the whole image as 8-bit grey or RGB (alpha dropped, not composited) shrunk to
  // `target` by box averaging; `target` is never larger than the stored size. Call once.
  virtual BrowseResult<Pixels> decode_fitted(ImageSize target) = 0;
};

BrowseResult<std::unique_ptr<ImageDecoder>> open_jpeg_decoder(ImageInput& input,
                                                                            DecoderLimits limits);
BrowseResult<std::unique_ptr<ImageDecoder>> open_png_decoder(ImageInput& input,
                                                                           DecoderLimits limits);
// `exif` is the payload of the container's EXIF chunk, when it has one.
BrowseResult<std::unique_ptr<ImageDecoder>> open_webp_decoder(
    std::span<const uint8_t> bytes, std::optional<std::span<const uint8_t>> exif);

}  // namespace brisvale::desktop
