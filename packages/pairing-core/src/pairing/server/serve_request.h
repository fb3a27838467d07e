// serve_request: the connection layer's checks of one request before the router, in order: an
// Origin header (403), a request permit taken without waiting (503), a query in the target
// (400); then the router under the request time-out (503 when it runs out). Every refusal here
// has the request id "unknown". The request permit is held until the response is handed back.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "pairing/exec/service_shared.h"
#include "pairing/protocol/http_reply.h"
#include "pairing/server/phone_request.h"

namespace brisvale::pairing {

// Must be awaited on a strand.
boost::asio::awaitable<HttpResponse> serve_request(const ServiceShared& shared, PhoneRequest request);

}  // namespace brisvale::pairing
