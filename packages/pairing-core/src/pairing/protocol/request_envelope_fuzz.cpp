// Feeds arbitrary bodies to decode_request_envelope. Every answer must be a checked request or
// one of the three envelope errors, and a decoded request must pass its checks again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pairing/protocol/request_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisvale::pairing;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto envelope = decode_request_envelope(body);
  if (!envelope) {
    const EnvelopeError& error = envelope.error();
    if (error.request_id && (error.kind != EnvelopeErrorKind::VersionMismatch || !is_usable_request_id(*error.request_id))) {
      std::abort();
    }
    if ((error.kind == EnvelopeErrorKind::TooLarge) != (size > kMaxControlBodyBytes)) std::abort();
    return 0;
  }
  if (!is_usable_request_id(envelope->request_id)) std::abort();
  ClientBody again = envelope->body;
  if (!validate_client_body(again) || !(again == envelope->body)) std::abort();
  return 0;
}
