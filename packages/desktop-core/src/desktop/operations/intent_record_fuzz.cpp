// Any text either fails to read as an intent record of the folder or reads as an intent that
// writes back to a record reading as the same intent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "desktop/operations/operation_intent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisvale::desktop;
  static const AuthorizedFolder folder = [] {
    auto opened = open_authorized_folder(std::filesystem::temp_directory_path());
    if (!opened) std::abort();
    return *opened;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto intent = parse_intent(text, folder);
  if (!intent) return 0;
  const auto again = parse_intent(encode_intent(*intent, folder), folder);
  if (!again || !(*again == *intent)) std::abort();
  return 0;
}
