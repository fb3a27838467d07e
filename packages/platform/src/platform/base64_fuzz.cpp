// Canonical decoding: whatever decodes must encode back to exactly the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = brisvale::platform::base64_decode(text);
  if (decoded && brisvale::platform::base64_encode(*decoded) != text) std::abort();
  return 0;
}
