// handle_request: one phone request that the connection layer let through (no Origin header, a
// request permit held, no query) becomes exactly one reply.
//
// Routes are chosen by method and exact path bytes: POST /v1/pair, POST /v1/control, GET below
// /v1/previews/, /v1/media/ and /v1/play/; another method on a known path is 405, anything else
// the 404 reply with the body "{}". Blocking work runs as jobs on the service's blocking pool
// and is never queued. The call may be abandoned at any wait; a job already started then runs to
// its end and only its result is dropped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "pairing/exec/service_shared.h"
#include "pairing/protocol/http_reply.h"
#include "pairing/server/phone_request.h"

namespace brisvale::pairing {

inline constexpr size_t kMaxPairBodyBytes = 4096;

enum class Route : uint8_t { Pair, Control, Previews, Media, Play, PostOnly, GetOnly, NotFound };

// The route of a method and path, by the route table's order.
Route match_route(boost::beast::http::verb method, std::string_view path);

// The 404 reply of every unknown path and of every media, preview or playback refusal.
HttpResponse build_not_found();

// Must be awaited on a strand; everything passed in outlives the call.
boost::asio::awaitable<HttpResponse> handle_request(PhoneRequest request, std::string_view path,
                                                    const ServiceShared& shared);

// The two POST routes, after dispatch.
boost::asio::awaitable<HttpResponse> handle_pair(PhoneRequest request, const ServiceShared& shared);
boost::asio::awaitable<HttpResponse> handle_control(PhoneRequest request, const ServiceShared& shared);

// The three GET routes, after dispatch; `path` begins with the route's prefix. A streamed media
// answer is its 206 head, with the body left in the request's stream slot.
boost::asio::awaitable<HttpResponse> handle_previews(PhoneRequest request, std::string_view path,
                                                     const ServiceShared& shared);
boost::asio::awaitable<HttpResponse> handle_media(PhoneRequest request, std::string_view path,
                                                  const ServiceShared& shared);
boost::asio::awaitable<HttpResponse> handle_play(PhoneRequest request, std::string_view path,
                                                 const ServiceShared& shared);

}  // namespace brisvale::pairing
