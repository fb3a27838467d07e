/*
 * Builds HTTP replies in layers: build_http_response settles status, body, common headers and
 * length, build_json_response writes a JSON value to text and hands it down, and the other
 * builders pick a status and a body for one of these two. Builders with a header of their own set
 * it on the finished response, so it follows the common ones. is_json_content_type goes the other
 * way and judges a Content-Type header it is given.
 */
#include "pairing/protocol/http_reply.h"

#include <boost/beast/http/field.hpp>

#include "pairing/protocol/json_write.h"

namespace brisvale::pairing {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kJsonType = "application/json";

bool is_ascii_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

HttpResponse build_http_response(unsigned status, std::string_view content_type, std::string body) {
  // 11 is Beast's number for HTTP/1.1.
  HttpResponse response{static_cast<http::status>(status), 11};
  // Beast refuses to frame a body for these statuses (it throws); HTTP forbids one.
  const bool carries_body = status >= 200 && status != 204 && status != 304;
  if (carries_body) response.body() = std::move(body);
  response.set("content-type", content_type);
  response.set("cache-control", "no-store");
  response.set("x-content-type-options", "nosniff");
  if (status < 200 || status > 299) response.set("connection", "close");
  // Read from the stored body, because `body` may have been moved from; a dropped body gives "0".
  set_content_length(response, response.body().size());
  return response;
}

HttpResponse build_json_response(unsigned status, const JsonValue& value) {
  auto text = write_json(value);
  if (!text || text->size() > kMaxJsonReplyBytes) {
    const ProtocolErrorCode unavailable = ProtocolErrorCode::Unavailable;
    // Goes straight to build_http_response, so a failed reply cannot lead back into this function.
    return build_http_response(protocol_error_status(unavailable), kJsonType,
                               *write_json(build_error_body(kUnknownRequestId, unavailable)));
  }
  return build_http_response(status, kJsonType, std::move(*text));
}

HttpResponse build_error_response(std::string_view request_id, ProtocolErrorCode code) {
  return build_json_response(protocol_error_status(code), build_error_body(request_id, code));
}

HttpResponse build_body_error_response(BodyError error) {
  const unsigned status = error == BodyError::TooLarge ? 413 : 400;
  return build_json_response(status, build_error_body(kUnknownRequestId, ProtocolErrorCode::InvalidMessage));
}

HttpResponse build_method_not_allowed(std::string_view allowed) {
  HttpResponse response = build_http_response(405, kJsonType, "{}");
  response.set("allow", allowed);
  return response;
}

HttpResponse build_range_not_satisfiable(std::optional<uint64_t> media_size) {
  HttpResponse response = build_http_response(416, kJsonType, "{}");
  if (media_size) response.set("content-range", "bytes */" + std::to_string(*media_size));
  return response;
}

HttpResponse build_unauthorized_response() {
  // The status is given here because the code's own status, which build_error_response would use,
  // is 403.
  HttpResponse response = build_json_response(401, build_error_body(kUnknownRequestId, ProtocolErrorCode::Unauthorized));
  response.set("www-authenticate", "Bearer");
  return response;
}

void set_content_length(HttpResponse& response, uint64_t length) {
  response.set("content-length", std::to_string(length));
}

bool is_json_content_type(const http::fields& headers) {
  const auto it = headers.find(http::field::content_type);
  if (it == headers.end()) return false;
  const std::string_view value(it->value().data(), it->value().size());
  // Covers the whole value, parameters included, so a non-ASCII charset refuses a header whose
  // media type is right.
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 32 || byte > 126)) return false;
  }
  // Without a ";" find gives npos and substr keeps the whole value; "application/json ; a=b" is
  // cut to "application/json " and then trimmed.
  const std::string_view media_type = trim_ascii_space(value.substr(0, value.find(';')));
  return equals_ignoring_ascii_case(media_type, kJsonType);
}

}  // namespace brisvale::pairing
