// PhoneRequest: one request as the router sees it: its head, and its body still to be read.
//
// The connection layer reads the head; the body is read only when a route asks for it, under
// that route's limit, so a refused request never has its body read.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pairing/exec/media_channel.h"
#include "pairing/protocol/error_reply.h"

namespace brisvale::pairing {

using RequestHead = boost::beast::http::request_header<>;

// The source of a request's body bytes.
class RequestBodySource {
 public:
  virtual ~RequestBodySource() = default;
  // The whole body, at most `limit` bytes; TooLarge as soon as more arrive, BadRequest when the
  // stream breaks.
  virtual boost::asio::awaitable<std::expected<std::string, BodyError>> read(size_t limit) = 0;
};

struct PhoneRequest {
  const RequestHead& head;
  RequestBodySource& body;
  // Where a route leaves the body of a streamed answer, whose head it returns; the connection
  // sends the body after the head. Null where nothing can be streamed.
  std::optional<MediaStreamBody>* streamed = nullptr;
  // Where a route leaves bytes it shares with a cache instead of copying them into the body of
  // the head it returns (whose length already counts them). Null where the body must be copied.
  std::shared_ptr<const std::vector<uint8_t>>* shared_body = nullptr;
};

// The body of a POST under `limit`: BadRequest before anything is read unless the content type
// is JSON; TooLarge before anything is read when Content-Length announces more than the limit.
boost::asio::awaitable<std::expected<std::string, BodyError>> read_request_body(PhoneRequest request, size_t limit);

}  // namespace brisvale::pairing
