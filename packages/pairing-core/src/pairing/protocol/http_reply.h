// The HTTP responses of the pairing service, as Boost.Beast messages.
//
// Every response built here carries, in this order, "content-type", "cache-control: no-store",
// "x-content-type-options: nosniff" and, when the status lies outside 200 to 299,
// "connection: close", so that a connection ends after every refused or failed request. The
// special builders add one header after these; every response carries "content-length". Headers
// are set by their lower-case names, the length too; other headers (such as the date) are the
// server's choice.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/protocol/error_reply.h"
#include "pairing/protocol/json_value.h"

namespace brisvale::pairing {

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The largest JSON reply body sent; a larger reply becomes the 503 "unavailable" error.
inline constexpr size_t kMaxJsonReplyBytes = 262144;

// A response with the common headers. `content_type` is a fixed, visible-ASCII text. A status
// that never carries a body (1xx, 204, 304) is sent without one: `body` is then dropped.
HttpResponse build_http_response(unsigned status, std::string_view content_type, std::string body);

// The compact JSON text of `value` as "application/json". A value that cannot be written, or
// whose text is longer than kMaxJsonReplyBytes, is answered 503 with the "unavailable" error
// body of request id "unknown" instead.
HttpResponse build_json_response(unsigned status, const JsonValue& value);

// The error body of `code` with the code's status.
HttpResponse build_error_response(std::string_view request_id, ProtocolErrorCode code);

// The "invalid_message" error body of request id "unknown": 413 for TooLarge, 400 for BadRequest.
HttpResponse build_body_error_response(BodyError error);

// 405 with body "{}" and "allow" set to `allowed` ("GET" or "POST").
HttpResponse build_method_not_allowed(std::string_view allowed);

// 416 with body "{}" and, when the size is known, "content-range: bytes */<size>".
HttpResponse build_range_not_satisfiable(std::optional<uint64_t> media_size);

// 401 with the "unauthorized" error body of request id "unknown" and "www-authenticate: Bearer".
HttpResponse build_unauthorized_response();

// Sets "content-length" under its lower-case name (Beast's own setter writes it in title case).
void set_content_length(HttpResponse& response, uint64_t length);

// True when the first Content-Type header, visible ASCII and tabs only, names application/json
// in any letter case, with optional white space and parameters after a ";".
bool is_json_content_type(const boost::beast::http::fields& headers);

}  // namespace brisvale::pairing
