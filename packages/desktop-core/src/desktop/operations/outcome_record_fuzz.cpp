// Any text either fails to read as an outcome record or reads as an outcome that writes back to
// a record reading as the same outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/operations/operation_outcome.h"
#include "desktop/operations/record_text.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisvale::desktop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_record_lines(text, kIntentHeader);
  const auto outcome = parse_outcome(text);
  if (!outcome) return 0;
  const auto again = parse_outcome(encode_outcome(*outcome));
  if (!again) std::abort();
  // The writer writes paths as UTF-8 text and after_path only together with after; everything
  // else survives unchanged.
  OperationOutcome expected = *outcome;
  expected.before_path = brisvale::platform::utf8_lossy(expected.before_path.native());
  if (!expected.after || !expected.after_path) {
    expected.after_path.reset();
    expected.after.reset();
  } else {
    expected.after_path = brisvale::platform::utf8_lossy(expected.after_path->native());
  }
  if (!(*again == expected)) std::abort();
  return 0;
}
