// PNG decoding with libpng. libpng leaves an error by longjmp; each *_guarded function arms its
// own setjmp and holds nothing with a destructor in its frame. Allocations go through a counter
// that refuses to pass the allocation budget.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <png.h>

#include "desktop/preview/image_decoder.h"

namespace brisvale::desktop {
namespace {

// The address of this struct is handed to libpng as its error, memory and read pointer, so it must
// stay in place for as long as png lives. The decoder that holds it cannot be copied for that
// reason.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ImageInput* input = nullptr;
  uint64_t budget = 0;
  // Live bytes as libpng asked for them, without the headers. It stays at or below budget.
  uint64_t allocated = 0;
};

// Each block carries its size in front so that the free function can give it back.
constexpr size_t kHeader = alignof(std::max_align_t);

png_voidp budget_malloc(png_structp png, png_alloc_size_t size) {
  auto* state = static_cast<PngState*>(png_get_mem_ptr(png));
  // The subtraction cannot wrap because allocated never passes budget, and the second test keeps
  // size + kHeader from wrapping. A null result is how libpng learns that memory ran out.
  if (size > state->budget - state->allocated || size > SIZE_MAX - kHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  state->allocated += size;
  // malloc's block is moved on by one full alignment unit, so the pointer libpng gets is still
  // aligned for any ordinary type.
  return block + kHeader;
}

void budget_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* state = static_cast<PngState*>(png_get_mem_ptr(png));
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  state->allocated -= size;
  std::free(block);
}

// libpng requires that an error handler does not return. The jump lands in the setjmp armed last,
// so each guarded function must arm its own: the frame of one that has returned is no longer a
// valid target.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

void read_input(png_structp png, png_bytep out, size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  // A short read must not return normally, or libpng would go on with bytes that were never filled
  // in. The error makes the guarded function that is running return false.
  if (state->input->read(std::span<uint8_t>(out, length)) != length) png_error(png, "truncated");
}

// Failure may leave png, or both png and info, allocated; the decoder's destructor releases them.
bool create_guarded(PngState& s, DecoderLimits limits) {
  s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning, &s, budget_malloc,
                                   budget_free);
  if (s.png == nullptr) return false;
  if (setjmp(png_jmpbuf(s.png))) return false;
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return false;
  png_set_read_fn(s.png, &s, read_input);
  // libpng's own default stops at 1,000,000 pixels a side; PNG itself allows 2^31 - 1.
  png_set_user_limits(s.png, std::min<uint32_t>(limits.max_width, PNG_UINT_31_MAX),
                      std::min<uint32_t>(limits.max_height, PNG_UINT_31_MAX));
  // Reads the chunks up to the first image data, so the tRNS and eXIf that header and orientation
  // look for must be stored before it. A side above the limits set here fails at this step.
  png_read_info(s.png, s.info);
  return true;
}

// Brings all colour types to 8-bit grey or RGB: palettes are looked up, small grey depths widened,
// 16-bit samples scaled down and alpha dropped. The transformations must be registered before
// png_read_update_info, which makes the channel count and row size describe the output. The pass
// count is 7 for an interlaced image and 1 otherwise.
bool update_guarded(PngState& s, int* passes) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_palette_to_rgb(s.png);
  png_set_expand_gray_1_2_4_to_8(s.png);
  png_set_scale_16(s.png);
  png_set_strip_alpha(s.png);
  *passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  return true;
}

bool read_row_guarded(PngState& s, png_bytep row) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_row(s.png, row, nullptr);
  return true;
}

bool read_image_guarded(PngState& s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_image(s.png, rows);
  return true;
}

class PngDecoder final : public ImageDecoder {
 public:
  PngDecoder(ImageInput& input, uint64_t budget) {
    state_.input = &input;
    state_.budget = budget;
  }
  ~PngDecoder() override {
    // info may still be null here if opening failed early. Freeing runs budget_free, which uses
    // state_, and that member outlives the destructor's body.
    if (state_.png != nullptr) png_destroy_read_struct(&state_.png, &state_.info, nullptr);
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  bool open(DecoderLimits limits) { return create_guarded(state_, limits); }

  // Before decoding, this gives the cost of the stored form, counting tRNS as an alpha channel and
  // 16-bit samples as two bytes: 16-bit RGBA gives 4 * 2 = 8 bytes per pixel. decode_fitted calls
  // it again after the transformations but takes just the size, which they leave alone.
  ImageHeader header() const override {
    const uint32_t width = png_get_image_width(state_.png, state_.info);
    const uint32_t height = png_get_image_height(state_.png, state_.info);
    const int type = png_get_color_type(state_.png, state_.info);
    const bool trns = png_get_valid(state_.png, state_.info, PNG_INFO_tRNS) != 0;
    uint32_t channels = 3;
    switch (type) {
      case PNG_COLOR_TYPE_GRAY: channels = trns ? 2 : 1; break;
      case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
      case PNG_COLOR_TYPE_RGB: channels = trns ? 4 : 3; break;
      case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
      case PNG_COLOR_TYPE_PALETTE: channels = trns ? 4 : 3; break;
      default: break;
    }
    const uint32_t sample = png_get_bit_depth(state_.png, state_.info) == 16 ? 2 : 1;
    return ImageHeader{ImageSize{width, height}, channels * sample};
  }

  std::optional<Orientation> orientation() const override {
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(state_.png, state_.info, &length, &exif) == 0 || exif == nullptr) return std::nullopt;
    // The Exif bytes belong to libpng's info struct, so they are parsed here while the decoder is
    // alive.
    return orientation_from_exif(std::span<const uint8_t>(exif, length));
  }

  // Works once per decoder, because the rows are consumed from the input as they are read.
  BrowseResult<Pixels> decode_fitted(ImageSize target) override {
    int passes = 1;
    if (!update_guarded(state_, &passes)) return std::unexpected(BrowseError::Unsupported);
    const ImageSize stored = header().size;
    const uint32_t channels = png_get_channels(state_.png, state_.info);
    const size_t row_bytes = png_get_rowbytes(state_.png, state_.info);
    // add_row gets a bare pointer without a length, so the row layout must match what the shrinker
    // was told: for RGB 100 pixels wide, exactly 300 bytes. Anything else is refused before a row
    // is read.
    if ((channels != 1 && channels != 3) || row_bytes != size_t{stored.width} * channels) {
      return std::unexpected(BrowseError::Unsupported);
    }
    BoxShrinker shrinker(stored, target, channels);
    if (passes == 1) {
      std::vector<uint8_t> row(row_bytes);
      for (uint32_t y = 0; y < stored.height; ++y) {
        if (!read_row_guarded(state_, row.data())) return std::unexpected(BrowseError::Unsupported);
        shrinker.add_row(row.data());
      }
    } else {
      // Interlaced rows arrive in seven passes, so the whole image is needed before shrinking.
      std::vector<uint8_t> image(row_bytes * stored.height);
      std::vector<png_bytep> rows(stored.height);
      for (uint32_t y = 0; y < stored.height; ++y) rows[y] = image.data() + row_bytes * y;
      if (!read_image_guarded(state_, rows.data())) return std::unexpected(BrowseError::Unsupported);
      for (uint32_t y = 0; y < stored.height; ++y) shrinker.add_row(rows[y]);
    }
    return shrinker.take();
  }

 private:
  PngState state_;
};

}  // namespace

BrowseResult<std::unique_ptr<ImageDecoder>> open_png_decoder(ImageInput& input,
                                                                           DecoderLimits limits) {
  // If opening fails, leaving this function destroys the decoder and with it whatever libpng had
  // already allocated.
  auto decoder = std::make_unique<PngDecoder>(input, limits.allocation_budget);
  if (!decoder->open(limits)) return std::unexpected(BrowseError::Unsupported);
  return decoder;
}

}  // namespace brisvale::desktop
