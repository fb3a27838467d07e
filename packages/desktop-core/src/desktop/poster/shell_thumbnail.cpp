/*
 * Finds an image for a video in the desktop's thumbnail cache and returns it as a newly encoded
 * PNG. The video's path gives the URI under which candidates are looked up, and its modification
 * time tells whether a candidate is out of date. Each candidate is read under a size cap, checked
 * for the PNG signature and the recorded time, then decoded and encoded again. One that fails a
 * step is passed over for the next.
 */
#include "desktop/poster/shell_thumbnail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "desktop/poster/png_encode.h"
#include "desktop/preview/exif_orientation.h"
#include "desktop/preview/image_decoder.h"
#include "desktop/preview/image_input.h"
#include "platform/bytes.h"
#include "platform/thumbnail_cache.h"

namespace brisvale::desktop {

namespace {

constexpr size_t kMaxThumbnailFileBytes = 16u * 1024 * 1024;
constexpr uint32_t kMaxThumbnailSide = 8192;
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::optional<std::vector<uint8_t>> read_bounded(const std::filesystem::path& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  // An empty or oversized file is turned away before memory is set aside for it.
  if (error || size == 0 || size > kMaxThumbnailFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was really read, as the file may have shrunk since its size was taken.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

using platform::read_be32;

// The text of the first tEXt chunk with `keyword`, none when the file has none.
std::optional<std::string> png_text_value(const std::vector<uint8_t>& png, std::string_view keyword) {
  size_t offset = kPngSignature.size();
  // A chunk takes 12 bytes besides its data: 4 for the length, 4 for the type and 4 for the
  // checksum, which is not verified here.
  while (offset + 12 <= png.size()) {
    const uint32_t length = read_be32(&png[offset]);
    // The loop condition keeps this subtraction from wrapping, whereas adding an untested length
    // to the offset could run past the end.
    if (length > png.size() - offset - 12) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(&png[offset + 4]), 4);
    const std::string_view data(reinterpret_cast<const char*>(&png[offset + 8]), length);
    if (type == "IEND") return std::nullopt;
    if (type == "tEXt") {
      // A tEXt chunk holds the keyword, a zero byte and then the value.
      const size_t nul = data.find('\0');
      if (nul != std::string_view::npos && data.substr(0, nul) == keyword) {
        return std::string(data.substr(nul + 1));
      }
    }
    // The first chunk starts at 8, so with 13 bytes of data the next one starts at 8 + 12 + 13 =
    // 33.
    offset += 12 + size_t{length};
  }
  return std::nullopt;
}

// A cached thumbnail decoded and re-encoded as a fully opaque RGBA PNG; its alpha is never used.
std::optional<std::vector<uint8_t>> opaque_png(const std::vector<uint8_t>& png) {
  MemoryImageInput input(png);
  auto decoder = open_png_decoder(input, DecoderLimits{kMaxThumbnailSide, kMaxThumbnailSide});
  if (!decoder) return std::nullopt;
  auto decoded = (*decoder)->decode_fitted((*decoder)->header().size);
  if (!decoded) return std::nullopt;
  const Pixels rgb = orient_to_rgb(std::move(*decoded), std::nullopt);
  // Filled with 255 so that each alpha byte is already opaque and the loop has only the colours to
  // copy. Pixel 2 goes from bytes 6 to 8 into bytes 8 to 10, and byte 11 stays 255.
  std::vector<uint8_t> rgba(static_cast<size_t>(rgb.width) * rgb.height * 4, 255);
  for (size_t pixel = 0; pixel * 3 < rgb.data.size(); ++pixel) {
    std::copy_n(&rgb.data[pixel * 3], 3, &rgba[pixel * 4]);
  }
  return encode_png_rgba(rgba, rgb.width, rgb.height);
}

}  // namespace

std::optional<std::vector<uint8_t>> poster_frame_shell(const std::filesystem::path& video,
                                                       uint32_t size_px) {
  const std::optional<std::filesystem::path> root = platform::thumbnail_cache_root();
  if (!root) return std::nullopt;
  struct stat info {};
  if (::stat(video.c_str(), &info) != 0) return std::nullopt;
  // Whole seconds as decimal text, the form in which it is compared with the recorded value.
  const std::string mtime = std::to_string(static_cast<long long>(info.st_mtim.tv_sec));
  const std::string uri = platform::file_uri_from_path(video);

  for (const std::filesystem::path& candidate : platform::thumbnail_candidates(*root, uri, size_px)) {
    const std::optional<std::vector<uint8_t>> png = read_bounded(candidate);
    // The length is tested first, so the comparison never reads past a shorter file.
    if (!png || png->size() < kPngSignature.size() ||
        std::memcmp(png->data(), kPngSignature.data(), kPngSignature.size()) != 0) {
      continue;
    }
    const std::optional<std::string> recorded = png_text_value(*png, "Thumb::MTime");
    // Only a differing time rules a thumbnail out; one that records no time is still used.
    if (recorded && *recorded != mtime) continue;
    // A thumbnail that cannot be decoded or encoded does not end the search.
    if (auto image = opaque_png(*png)) return image;
  }
  return std::nullopt;
}

}  // namespace brisvale::desktop
