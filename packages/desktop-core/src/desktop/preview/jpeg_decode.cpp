// JPEG decoding with libjpeg-turbo. The library leaves an error by longjmp; each *_guarded
// function below arms its own setjmp and holds nothing with a destructor in its frame, and the
// callbacks neither throw nor allocate.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "desktop/preview/image_decoder.h"

namespace brisvale::desktop {
namespace {

// More scans than this is a progressive file built to burn time, as TurboJPEG also assumes.
constexpr int kMaxScans = 500;

// One block for everything libjpeg's callbacks need. It must stay at a fixed address, because
// cinfo keeps pointers to the error, source and progress members beside it. The decoder creates it
// zeroed, so the source starts with an empty buffer and created starts false.
struct JpegState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  jmp_buf jump;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  ImageInput* input;
  bool created;
};

// Callbacks receive just the cinfo pointer; subtracting the member's offset leads back to the
// enclosing state. This holds only for a cinfo that lives inside a JpegState.
JpegState* state_of(j_common_ptr cinfo) {
  return reinterpret_cast<JpegState*>(reinterpret_cast<char*>(cinfo) - offsetof(JpegState, cinfo));
}

// libjpeg requires error_exit not to return. The jump target must belong to a guarded function
// that is still running, so a library call that can fail has to be made inside one.
[[noreturn]] void on_error(j_common_ptr cinfo) { longjmp(state_of(cinfo)->jump, 1); }

// A warning of a premature end means a truncated file: refused, not filled with grey.
void on_message(j_common_ptr cinfo, int level) {
  // Warnings arrive with a negative level and trace messages with zero or more. Other warnings are
  // dropped and decoding goes on with what the library could recover.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_error(cinfo);
}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // Scan 500 still passes and scan 501 stops the decode. The error code serves merely to reach
  // on_error, which discards it; callers see a plain failure.
  if (d->input_scan_number > kMaxScans) ERREXIT(cinfo, JERR_NOT_COMPILED);
}

// Nothing to prepare: with zero bytes in the buffer, the library's first read calls
// fill_input_buffer.
void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
  JpegState* state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
  // The library reads straight from this chunk without a copy, so its memory must stay valid until
  // the next chunk is asked for. An empty chunk means the input has ended and is raised as an
  // error.
  std::span<const uint8_t> chunk = state->input->next_chunk();
  if (chunk.empty()) ERREXIT(cinfo, JERR_INPUT_EOF);
  state->source.next_input_byte = chunk.data();
  state->source.bytes_in_buffer = chunk.size();
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
  // Tested while still signed, because a negative count would become a huge number in the unsigned
  // cast below.
  if (count <= 0) return;
  JpegState* state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
  auto wanted = static_cast<uint64_t>(count);
  if (wanted <= state->source.bytes_in_buffer) {
    state->source.next_input_byte += wanted;
    state->source.bytes_in_buffer -= wanted;
    return;
  }
  // With 100 bytes buffered and 300 to skip, the 100 are dropped here and the input skips the
  // other 200. The zero buffer count makes the library fetch a new chunk before it reads on.
  wanted -= state->source.bytes_in_buffer;
  state->source.bytes_in_buffer = 0;
  if (!state->input->skip(wanted)) ERREXIT(cinfo, JERR_INPUT_EOF);
}

bool read_header_guarded(JpegState& s, uint64_t budget) {
  if (setjmp(s.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  // Set only once creation has succeeded; if creation jumps out, the destructor must not destroy
  // the decompressor.
  s.created = true;
  s.cinfo.mem->max_memory_to_use = static_cast<long>(budget);
  // The source, progress and memory settings follow creation because jpeg_create_decompress clears
  // the struct, keeping the error handler, and sets up the memory manager itself.
  s.cinfo.src = &s.source;
  s.cinfo.progress = &s.progress;
  // Without this request libjpeg discards APP1 segments while reading the header, and
  // orientation() would find an empty marker list.
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xffff);
  return jpeg_read_header(&s.cinfo, TRUE) == JPEG_HEADER_OK;
}

bool start_guarded(JpegState& s, unsigned denominator, J_COLOR_SPACE out_space) {
  if (setjmp(s.jump)) return false;
  // These must come after the header, whose reading fills in defaults for them, and before the
  // start, which fixes the output size and format.
  s.cinfo.scale_num = 1;
  s.cinfo.scale_denom = denominator;
  s.cinfo.out_color_space = out_space;
  return jpeg_start_decompress(&s.cinfo) == TRUE;
}

bool read_rows_guarded(JpegState& s, JSAMPARRAY rows, JDIMENSION count, JDIMENSION* got) {
  if (setjmp(s.jump)) return false;
  *got = jpeg_read_scanlines(&s.cinfo, rows, count);
  // Zero rows counts as a failure; otherwise the loop in decode_fitted would make no progress and
  // never end.
  return *got > 0;
}

// Adobe CMYK JPEGs store inverted values.
void cmyk_to_rgb(const uint8_t* in, uint8_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    const unsigned k = in[3];
    // Multiplies colour by black and rounds to nearest: 200 with k 128 gives (25600 + 127) / 255 =
    // 100, and k 255 leaves the colour as it was.
    out[0] = static_cast<uint8_t>((in[0] * k + 127) / 255);
    out[1] = static_cast<uint8_t>((in[1] * k + 127) / 255);
    out[2] = static_cast<uint8_t>((in[2] * k + 127) / 255);
  }
}

// Used in order: construct, read_header, then the size and orientation, then decode_fitted once.
// The input is borrowed and must outlive the decoder.
class JpegDecoder final : public ImageDecoder {
 public:
  explicit JpegDecoder(ImageInput& input) : state_(std::make_unique<JpegState>()) {
    JpegState& s = *state_;
    // The error handler must be in place before creation, which can itself report an error.
    // jpeg_std_error fills in the whole table, so the two overrides come after it.
    s.cinfo.err = jpeg_std_error(&s.error);
    s.error.error_exit = on_error;
    s.error.emit_message = on_message;
    s.source.init_source = init_source;
    s.source.fill_input_buffer = fill_input_buffer;
    s.source.skip_input_data = skip_input_data;
    s.source.resync_to_restart = jpeg_resync_to_restart;
    s.source.term_source = term_source;
    s.progress.progress_monitor = on_progress;
    s.input = &input;
  }
  ~JpegDecoder() override {
    if (state_->created) jpeg_destroy_decompress(&state_->cinfo);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  bool read_header(uint64_t budget) { return read_header_guarded(*state_, budget); }

  ImageHeader header() const override {
    const jpeg_decompress_struct& c = state_->cinfo;
    // Reports the channels of the decoded result: a four-component CMYK file says 3, since
    // decode_fitted converts it to RGB.
    return ImageHeader{ImageSize{c.image_width, c.image_height}, c.num_components == 1 ? 1u : 3u};
  }

  std::optional<Orientation> orientation() const override {
    for (jpeg_saved_marker_ptr m = state_->cinfo.marker_list; m != nullptr; m = m->next) {
      // XMP also travels in APP1, so a segment counts only with the Exif prefix, and the length is
      // checked before those six bytes are compared. The first match decides.
      if (m->marker != JPEG_APP0 + 1 || m->data_length < 6) continue;
      if (std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
      return orientation_from_exif(std::span<const uint8_t>(m->data, m->data_length));
    }
    return std::nullopt;
  }

  BrowseResult<Pixels> decode_fitted(ImageSize target) override {
    JpegState& s = *state_;
    const ImageSize stored{s.cinfo.image_width, s.cinfo.image_height};
    // The DCT-domain reduction averages 2x2, 4x4 or 8x8 blocks while decoding; the box shrink
    // takes it the rest of the way. The reduced image stays at least as large as the target.
    unsigned denominator = 8;
    // For 4000x3000 and a target of 1024x768, 8 gives 500 wide and 4 gives 1000, both too small; 2
    // gives 2000x1500 and is kept. The division rounds up, as libjpeg's own output size does.
    while (denominator > 1 && ((stored.width + denominator - 1) / denominator < target.width ||
                               (stored.height + denominator - 1) / denominator < target.height)) {
      denominator /= 2;
    }
    J_COLOR_SPACE out_space = JCS_RGB;
    if (s.cinfo.num_components == 1) out_space = JCS_GRAYSCALE;
    // libjpeg has no conversion from CMYK or YCCK to RGB, so these come out as CMYK and are
    // converted row by row below.
    if (s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK) out_space = JCS_CMYK;
    if (!start_guarded(s, denominator, out_space)) return std::unexpected(BrowseError::Unsupported);

    const uint32_t width = s.cinfo.output_width;
    const uint32_t components = static_cast<uint32_t>(s.cinfo.output_components);
    const uint32_t channels = components == 1 ? 1 : 3;
    const ImageSize reduced{width, s.cinfo.output_height};
    // A target larger than the image is cut down to it, so the shrinker is never asked to enlarge.
    BoxShrinker shrinker(reduced, ImageSize{std::min(target.width, reduced.width),
                                            std::min(target.height, reduced.height)},
                         channels);
    const JDIMENSION batch = std::max(1, s.cinfo.rec_outbuf_height);
    std::vector<uint8_t> rows(size_t{width} * components * batch);
    std::vector<JSAMPROW> pointers(batch);
    for (JDIMENSION i = 0; i < batch; ++i) pointers[i] = rows.data() + size_t{i} * width * components;
    std::vector<uint8_t> converted(components == 4 ? size_t{width} * 3 : 0);
    // A call may deliver fewer rows than the batch holds, so just the got rows are passed on, in
    // top-to-bottom order.
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
      JDIMENSION got = 0;
      if (!read_rows_guarded(s, pointers.data(), batch, &got)) return std::unexpected(BrowseError::Unsupported);
      for (JDIMENSION i = 0; i < got; ++i) {
        if (components == 4) {
          cmyk_to_rgb(pointers[i], converted.data(), width);
          shrinker.add_row(converted.data());
        } else {
          shrinker.add_row(pointers[i]);
        }
      }
    }
    return shrinker.take();
  }

 private:
  std::unique_ptr<JpegState> state_;
};

}  // namespace

BrowseResult<std::unique_ptr<ImageDecoder>> open_jpeg_decoder(ImageInput& input,
                                                                            DecoderLimits limits) {
  auto decoder = std::make_unique<JpegDecoder>(input);
  if (!decoder->read_header(limits.allocation_budget)) return std::unexpected(BrowseError::Unsupported);
  ImageHeader header = decoder->header();
  // Checked while only the header has been read, before decode_fitted allocates its row buffers.
  if (header.size.width == 0 || header.size.height == 0 || header.size.width > limits.max_width ||
      header.size.height > limits.max_height) {
    return std::unexpected(BrowseError::Unsupported);
  }
  return decoder;
}

}  // namespace brisvale::desktop
