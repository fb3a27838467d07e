#include "pairing/server/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>

#include "pairing/server/serve_request.h"

namespace brisvale::pairing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using Parser = http::request_parser<http::string_body>;

constexpr auto kTuple = asio::as_tuple(use_awaitable);
// The read buffer, and the largest request head.
constexpr size_t kBufferLimit = 16384;
// How long the peer's close notification is awaited after ours, at the end of a connection that
// a reply closed; a peer that never sends one must not hold its connection much longer.
constexpr std::chrono::milliseconds kTlsCloseLimit{200};
// The pause after a failed accept.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

// A timer that ends a wait early when the service shuts down. Its owner waits on it with
// wait_until_stopped; the watch's callback moves its expiry to the past on the owner's executor.
struct StopTimer {
  explicit StopTimer(const asio::any_io_executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  bool shut_down = false;
};

ShutdownWatch::Subscription watch_for_stop(const ShutdownWatch& watch, const std::shared_ptr<StopTimer>& stop) {
  return watch.subscribe([stop] {
    asio::post(stop->timer.get_executor(), [stop] {
      stop->shut_down = true;
      stop->timer.expires_at(asio::steady_timer::time_point::min());
    });
  });
}

// Completes when the stop timer expires (its deadline, or the shutdown). A deadline that was
// moved while waiting is waited for again.
awaitable<void> wait_until_stopped(std::shared_ptr<StopTimer> stop) {
  for (;;) {
    if (stop->shut_down) co_return;
    auto [ec] = co_await stop->timer.async_wait(kTuple);
    if (!ec || stop->shut_down) co_return;
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(ec);
  }
}

awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

// The body of the request whose head was just read, from the connection's stream.
class StreamBodySource final : public RequestBodySource {
 public:
  StreamBodySource(TlsStream& stream, beast::flat_buffer& buffer, Parser& parser)
      : stream_(stream), buffer_(buffer), parser_(parser) {}

  awaitable<std::expected<std::string, BodyError>> read(size_t limit) override {
    if (read_) co_return std::unexpected(BodyError::BadRequest);
    read_ = true;
    if (!parser_.is_done() && asks_to_continue()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), kTuple);
      if (ec) co_return std::unexpected(BodyError::BadRequest);
    }
    parser_.body_limit(limit);
    auto [ec, n] = co_await http::async_read(stream_, buffer_, parser_, kTuple);
    if (ec == http::error::body_limit) co_return std::unexpected(BodyError::TooLarge);
    if (ec) co_return std::unexpected(BodyError::BadRequest);
    co_return std::move(parser_.get().body());
  }

 private:
  bool asks_to_continue() const {
    const auto& head = parser_.get();
    if (head.version() != 11) return false;
    const auto it = head.find(http::field::expect);
    return it != head.end() && beast::iequals(it->value(), "100-continue");
  }

  TlsStream& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  bool read_ = false;
};

// Sends the chunks of a streamed answer as they come; true once every byte the head announced
// went out, false when the stream or the connection failed first.
awaitable<bool> send_stream(TlsStream& stream, MediaStreamBody& body) {
  std::vector<uint8_t> chunk;
  for (;;) {
    const MediaStreamBody::Next next = co_await body.next(chunk);
    if (next == MediaStreamBody::Next::Complete) co_return true;
    if (next == MediaStreamBody::Next::Failed) co_return false;
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(chunk), kTuple);
    if (ec) co_return false;
  }
}

awaitable<bool> write_head(TlsStream& stream, HttpResponse& response) {
  http::response_serializer<http::string_body> serializer(response);
  auto [ec, n] = co_await http::async_write_header(stream, serializer, kTuple);
  co_return !ec;
}

bool is_success(const HttpResponse& response) {
  const unsigned status = response.result_int();
  return status >= 200 && status <= 299;
}

// Requests one after another on the TLS stream, until the peer closes, a head times out or is
// unreadable, or a reply ends the connection. Never throws except when cancelled.
awaitable<void> serve_http(TlsStream& stream, const ServiceShared& shared) {
  beast::flat_buffer buffer(kBufferLimit);
  asio::steady_timer head_deadline(stream.get_executor());
  for (;;) {
    Parser parser;
    parser.header_limit(kBufferLimit);
    // The route sets the body limit; an announced length must not end the head first.
    parser.body_limit(boost::none);
    head_deadline.expires_after(shared.config.header_read_timeout);
    auto head = co_await (http::async_read_header(stream, buffer, parser, kTuple) ||
                          head_deadline.async_wait(use_awaitable));
    if (head.index() != 0) co_return;
    if (std::get<0>(std::get<0>(head))) co_return;
    const auto& request = parser.get();
    if (request.version() != 10 && request.version() != 11) co_return;

    StreamBodySource body(stream, buffer, parser);
    std::optional<MediaStreamBody> streamed;
    std::shared_ptr<const std::vector<uint8_t>> shared_body;
    HttpResponse response = co_await serve_request(shared, PhoneRequest{request, body, &streamed, &shared_body});
    // A HEAD reply is its head alone, with the length the body would have had.
    const bool head_only = request.method() == http::verb::head;
    // A stream whose head did not become the answer (the request timed out) is dropped: its
    // job sees the reader gone.
    if (head_only || response.result() != http::status::partial_content) streamed.reset();
    if (head_only || response.result() != http::status::ok) shared_body.reset();
    // A reply that left its body unread ends the connection: the rest of the body would be
    // taken for the next request.
    const bool keep_alive = is_success(response) && request.keep_alive() && parser.is_done();
    if (!keep_alive && response.find(http::field::connection) == response.end()) {
      response.set("connection", "close");
    } else if (keep_alive && request.version() == 10) {
      response.set("connection", "keep-alive");
    }

    if (head_only) {
      if (!co_await write_head(stream, response)) co_return;
    } else if (shared_body) {
      if (!co_await write_head(stream, response)) co_return;
      auto [body_error, body_written] = co_await asio::async_write(stream, asio::buffer(*shared_body), kTuple);
      shared_body.reset();
      if (body_error) co_return;
    } else if (streamed) {
      if (!co_await write_head(stream, response)) co_return;
      const bool whole = co_await send_stream(stream, *streamed);
      streamed.reset();
      // A stream that ended short is cut without a TLS end, so the client cannot take the bytes
      // it has for the whole answer.
      if (!whole) co_return;
    } else {
      auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
      if (write_error) co_return;
    }
    if (!keep_alive) {
      asio::steady_timer close_deadline(stream.get_executor(), kTlsCloseLimit);
      co_await (stream.async_shutdown(kTuple) || close_deadline.async_wait(use_awaitable));
      boost::system::error_code ignored;
      stream.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
                                 std::shared_ptr<const ServiceShared> shared, ShutdownWatch shutdown) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  TlsStream stream(std::move(socket), *tls);
  auto stop = std::make_shared<StopTimer>(stream.get_executor());
  const ShutdownWatch::Subscription subscription = watch_for_stop(shutdown, stop);

  asio::steady_timer handshake_deadline(stream.get_executor(), shared->config.tls_handshake_timeout);
  auto handshake = co_await (stream.async_handshake(asio::ssl::stream_base::server, kTuple) ||
                             handshake_deadline.async_wait(use_awaitable) || wait_until_stopped(stop));
  if (handshake.index() != 0 || std::get<0>(std::get<0>(handshake))) co_return;

  if (!stop->shut_down) stop->timer.expires_after(shared->config.connection_lifetime);
  co_await (serve_http(stream, *shared) || wait_until_stopped(stop));
  // The lifetime's end, the shutdown and every error end here alike: the socket is closed and
  // nothing more is sent.
}

awaitable<void> connection_task(tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
                                std::shared_ptr<const ServiceShared> shared, ShutdownWatch shutdown, Permit permit) {
  try {
    co_await serve_connection(std::move(socket), std::move(tls), std::move(shared), std::move(shutdown));
  } catch (...) {
    // Every way a connection ends is silent.
  }
  permit.release();
}

// The connections of the accept loop that have not ended yet; touched only on the loop's strand.
struct LiveConnections {
  explicit LiveConnections(const asio::any_io_executor& executor)
      : drained(executor, asio::steady_timer::time_point::max()) {}
  size_t count = 0;
  asio::steady_timer drained;
};

// Starts the connection's task, or closes the socket at once when every connection permit is taken.
void admit_connection(tcp::socket socket, PermitPool& connection_permits, const std::shared_ptr<LiveConnections>& live,
                      const std::shared_ptr<asio::ssl::context>& tls, const std::shared_ptr<const ServiceShared>& shared,
                      const ShutdownWatch& shutdown) {
  std::optional<Permit> permit = connection_permits.try_acquire();
  if (!permit) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  const auto connection_executor = socket.get_executor();
  asio::co_spawn(connection_executor, connection_task(std::move(socket), tls, shared, shutdown, std::move(*permit)),
                 [live](std::exception_ptr) {
                   asio::post(live->drained.get_executor(), [live] {
                     if (--live->count == 0) live->drained.cancel();
                   });
                 });
  // Counted only once the task exists; its end is counted on this strand, so never before this.
  ++live->count;
}

}  // namespace

awaitable<void> serve_pairing(tcp::acceptor listener, std::vector<asio::any_io_executor> connection_contexts,
                              std::shared_ptr<asio::ssl::context> tls, std::shared_ptr<const ServiceShared> shared,
                              ShutdownWatch shutdown) {
  const auto executor = co_await asio::this_coro::executor;
  if (connection_contexts.empty()) connection_contexts.push_back(listener.get_executor());
  size_t next_context = 0;
  PermitPool connection_permits(shared->config.max_connections);
  auto live = std::make_shared<LiveConnections>(executor);
  auto stop = std::make_shared<StopTimer>(executor);
  const ShutdownWatch::Subscription subscription = watch_for_stop(shutdown, stop);

  while (!stop->shut_down) {
    // Neither a failed accept nor anything thrown while admitting a connection ends the loop
    // (the service would still look running): both pause, then accepting goes on.
    bool failed = false;
    try {
      const asio::any_io_executor& context = connection_contexts[next_context];
      next_context = (next_context + 1) % connection_contexts.size();
      auto event = co_await (wait_until_stopped(stop) || listener.async_accept(asio::make_strand(context), kTuple));
      if (event.index() == 0) break;
      auto& [error, socket] = std::get<1>(event);
      if (error) {
        failed = true;
      } else {
        admit_connection(std::move(socket), connection_permits, live, tls, shared, shutdown);
      }
    } catch (...) {
      failed = true;
    }
    if (failed) {
      try {
        co_await sleep_for(kAcceptRetryPause);
      } catch (...) {
      }
    }
  }

  boost::system::error_code ignored;
  listener.close(ignored);
  // Every connection watches the same signal and ends by itself; wait until all have.
  while (live->count > 0) {
    co_await live->drained.async_wait(kTuple);
  }
}

}  // namespace brisvale::pairing
