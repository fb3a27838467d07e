/*
 * Maps a method and path to a route and awaits that route's handler, whose reply is passed on
 * unchanged. Matching is a pure function with no I/O, so refusals for a wrong method or unknown
 * path are built without touching the body or the shared state.
 */
#include "pairing/server/router.h"

namespace brisvale::pairing {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kJsonType = "application/json";

}  // namespace

Route match_route(http::verb method, std::string_view path) {
  const bool is_pair = path == "/v1/pair";
  const bool is_control = path == "/v1/control";
  // The trailing slash is part of the prefix: "/v1/media" is not found, while "/v1/media/" matches
  // with nothing after it, which the handler must deal with.
  const bool is_previews = path.starts_with("/v1/previews/");
  const bool is_media = path.starts_with("/v1/media/");
  const bool is_play = path.starts_with("/v1/play/");
  if (method == http::verb::post && is_pair) return Route::Pair;
  if (method == http::verb::post && is_control) return Route::Control;
  if (method == http::verb::get && is_previews) return Route::Previews;
  if (method == http::verb::get && is_media) return Route::Media;
  if (method == http::verb::get && is_play) return Route::Play;
  // Reached when the path is known but its method did not match above, so these two checks must
  // stay after the five matches.
  if (is_pair || is_control) return Route::PostOnly;
  if (is_previews || is_media || is_play) return Route::GetOnly;
  return Route::NotFound;
}

HttpResponse build_not_found() { return build_http_response(404, kJsonType, "{}"); }

boost::asio::awaitable<HttpResponse> handle_request(PhoneRequest request, std::string_view path,
                                                    const ServiceShared& shared) {
  switch (match_route(request.head.method(), path)) {
    case Route::Pair: {
      // The reply goes through a local because g++ 12 destroys a coroutine's arguments twice when
      // it is awaited inside co_return.
      HttpResponse reply = co_await handle_pair(request, shared);
      co_return reply;
    }
    case Route::Control: {
      HttpResponse reply = co_await handle_control(request, shared);
      co_return reply;
    }
    case Route::Previews: {
      HttpResponse reply = co_await handle_previews(request, path, shared);
      co_return reply;
    }
    case Route::Media: {
      HttpResponse reply = co_await handle_media(request, path, shared);
      co_return reply;
    }
    case Route::Play: {
      HttpResponse reply = co_await handle_play(request, path, shared);
      co_return reply;
    }
    case Route::PostOnly: co_return build_method_not_allowed("POST");
    case Route::GetOnly: co_return build_method_not_allowed("GET");
    case Route::NotFound: co_return build_not_found();
  }
  // Covers a value outside the enumerators, so the coroutine cannot run off its end.
  co_return build_not_found();
}

}  // namespace brisvale::pairing
