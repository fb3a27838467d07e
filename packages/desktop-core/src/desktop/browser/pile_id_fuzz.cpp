// Pile texts come from the phone: parsing must never misbehave, and every accepted text must
// format back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/browser/pile_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<brisvale::desktop::PileId> pile = brisvale::desktop::parse_pile_id(text);
  if (pile && brisvale::desktop::format_pile_id(*pile) != text) std::abort();
  return 0;
}
