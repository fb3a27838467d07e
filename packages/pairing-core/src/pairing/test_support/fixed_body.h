// Test support: a request body that is already in memory, for driving the route handler
// without a socket. Header only.
#pragma once

#include <string>

#include "pairing/server/phone_request.h"

namespace brisvale::pairing::test_support {

class FixedBody final : public RequestBodySource {
 public:
  explicit FixedBody(std::string body) : body_(std::move(body)) {}
  boost::asio::awaitable<std::expected<std::string, BodyError>> read(size_t limit) override {
    ++reads;
    if (body_.size() > limit) co_return std::unexpected(BodyError::TooLarge);
    co_return body_;
  }
  int reads = 0;

 private:
  std::string body_;
};

}  // namespace brisvale::pairing::test_support
