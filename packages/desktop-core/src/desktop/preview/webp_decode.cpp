// WebP decoding with libwebp, which reports failures by status codes. When the image must shrink,
// libwebp's own rescaler (area averaging) produces the target size while decoding.
#include <webp/decode.h>

#include "desktop/preview/image_decoder.h"

namespace brisvale::desktop {
namespace {

// The decoder holds views of the file bytes and the EXIF block and copies neither, so the caller
// must keep both buffers alive until the last decode_fitted or orientation call.
class WebpDecoder final : public ImageDecoder {
 public:
  WebpDecoder(std::span<const uint8_t> bytes, const WebPBitstreamFeatures& features,
              std::optional<std::span<const uint8_t>> exif)
      : bytes_(bytes), features_(features), exif_(exif) {}

  ImageHeader header() const override {
    // The unsigned casts keep the values because open_webp_decoder turns away a width or height of
    // zero or less.
    return ImageHeader{ImageSize{static_cast<uint32_t>(features_.width), static_cast<uint32_t>(features_.height)},
                       features_.has_alpha ? 4u : 3u};
  }

  std::optional<Orientation> orientation() const override {
    if (!exif_) return std::nullopt;
    return orientation_from_exif(*exif_);
  }

  BrowseResult<Pixels> decode_fitted(ImageSize target) override {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(BrowseError::Unsupported);
    const ImageSize stored = header().size;
    // libwebp may run its in-loop filtering on a second thread.
    config.options.use_threads = 1;
    if (target != stored) {
      config.options.use_scaling = 1;
      config.options.scaled_width = static_cast<int>(target.width);
      config.options.scaled_height = static_cast<int>(target.height);
    }
    Pixels out;
    out.width = target.width;
    out.height = target.height;
    out.channels = 3;
    // Widening the first factor to size_t makes the whole product run in that type instead of 32
    // bits.
    out.data.resize(size_t{target.width} * target.height * 3);
    config.output.colorspace = MODE_RGB;
    // With external memory libwebp writes straight into out.data, in rows packed at width * 3
    // bytes, so the vector must have its full size before WebPDecode runs and must not be resized
    // until it returns.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.data.data();
    config.output.u.RGBA.stride = static_cast<int>(target.width * 3);
    config.output.u.RGBA.size = out.data.size();
    VP8StatusCode status = WebPDecode(bytes_.data(), bytes_.size(), &config);
    // This releases only what libwebp allocated itself, not the external pixels, and it comes
    // before the status check so that failed decodes pass through it too.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected(BrowseError::Unsupported);
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
  WebPBitstreamFeatures features_;
  std::optional<std::span<const uint8_t>> exif_;
};

}  // namespace

BrowseResult<std::unique_ptr<ImageDecoder>> open_webp_decoder(
    std::span<const uint8_t> bytes, std::optional<std::span<const uint8_t>> exif) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK || features.width <= 0 ||
      features.height <= 0 || features.has_animation) {
    return std::unexpected(BrowseError::Unsupported);
  }
  return std::make_unique<WebpDecoder>(bytes, features, exif);
}

}  // namespace brisvale::desktop
