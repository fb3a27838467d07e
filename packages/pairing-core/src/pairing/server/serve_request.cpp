/*
 * Wraps the router in the checks that need no route. Each early return answers without reading the
 * body, and the permit and path live in this coroutine's frame for as long as the routed call uses
 * them.
 */
#include "pairing/server/serve_request.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "pairing/server/router.h"

namespace brisvale::pairing {

namespace {

HttpResponse refusal(unsigned status, ProtocolErrorCode code) {
  return build_json_response(status, build_error_body(kUnknownRequestId, code));
}

}  // namespace

boost::asio::awaitable<HttpResponse> serve_request(const ServiceShared& shared, PhoneRequest request) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (request.head.find(boost::beast::http::field::origin) != request.head.end()) {
    co_return refusal(403, ProtocolErrorCode::Unauthorized);
  }
  // Destroyed with the frame, so every return below gives the permit back.
  std::optional<Permit> permit = shared.requests.try_acquire();
  if (!permit) co_return refusal(503, ProtocolErrorCode::Unavailable);

  const std::string_view target(request.head.target().data(), request.head.target().size());
  const size_t query = target.find('?');
  // A copy that outlives the call, because the handler takes the path as a view.
  const std::string path(target.substr(0, query));
  if (query != std::string_view::npos) co_return refusal(400, ProtocolErrorCode::InvalidMessage);

  boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, shared.config.request_timeout);
  // Whichever finishes first cancels the other; index 1 means the timer won and the routed reply
  // is dropped.
  auto routed = co_await (handle_request(request, path, shared) || deadline.async_wait(boost::asio::use_awaitable));
  if (routed.index() == 1) co_return refusal(503, ProtocolErrorCode::Unavailable);
  co_return std::move(std::get<0>(routed));
}

}  // namespace brisvale::pairing
