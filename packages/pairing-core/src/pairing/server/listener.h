// serve_pairing: the HTTPS server of one running pairing service, from the listening socket to
// the hand-over of each request to the router.
//
// At most `max_connections` connections exist at once; one more is closed right after accept,
// before any TLS byte. Each connection completes its TLS handshake within
// `tls_handshake_timeout`, then serves HTTP/1.1 (and 1.0) requests one after another, each head
// within `header_read_timeout`, for at most `connection_lifetime`. A request with an Origin
// header is 403, one beyond `max_concurrent_requests` is 503, one with a query is 400, and the
// router is given `request_timeout` before the answer is 503. A head over 16,384 bytes, a
// malformed head, any HTTP version but 1.0 and 1.1 (the HTTP/2 preface among them) end the
// connection without a reply. The reply to a HEAD request is its head alone; a preview's cached
// bytes are sent from the cache's own buffer. After a reply that carries "connection: close" the
// TLS stream is closed with a close notification (the peer's is awaited at most 200 ms); at the
// lifetime's end, at shutdown or after an error the socket is simply closed. The server writes
// no log. Nothing that goes wrong while accepting ends the accept loop; it pauses and goes on.
//
// Accepted connections go to the given contexts in turn, each onto a strand of its own; with
// none given they stay on the listener's context.
//
// The loop returns once the shutdown watch fired and every connection it started has ended.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <vector>

#include "pairing/exec/service_shared.h"
#include "pairing/server/shutdown_watch.h"

namespace boost::asio::ssl {
class context;
}

namespace brisvale::pairing {

// Must be spawned on a strand of the context that runs the connections.
boost::asio::awaitable<void> serve_pairing(boost::asio::ip::tcp::acceptor listener,
                                           std::vector<boost::asio::any_io_executor> connection_contexts,
                                           std::shared_ptr<boost::asio::ssl::context> tls,
                                           std::shared_ptr<const ServiceShared> shared, ShutdownWatch shutdown);

}  // namespace brisvale::pairing
