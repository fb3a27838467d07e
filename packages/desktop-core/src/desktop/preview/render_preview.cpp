/*
 * Recognises the image format from the leading bytes, opens the matching decoder and checks the
 * header's cost before decoding. The pixels are then shrunk in their stored orientation, turned
 * upright and encoded as JPEG. Images at or above the large-decode threshold hold one process-wide
 * mutex from before the decode until the render returns.
 */
#include "desktop/preview/render_preview.h"

#include <memory>
#include <optional>

#include "platform/try.h"

#include "desktop/preview/box_shrink.h"
#include "desktop/preview/exif_orientation.h"
#include "desktop/preview/image_decoder.h"
#include "desktop/preview/image_format.h"
#include "desktop/preview/image_input.h"
#include "desktop/preview/jpeg_encode.h"

namespace brisvale::desktop {
namespace {

std::mutex& large_decode_mutex() {
  static std::mutex mutex;
  return mutex;
}

BrowseResult<std::unique_ptr<ImageDecoder>> open_decoder(ImageFormat format,
                                                                       std::span<const uint8_t> bytes,
                                                                       ImageInput& input) {
  const DecoderLimits limits{kMaxDecodedSide, kMaxDecodedSide, kDecoderAllocationBudget};
  switch (format) {
    case ImageFormat::Jpeg: return open_jpeg_decoder(input, limits);
    case ImageFormat::Png: return open_png_decoder(input, limits);
    case ImageFormat::Webp: break;
  }
  // WebP is decoded from the whole span instead of the input reader. The container check comes
  // first because it can refuse the file and supplies the Exif bytes the decoder needs.
  WebpContainer container = BRISVALE_TRY(check_webp_container(bytes));
  return open_webp_decoder(bytes, container.exif);
}

}  // namespace

bool needs_large_decode_lock(uint64_t pixels) { return pixels >= kLargeDecodePixels; }

std::unique_lock<std::mutex> lock_large_image_decode() { return std::unique_lock<std::mutex>(large_decode_mutex()); }

BrowseResult<RenderedPreview> render_preview(std::span<const uint8_t> bytes, PreviewSize size) {
  if (bytes.size() > kMaxPreviewInputBytes) return std::unexpected(BrowseError::TooLarge);
  std::optional<ImageFormat> format = recognise_image_format(bytes.first(std::min<size_t>(bytes.size(), 16)));
  if (!format) return std::unexpected(BrowseError::Unsupported);

  MemoryImageInput input(bytes);
  std::unique_ptr<ImageDecoder> decoder = BRISVALE_TRY(open_decoder(*format, bytes, input));
  const ImageHeader header = decoder->header();
  const uint64_t pixels = uint64_t{header.size.width} * header.size.height;
  // The byte limit catches deep formats that pass the pixel limit: 10000 x 7000 in 16-bit RGBA is
  // 70,000,000 pixels but 560,000,000 bytes. The product is formed after the pixel limit has
  // passed, so it stays small.
  if (pixels > kMaxPreviewPixels || pixels * header.decoded_bytes_per_pixel > kMaxDecodedImageBytes) {
    return std::unexpected(BrowseError::TooLarge);
  }

  // Declared at function scope so that a lock taken below lasts through orienting and encoding,
  // not just the decode.
  std::unique_lock<std::mutex> large_decode;
  if (needs_large_decode_lock(pixels)) large_decode = lock_large_image_decode();

  const std::optional<Orientation> orientation = decoder->orientation();
  const bool swap = orientation_swaps_axes(orientation);
  // For 1600 x 800 with orientation 6 and a thumbnail, upright is 800 x 1600, fitted is 192 x 384
  // and target is 384 x 192; turning the result gives 192 x 384.
  const ImageSize upright = swap ? ImageSize{header.size.height, header.size.width} : header.size;
  const ImageSize fitted = fit_preview_size(upright, preview_size_pixels(size));
  // The shrink runs on the stored pixels; the small result is then turned upright.
  const ImageSize target = swap ? ImageSize{fitted.height, fitted.width} : fitted;
  Pixels shrunk = BRISVALE_TRY(decoder->decode_fitted(target));
  // Frees the decoder's memory before the orientation and encoding steps allocate theirs.
  decoder.reset();
  Pixels rgb = orient_to_rgb(std::move(shrunk), orientation);
  std::vector<uint8_t> jpeg = BRISVALE_TRY(encode_preview_jpeg(rgb));
  return RenderedPreview{std::move(jpeg), rgb.width, rgb.height};
}

}  // namespace brisvale::desktop
