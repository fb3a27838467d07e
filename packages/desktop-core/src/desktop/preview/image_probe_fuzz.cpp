// Feeds hostile bytes to the header probe, which must answer a size or a refusal and nothing
// else: no crash, no leak, no allocation beyond libFuzzer's memory limit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "desktop/preview/image_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brisvale::desktop::MemoryImageInput input(std::span<const uint8_t>(data, size));
  auto probed = brisvale::desktop::probe_image_input(input);
  if (probed && (probed->width == 0 || probed->height == 0)) __builtin_trap();
  return 0;
}
