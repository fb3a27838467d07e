// decode_request_envelope: the raw body of a control request to a checked RequestEnvelope.
//
// The body is at most kMaxControlBodyBytes, one JSON value with JSON white space around it,
// nested at most 127 deep, an object whose repeated keys keep their last value. Its "version"
// is judged before its "requestId" is required and before its kind is read, so a phone of
// another protocol version always learns the mismatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/protocol/client_body.h"

namespace brisvale::pairing {

inline constexpr size_t kMaxControlBodyBytes = 262144;
inline constexpr uint64_t kProtocolVersion = 2;

struct RequestEnvelope {
  std::string request_id;
  ClientBody body;
  bool operator==(const RequestEnvelope&) const = default;
};

enum class EnvelopeErrorKind : uint8_t { TooLarge, Invalid, VersionMismatch };

struct EnvelopeError {
  EnvelopeErrorKind kind = EnvelopeErrorKind::Invalid;
  // VersionMismatch only: the request's usable "requestId", when it had one.
  std::optional<std::string> request_id;
  bool operator==(const EnvelopeError&) const = default;
};

std::string display_envelope_error(const EnvelopeError& error);

// True for a usable request id: a non-empty text of at most 256 UTF-16 code units without a
// character below U+0020 or DEL.
bool is_usable_request_id(std::string_view text);

std::expected<RequestEnvelope, EnvelopeError> decode_request_envelope(std::string_view body);

}  // namespace brisvale::pairing
