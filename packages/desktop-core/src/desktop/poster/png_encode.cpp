/*
 * Compresses raw pixels into a byte vector in memory through libpng's write callback. The public
 * function checks the size, builds a table of row pointers and owns the libpng structs, while
 * encode_rows makes the calls that can fail by a jump.
 */
#include "desktop/poster/png_encode.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <new>

namespace brisvale::desktop {

namespace {

struct PngSink {
  std::vector<uint8_t>* bytes;
  bool failed = false;
};

// Called by libpng for each piece of output. An exception must not unwind through libpng's C
// frames, so a failed insert is recorded and reported as a libpng error.
void write_to_sink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->bytes->insert(sink->bytes->end(), data, data + length);
  } catch (...) {
    sink->failed = true;
    png_error(png, "out of memory");
  }
}

void flush_sink(png_structp) {}

// Holds only trivially destructible locals, so the libpng error jump skips no destructor.
bool encode_rows(png_structp png, png_infop info, PngSink* sink, const png_bytep* rows,
                 uint32_t width, uint32_t height) {
  // A libpng error in the calls below comes back here with a nonzero value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, write_to_sink, flush_sink);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows));
  png_write_end(png, nullptr);
  return !sink->failed;
}

}  // namespace

std::optional<std::vector<uint8_t>> encode_png_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                                    uint32_t height) {
  // The product is formed in size_t because 65536 × 16384 × 4 would wrap to 0 in 32 bits.
  if (width == 0 || height == 0 || rgba.size() != static_cast<size_t>(width) * height * 4) {
    return std::nullopt;
  }
  // Kept outside encode_rows, since a jump out of libpng would skip the vector's destructor there.
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4);
  }
  std::vector<uint8_t> bytes;
  PngSink sink{&bytes};

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  const bool ok = info && encode_rows(png, info, &sink, rows.data(), width, height);
  // Reached after success and failure alike, also when the info struct could not be made.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace brisvale::desktop
