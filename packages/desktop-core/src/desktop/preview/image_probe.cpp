/*
 * Finds the upright size of an image without asking a decoder for its pixels. probe_image opens
 * the file and passes it to probe_image_input, which recognises the format from the first 16 bytes
 * and rewinds. The stored size and orientation then come from the JPEG or PNG decoder, or from the
 * WebP readers here. Width and height change places at the end when the orientation calls for it.
 */
#include "desktop/preview/image_probe.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <webp/decode.h>

#include "desktop/preview/image_decoder.h"
#include "desktop/preview/image_format.h"
#include "platform/bytes.h"
#include "platform/try.h"

namespace brisvale::desktop {
namespace {

constexpr uint8_t kVp8xExifFlag = 0x08;

struct WebpHeader {
  ImageSize size;
  bool has_exif = false;
};


// The canvas size from VP8X, or the bitstream's own size from the first chunk of a simple file.
BrowseResult<WebpHeader> read_webp_header(ImageInput& input) {
  std::array<uint8_t, 64> head{};
  const size_t got = input.read(head);
  // The two canvas sides end at byte 30, hence the minimum. Each is stored in 24 bits as one less
  // than its value, so 639 means 640.
  if (got >= 30 && std::memcmp(head.data() + 12, "VP8X", 4) == 0) {
    return WebpHeader{ImageSize{platform::read_le24(head.data() + 24) + 1, platform::read_le24(head.data() + 27) + 1},
                      (head[20] & kVp8xExifFlag) != 0};
  }
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(head.data(), got, &width, &height) || width <= 0 || height <= 0) {
    return std::unexpected(BrowseError::Unsupported);
  }
  return WebpHeader{ImageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)}, false};
}

// Walks the chunks after the RIFF header to the first EXIF chunk and reads its orientation.
BrowseResult<std::optional<Orientation>> read_webp_orientation(ImageInput& input) {
  // Seeks are absolute, so it does not matter where reading the header left the input.
  uint64_t offset = 12;
  for (;;) {
    std::array<uint8_t, 8> header{};
    if (!input.seek(offset) || input.read(header) != header.size()) {
      // A failed read is an error, but running out of chunks just means no orientation, even when
      // the header announced an EXIF chunk.
      if (input.failed()) return std::unexpected(BrowseError::Unsupported);
      return std::optional<Orientation>();
    }
    const uint32_t size = read_u32_le(header.data() + 4);
    if (std::memcmp(header.data(), "EXIF", 4) == 0) {
      // The size comes from the file and can be close to 4 GiB, so the allocation is capped.
      std::vector<uint8_t> payload(std::min<uint64_t>(size, BoundedFileInput::kDefaultLimit));
      if (input.read(payload) != payload.size()) return std::unexpected(BrowseError::Unsupported);
      return orientation_from_exif(payload);
    }
    // Odd payloads carry a padding byte. A 10-byte VP8X chunk at 12 moves the walk to 12 + 8 + 10
    // = 30; each step is at least 8, so the walk cannot stall.
    offset += 8 + uint64_t{size} + (size & 1);
  }
}

}  // namespace

BrowseResult<ImageSize> probe_image_input(ImageInput& input) {
  const uint64_t start = input.position();
  std::array<uint8_t, 16> leading{};
  const size_t got = input.read(leading);
  if (input.failed()) return std::unexpected(BrowseError::Unsupported);
  std::optional<ImageFormat> format = recognise_image_format(std::span<const uint8_t>(leading.data(), got));
  // Going back to the start lets the header readers see the signature again.
  if (!format || !input.seek(start)) return std::unexpected(BrowseError::Unsupported);

  ImageSize stored;
  std::optional<Orientation> orientation;
  if (*format == ImageFormat::Webp) {
    WebpHeader header = BRISVALE_TRY(read_webp_header(input));
    stored = header.size;
    if (header.has_exif) orientation = BRISVALE_TRY(read_webp_orientation(input));
  } else {
    const DecoderLimits limits;  // no side limit, the usual allocation budget
    std::unique_ptr<ImageDecoder> decoder =
        BRISVALE_TRY(*format == ImageFormat::Jpeg ? open_jpeg_decoder(input, limits) : open_png_decoder(input, limits));
    stored = decoder->header().size;
    orientation = decoder->orientation();
  }
  // The stored size describes the pixels before turning: 4000 x 3000 with Rotate90 is reported as
  // 3000 x 4000.
  if (orientation_swaps_axes(orientation)) return ImageSize{stored.height, stored.width};
  return stored;
}

BrowseResult<ImageSize> probe_image(const AuthorizedFolder& folder,
                                                       const std::filesystem::path& relative) {
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  if (!file) return std::unexpected(BrowseError::Unreadable);
  // The input holds only the descriptor number, so `file` must stay open until the probe returns.
  BoundedFileInput input(file->get());
  return probe_image_input(input);
}

}  // namespace brisvale::desktop
