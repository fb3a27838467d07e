/*
 * Decodes a request in stages and stops at the first failure: size, JSON, envelope keys, then the
 * client body. The order decides which error a body with several faults gets, so 262145 bytes of
 * garbage are TooLarge and not Invalid.
 */
#include "pairing/protocol/request_envelope.h"

#include "pairing/protocol/field_checks.h"
#include "pairing/protocol/json_parse.h"

namespace brisvale::pairing {

namespace {

std::unexpected<EnvelopeError> invalid() { return std::unexpected(EnvelopeError{EnvelopeErrorKind::Invalid, {}}); }

}  // namespace

std::string display_envelope_error(const EnvelopeError& error) {
  switch (error.kind) {
    case EnvelopeErrorKind::TooLarge: return "request body too large";
    case EnvelopeErrorKind::Invalid: return "invalid request";
    case EnvelopeErrorKind::VersionMismatch: return "unsupported protocol version";
  }
  return "invalid request";
}

bool is_usable_request_id(std::string_view text) { return is_plain_text(text, 256); }

std::expected<RequestEnvelope, EnvelopeError> decode_request_envelope(std::string_view body) {
  if (body.size() > kMaxControlBodyBytes) return std::unexpected(EnvelopeError{EnvelopeErrorKind::TooLarge, {}});
  auto parsed = parse_json(body, JsonParseOptions{RepeatedKeys::LastWins, 127});
  if (!parsed) return invalid();
  JsonObject* object = parsed->as_object();
  if (object == nullptr) return invalid();

  std::optional<std::string> request_id;
  // A missing, non-string or unusable id is only noted here, because a version mismatch must still
  // be reported without it.
  if (const JsonValue* id = object->find("requestId")) {
    if (const std::string* text = id->as_string(); text != nullptr && is_usable_request_id(*text)) request_id = *text;
  }
  const JsonValue* version = object->find("version");
  // The number must have been parsed as unsigned, so 2.0, "2" and null all count as a mismatch.
  if (version == nullptr || version->as_unsigned() == nullptr || *version->as_unsigned() != kProtocolVersion) {
    return std::unexpected(EnvelopeError{EnvelopeErrorKind::VersionMismatch, std::move(request_id)});
  }
  if (!request_id) return invalid();

  // Unknown keys make a client body fail, so the envelope's own keys must go before the rest is
  // handed on.
  object->erase("version");
  object->erase("requestId");
  auto client_body = deserialize_client_body(std::move(*object));
  if (!client_body) return invalid();
  if (!validate_client_body(*client_body)) return invalid();
  return RequestEnvelope{std::move(*request_id), std::move(*client_body)};
}

}  // namespace brisvale::pairing
