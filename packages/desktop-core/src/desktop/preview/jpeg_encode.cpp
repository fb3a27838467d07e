/*
 * Compresses an RGB image row by row into a size-limited byte vector. libjpeg fills a 64 KiB
 * buffer inside EncoderState, and the destination callbacks pass it on to the BoundedPreviewWriter
 * when it is full and once more at the end. A refused write becomes a libjpeg error that jumps
 * back to encode_guarded, and encode_preview_jpeg then reads the writer's flag to tell an
 * oversized result from other failures.
 */
#include "desktop/preview/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstddef>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

namespace brisvale::desktop {
namespace {

constexpr int kQuality = 80;
constexpr size_t kOutputChunk = 65536;

// Everything libjpeg touches lives in this plain struct; the C library leaves an error by
// longjmp back into `encode_guarded`, whose frame holds no object with a destructor.
struct EncoderState {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  jmp_buf jump;
  jpeg_destination_mgr destination;
  BoundedPreviewWriter* writer;
  const Pixels* image;
  JOCTET buffer[kOutputChunk];
};

EncoderState* state_of(j_compress_ptr cinfo) {
  // Recovers the whole state from the one pointer libjpeg passes, so cinfo must be the member of
  // an EncoderState.
  return reinterpret_cast<EncoderState*>(reinterpret_cast<char*>(cinfo) - offsetof(EncoderState, cinfo));
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
  longjmp(state_of(reinterpret_cast<j_compress_ptr>(cinfo))->jump, 1);
}

void on_message(j_common_ptr, int) {}

bool flush(EncoderState& state, size_t length) noexcept {
  bool ok = false;
  // Growing the vector can throw, and an exception must not travel through libjpeg's C frames. It
  // becomes false here, and the callers raise the library error after this function has returned.
  try {
    ok = state.writer->write(std::span<const uint8_t>(state.buffer, length)).has_value();
  } catch (...) {
    ok = false;
  }
  return ok;
}

void init_destination(j_compress_ptr cinfo) {
  EncoderState* state = state_of(cinfo);
  state->destination.next_output_byte = state->buffer;
  state->destination.free_in_buffer = kOutputChunk;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  EncoderState* state = state_of(cinfo);
  // By libjpeg's contract the whole buffer is written here, whatever the free count says, and then
  // the pointers are reset.
  if (!flush(*state, kOutputChunk)) ERREXIT(cinfo, JERR_FILE_WRITE);
  init_destination(cinfo);
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  EncoderState* state = state_of(cinfo);
  // Writes just the filled part: with 60,000 bytes free, 5,536 go out.
  if (!flush(*state, kOutputChunk - state->destination.free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Returns false when libjpeg reported an error; the caller destroys the compressor.
bool encode_guarded(EncoderState& state) {
  if (setjmp(state.jump)) return false;
  jpeg_compress_struct& cinfo = state.cinfo;
  jpeg_create_compress(&cinfo);
  cinfo.dest = &state.destination;
  cinfo.image_width = state.image->width;
  cinfo.image_height = state.image->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  // jpeg_set_defaults halves the chroma resolution, so the factors are set to 1 after it to keep
  // colour at full resolution.
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t{state.image->width} * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast only satisfies libjpeg's non-const row type; the encoder reads the row. Rows must
    // lie without padding, width x 3 bytes apart.
    JSAMPROW row = const_cast<JSAMPROW>(state.image->data.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

std::string_view display_preview_write_error(PreviewWriteError) { return "Preview output exceeds limit"; }

std::expected<void, PreviewWriteError> BoundedPreviewWriter::write(std::span<const uint8_t> data) {
  if (data.empty()) return {};
  // The first test keeps the subtraction from wrapping below zero. With 8,388,600 bytes held, 8
  // more fit and 9 are refused.
  if (bytes.size() > kMaxPreviewBytes || data.size() > kMaxPreviewBytes - bytes.size()) {
    exceeded = true;
    return std::unexpected(PreviewWriteError::OutputExceedsLimit);
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  return {};
}

BrowseResult<std::vector<uint8_t>> encode_preview_jpeg(const Pixels& rgb) {
  if (rgb.channels != 3 || rgb.width == 0 || rgb.height == 0) return std::unexpected(BrowseError::Unsupported);
  BoundedPreviewWriter writer;
  auto state = std::make_unique<EncoderState>();
  state->cinfo.err = jpeg_std_error(&state->error);
  state->error.error_exit = on_error;
  state->error.emit_message = on_message;
  state->destination.init_destination = init_destination;
  state->destination.empty_output_buffer = empty_output_buffer;
  state->destination.term_destination = term_destination;
  state->writer = &writer;
  state->image = &rgb;
  bool ok = encode_guarded(*state);
  // Runs after success and failure alike; even when creation failed, the zeroed state has no
  // memory manager and the call does nothing.
  jpeg_destroy_compress(&state->cinfo);
  // Tested before ok, because a refused write also makes the encoder fail and would otherwise be
  // reported as Unsupported.
  if (writer.exceeded) return std::unexpected(BrowseError::TooLarge);
  if (!ok) return std::unexpected(BrowseError::Unsupported);
  return std::move(writer.bytes);
}

}  // namespace brisvale::desktop
