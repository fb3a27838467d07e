#include "pairing/server/phone_request.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pairing/protocol/http_reply.h"

namespace brisvale::pairing {

namespace {

// A Content-Length of visible ASCII that reads as an unsigned 64-bit decimal number with an
// optional leading "+"; none for anything else.
std::optional<uint64_t> announced_length(const RequestHead& head) {
  const auto it = head.find(boost::beast::http::field::content_length);
  if (it == head.end()) return std::nullopt;
  std::string_view text(it->value().data(), it->value().size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return std::nullopt;
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, BodyError>> read_request_body(PhoneRequest request, size_t limit) {
  if (!is_json_content_type(request.head)) co_return std::unexpected(BodyError::BadRequest);
  if (auto length = announced_length(request.head); length && *length > limit) {
    co_return std::unexpected(BodyError::TooLarge);
  }
  {
    // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
    // inside co_return twice.
    auto reply = co_await request.body.read(limit);
    co_return reply;
  }
}

}  // namespace brisvale::pairing
