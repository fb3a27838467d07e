// Feeds hostile bytes to the preview renderer. The first byte picks the preview size and what
// the rest means: raw bytes, or patches (two offset bytes, one value byte each) applied to a small
// valid JPEG, PNG or WebP, so that the search starts deep inside each decoder. No result may be
// empty, and the sanitizers and libFuzzer's memory limit watch every allocation.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "desktop/preview/render_preview.h"
#include "desktop/test_support/image_fixtures.h"

namespace {

using brisvale::desktop::test_support::Bytes;

const std::vector<Bytes>& templates() {
  namespace fx = brisvale::desktop::test_support;
  static const std::vector<Bytes> all = [] {
    brisvale::desktop::Pixels image = fx::quadrants(24, 16);
    return std::vector<Bytes>{
        fx::jpeg_with_exif(fx::encode_jpeg(image), fx::exif_with_orientation(6)),
        fx::png_with_chunk(fx::encode_png_rgb(image), "eXIf", fx::exif_with_orientation(3)),
        fx::webp_extended(fx::encode_webp(image, false), 24, 16, {}, {{"EXIF", fx::exif_with_orientation(8)}}),
    };
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto preview_size = static_cast<brisvale::desktop::PreviewSize>(data[0] % 3);
  const unsigned mode = (data[0] / 3) % 4;
  std::span<const uint8_t> rest(data + 1, size - 1);
  Bytes input;
  if (mode == 0) {
    input.assign(rest.begin(), rest.end());
  } else {
    input = templates()[mode - 1];
    for (size_t i = 0; i + 3 <= rest.size(); i += 3) {
      size_t offset = (size_t{rest[i]} << 8 | rest[i + 1]) % (input.size() + 1);
      if (offset == input.size()) {
        input.resize(rest[i + 2] * input.size() / 256);  // a truncation
      } else {
        input[offset] = rest[i + 2];
      }
      if (input.empty()) break;
    }
  }
  auto result = brisvale::desktop::render_preview(input, preview_size);
  if (result && (result->jpeg.empty() || result->width == 0 || result->height == 0)) __builtin_trap();
  return 0;
}
