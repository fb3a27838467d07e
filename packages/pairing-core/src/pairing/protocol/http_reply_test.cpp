/*
 * Tests the reply builders, the error code table and the Content-Type check through their public
 * functions. Most checks compare whole bodies or whole header lists, so an added, missing or
 * reordered header fails them as surely as a wrong value. headers_of turns a response into such a
 * list, and with extends the expected common headers by those a special reply adds. The length is
 * left out of the lists and checked on its own.
 */
#include "pairing/protocol/http_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/protocol/json_write.h"

namespace brisvale::pairing {
namespace {

namespace http = boost::beast::http;

// The headers in order, as "name: value", leaving out the length the message carries.
std::vector<std::string> headers_of(const HttpResponse& response) {
  std::vector<std::string> out;
  for (const auto& field : response) {
    const std::string name(field.name_string());
    // The length depends on the body, so keeping it would tie the expected lists to body sizes.
    if (field.name() == http::field::content_length) continue;
    out.push_back(name + ": " + std::string(field.value()));
  }
  return out;
}

// What a JSON reply with a status from 200 to 299 carries, in the order the builder sets it. Other
// replies append to this list.
const std::vector<std::string> kCommon = {"content-type: application/json", "cache-control: no-store",
                                          "x-content-type-options: nosniff"};

// `base` is a copy, so kCommon stays as it is for the other tests.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::string> more) {
  base.insert(base.end(), more);
  return base;
}

// Every builder names the length as it names its other fields, in lower case, with the body's
// size as its value.
TEST(HttpReply, LengthIsNamedInLowerCase) {
  // The 204 entry is the special case: its seven-byte text is dropped, so the expected length is
  // "0" and not "7".
  const std::vector<HttpResponse> responses = {
      build_http_response(200, "video/mp4", "abc"),
      build_http_response(204, "application/json", "dropped"),
      build_error_response("r-1", ProtocolErrorCode::Unavailable),
      build_body_error_response(BodyError::TooLarge),
      build_method_not_allowed("GET"),
      build_range_not_satisfiable(10),
      build_unauthorized_response(),
  };
  for (const HttpResponse& response : responses) {
    const auto length = response.find(http::field::content_length);
    // An assertion that ends the test, because the next lines read through the iterator.
    ASSERT_NE(length, response.end()) << response.result_int();
    EXPECT_EQ(std::string(length->name_string()), "content-length") << response.result_int();
    EXPECT_EQ(std::string(length->value()), std::to_string(response.body().size())) << response.result_int();
  }
}

// Pins the wire code, status and text of each listed code. Statuses are shared, three codes giving
// 409, so the wire code is what tells them apart. Unauthorized gives 403 here, although
// build_unauthorized_response sends the same code with 401.
TEST(ErrorReply, TableOfCodes) {
  // The phone shows these texts as they are.
  struct Case {
    ProtocolErrorCode code;
    const char* wire;
    unsigned status;
    const char* message;
  } cases[] = {
      {ProtocolErrorCode::Unauthorized, "unauthorized", 403, "Not authorized."},
      {ProtocolErrorCode::Revoked, "revoked", 401, "This device is no longer trusted."},
      {ProtocolErrorCode::InvalidMessage, "invalid_message", 400, "The message was not accepted."},
      {ProtocolErrorCode::VersionMismatch, "version_mismatch", 400, "Unsupported protocol version."},
      {ProtocolErrorCode::StaleRevision, "stale_revision", 409, "The session changed; refresh and retry."},
      {ProtocolErrorCode::Unavailable, "unavailable", 503, "This operation is not available."},
      {ProtocolErrorCode::InvalidName, "invalid_name", 400, "That folder name is not allowed."},
      {ProtocolErrorCode::AlreadyExists, "already_exists", 409, "A folder with that name already exists."},
      {ProtocolErrorCode::TooManyFolders, "too_many_folders", 409, "There are too many folders already."},
      {ProtocolErrorCode::PosterUnavailable, "poster_unavailable", 503,
       "No preview frame could be made for this video."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protocol_error_wire_code(c.code), c.wire);
    // The wire code is printed on failure to show which row it was.
    EXPECT_EQ(protocol_error_status(c.code), c.status) << c.wire;
    EXPECT_EQ(protocol_error_message(c.code), c.message) << c.wire;
  }
}

TEST(ErrorReply, ErrorResponseBodyAndHeaders) {
  HttpResponse response = build_error_response("r-1", ProtocolErrorCode::StaleRevision);
  EXPECT_EQ(response.result_int(), 409u);
  // The whole text is compared, which also fixes the compact form and the order of the keys: code,
  // message, requestId, type, version.
  EXPECT_EQ(response.body(),
            "{\"code\":\"stale_revision\",\"message\":\"The session changed; refresh and retry.\",\"requestId\":\"r-1\","
            "\"type\":\"error\",\"version\":2}");
  EXPECT_EQ(headers_of(response), with(kCommon, {"connection: close"}));
  EXPECT_EQ(response[http::field::content_length], std::to_string(response.body().size()));
}

TEST(ErrorReply, WrapEnvelopeReplacesVersionAndId) {
  // The object already holds both envelope keys with other values, 1 and "other"; the result must
  // show 2 and "r-2" once each, and leave "type" alone.
  JsonObject object;
  object.put("version", JsonValue::u64(1));
  object.put("requestId", "other");
  object.put("type", "x");
  EXPECT_EQ(*write_json(wrap_envelope(std::move(object), "r-2")), "{\"requestId\":\"r-2\",\"type\":\"x\",\"version\":2}");
}

// Checks both sides of the limit: a text of exactly 262144 bytes passes unchanged, and one byte
// more turns the whole reply into the 503 error.
TEST(HttpReply, JsonSizeCap) {
  // {"a":"..."} is 8 bytes around the text.
  auto reply_of_size = [](size_t size) {
    JsonObject object;
    // For size 262144 this makes 262136 letters, and the 8 bytes around them bring the text to the
    // limit. A size under 8 would wrap around.
    object.put("a", std::string(size - 8, 'x'));
    return build_json_response(200, JsonValue(std::move(object)));
  };
  HttpResponse exact = reply_of_size(262144);
  EXPECT_EQ(exact.result_int(), 200u);
  EXPECT_EQ(exact.body().size(), 262144u);
  EXPECT_EQ(headers_of(exact), kCommon);

  HttpResponse over = reply_of_size(262145);
  EXPECT_EQ(over.result_int(), 503u);
  EXPECT_EQ(over.body(),
            "{\"code\":\"unavailable\",\"message\":\"This operation is not available.\",\"requestId\":\"unknown\","
            "\"type\":\"error\",\"version\":2}");

  // The byte 0xFF occurs nowhere in valid UTF-8, so this string cannot be written as JSON. It
  // takes the same 503 path as a text that is too long.
  HttpResponse unwritable = build_json_response(200, JsonValue("\xFF"));
  EXPECT_EQ(unwritable.result_int(), 503u);
}

TEST(HttpReply, ConnectionCloseOutsideTwoHundreds) {
  // 200 and 299 are the two ends of the range that keeps the connection open. The exact list
  // proves that no "connection" header is present.
  for (unsigned status : {200u, 206u, 299u}) {
    EXPECT_EQ(headers_of(build_http_response(status, "video/mp4", "x")),
              (std::vector<std::string>{"content-type: video/mp4", "cache-control: no-store",
                                        "x-content-type-options: nosniff"}))
        << status;
  }
  // 199 and 300 lie just outside the range. 101 also loses its body, yet still gets the header.
  for (unsigned status : {101u, 199u, 300u, 404u, 409u, 416u, 503u}) {
    EXPECT_EQ(build_http_response(status, "application/json", "{}")["connection"], "close") << status;
  }
}

// Beast throws when asked to frame a body for 204 or 304; these statuses never carry one.
TEST(HttpReply, StatusesWithoutABodyDropIt) {
  for (unsigned status : {101u, 204u, 304u}) {
    HttpResponse response = build_http_response(status, "application/json", "{}");
    EXPECT_TRUE(response.body().empty()) << status;
  }
  // The counterpart: the same text is kept when the status allows a body.
  EXPECT_EQ(build_http_response(200, "application/json", "{}").body(), "{}");
}

TEST(HttpReply, SpecialResponses) {
  HttpResponse unauthorized = build_unauthorized_response();
  EXPECT_EQ(unauthorized.result_int(), 401u);
  // The order matters in this comparison: the added header comes after "connection: close", which
  // the common builder has already set.
  EXPECT_EQ(headers_of(unauthorized), with(kCommon, {"connection: close", "www-authenticate: Bearer"}));
  EXPECT_NE(unauthorized.body().find("\"code\":\"unauthorized\""), std::string::npos);
  EXPECT_NE(unauthorized.body().find("\"requestId\":\"unknown\""), std::string::npos);

  HttpResponse revoked = build_error_response("r", ProtocolErrorCode::Revoked);
  EXPECT_EQ(revoked.result_int(), 401u);
  EXPECT_NE(revoked.body().find("\"code\":\"revoked\""), std::string::npos);
  // Revoked is also answered 401, but through the general error builder, which adds no challenge
  // header.
  EXPECT_EQ(revoked.count("www-authenticate"), 0u);

  HttpResponse too_large = build_body_error_response(BodyError::TooLarge);
  EXPECT_EQ(too_large.result_int(), 413u);
  EXPECT_EQ(too_large.body(),
            "{\"code\":\"invalid_message\",\"message\":\"The message was not accepted.\",\"requestId\":\"unknown\","
            "\"type\":\"error\",\"version\":2}");
  EXPECT_EQ(build_body_error_response(BodyError::BadRequest).result_int(), 400u);

  HttpResponse method = build_method_not_allowed("POST");
  EXPECT_EQ(method.result_int(), 405u);
  EXPECT_EQ(method.body(), "{}");
  EXPECT_EQ(headers_of(method), with(kCommon, {"connection: close", "allow: POST"}));

  HttpResponse range = build_range_not_satisfiable(1234);
  EXPECT_EQ(range.result_int(), 416u);
  EXPECT_EQ(range.body(), "{}");
  EXPECT_EQ(headers_of(range), with(kCommon, {"connection: close", "content-range: bytes */1234"}));
  // Without a known size the "content-range" header is left out altogether, not sent with an empty
  // value.
  EXPECT_EQ(headers_of(build_range_not_satisfiable(std::nullopt)), with(kCommon, {"connection: close"}));
}

// The rows cover letter case, outer white space, parameters, longer names that merely begin with
// application/json, an empty value and no header at all. The two rows with two headers differ only
// in order and show that the first one decides.
TEST(HttpReply, JsonContentType) {
  struct Case {
    std::vector<std::string> values;  // Content-Type headers in order
    bool ok;
  } cases[] = {
      {{"application/json"}, true},
      {{"Application/JSON"}, true},
      {{" \tapplication/json\t "}, true},
      {{"application/json; charset=utf-8"}, true},
      {{"application/json;"}, true},
      {{"application/json", "text/plain"}, true},
      {{"text/plain", "application/json"}, false},
      {{"application/jsonp"}, false},
      {{"text/json"}, false},
      {{"application/json-patch+json"}, false},
      {{""}, false},
      {{}, false},
      {{"application/json; charset=\xC3\xA9"}, false},
  };
  for (const auto& c : cases) {
    http::fields headers;
    // insert keeps earlier fields of the same name, where set would replace them and leave one
    // header in the two-header rows.
    for (const std::string& v : c.values) headers.insert(http::field::content_type, v);
    // The label tests for an empty list first, since the row without headers has no values[0].
    EXPECT_EQ(is_json_content_type(headers), c.ok) << (c.values.empty() ? "(none)" : c.values[0]);
  }
}

}  // namespace
}  // namespace brisvale::pairing
