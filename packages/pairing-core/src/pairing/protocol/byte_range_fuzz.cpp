// Feeds arbitrary Range header values and sizes to parse_byte_range. Every answer must be a
// refusal or a range inside the file and the window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pairing/protocol/media_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  uint64_t file_size = 0;
  uint64_t window = 0;
  std::memcpy(&file_size, data, 8);
  std::memcpy(&window, data + 8, 8);
  // Small sizes reach the interesting edges more often.
  if (data[16] & 1) file_size %= 4096;
  if (data[16] & 2) window %= 64;
  const bool has_header = data[16] & 4;
  const std::string_view header(reinterpret_cast<const char*>(data + 17), size - 17);
  auto range = brisvale::pairing::parse_byte_range(has_header ? std::optional(header) : std::nullopt, file_size, window);
  if (!range) return 0;
  const uint64_t span = window == 0 ? 1 : window;
  if (range->start > range->end || range->end >= file_size || range->end - range->start > span - 1) std::abort();
  return 0;
}
