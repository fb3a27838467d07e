// The fixed error table of the phone protocol, the JSON error body and the envelope that
// stamps every JSON reply with the protocol version and the request id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pairing/protocol/json_value.h"

namespace brisvale::pairing {

enum class ProtocolErrorCode : uint8_t {
  Unauthorized,
  Revoked,
  InvalidMessage,
  VersionMismatch,
  StaleRevision,
  Unavailable,
  InvalidName,
  AlreadyExists,
  TooManyFolders,
  PosterUnavailable,
};

// The JSON "code" ("stale_revision"), the HTTP status and the user text of each code.
std::string_view protocol_error_wire_code(ProtocolErrorCode code);
unsigned protocol_error_status(ProtocolErrorCode code);
std::string_view protocol_error_message(ProtocolErrorCode code);

// Why a request body was not accepted: announced or actual size over the route's limit, or a
// wrong content type or a body that could not be read.
enum class BodyError : uint8_t { TooLarge, BadRequest };

std::string display_body_error(BodyError error);

// The request id of replies that cannot name the request.
inline constexpr std::string_view kUnknownRequestId = "unknown";

// The object with "version" 2 and "requestId" set, replacing any that were present.
JsonObject wrap_envelope(JsonObject object, std::string_view request_id);

// {"code":..., "message":..., "requestId":..., "type":"error", "version":2}
JsonObject build_error_body(std::string_view request_id, ProtocolErrorCode code);

}  // namespace brisvale::pairing
