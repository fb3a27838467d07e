/*
 * Serves each error's wire word, HTTP status and user text from one constant table, and builds the
 * JSON error reply from the same row, so the three cannot disagree. build_error_body fills in the
 * type, code and message, then hands the object to wrap_envelope, which adds the version and
 * request id. Body errors have their own display texts and do not use the table.
 */
#include "pairing/protocol/error_reply.h"

#include <array>

#include "pairing/protocol/request_envelope.h"

namespace brisvale::pairing {

namespace {

struct ErrorEntry {
  std::string_view wire_code;
  unsigned status;
  std::string_view message;
};

// In the order of ProtocolErrorCode.
constexpr std::array<ErrorEntry, 10> kErrors{{
    {"unauthorized", 403, "Not authorized."},
    {"revoked", 401, "This device is no longer trusted."},
    {"invalid_message", 400, "The message was not accepted."},
    {"version_mismatch", 400, "Unsupported protocol version."},
    {"stale_revision", 409, "The session changed; refresh and retry."},
    {"unavailable", 503, "This operation is not available."},
    {"invalid_name", 400, "That folder name is not allowed."},
    {"already_exists", 409, "A folder with that name already exists."},
    {"too_many_folders", 409, "There are too many folders already."},
    {"poster_unavailable", 503, "No preview frame could be made for this video."},
}};

// The enumerator's value is the index and is not range-checked, so a new code needs its row at the
// same position. StaleRevision has the value 4 and so finds the 409 row.
const ErrorEntry& entry(ProtocolErrorCode code) { return kErrors[static_cast<size_t>(code)]; }

}  // namespace

std::string_view protocol_error_wire_code(ProtocolErrorCode code) { return entry(code).wire_code; }
unsigned protocol_error_status(ProtocolErrorCode code) { return entry(code).status; }
std::string_view protocol_error_message(ProtocolErrorCode code) { return entry(code).message; }

std::string display_body_error(BodyError error) {
  switch (error) {
    case BodyError::TooLarge: return "request body too large";
    case BodyError::BadRequest: return "request body not accepted";
  }
  // Reached only with a value outside the enum, which gets the BadRequest text.
  return "request body not accepted";
}

JsonObject wrap_envelope(JsonObject object, std::string_view request_id) {
  object.put("version", JsonValue::u64(kProtocolVersion));
  object.put("requestId", request_id);
  return object;
}

JsonObject build_error_body(std::string_view request_id, ProtocolErrorCode code) {
  JsonObject object;
  object.put("type", "error");
  object.put("code", protocol_error_wire_code(code));
  object.put("message", protocol_error_message(code));
  return wrap_envelope(std::move(object), request_id);
}

}  // namespace brisvale::pairing
