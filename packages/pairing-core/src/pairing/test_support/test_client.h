// Test support: a TLS client on loopback whose every step is bounded in time, and counts of the
// descriptors and threads of this process. Header only; never part of the library.
#pragma once

#include <dirent.h>

#include <array>
#include <functional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/test_support/live_threads.h"

namespace brisvale::pairing::test_support {

inline size_t count_dir_entries(const char* path) {
  size_t count = 0;
  if (DIR* dir = opendir(path)) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

inline size_t open_descriptor_count() { return count_dir_entries("/proc/self/fd"); }
inline size_t thread_count() { return platform::test_support::live_thread_count(); }

// Waits up to `limit` for `condition`, checking every 10 ms.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A loopback port that was free a moment ago, for a server of another program (nginx).
inline uint16_t free_loopback_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

using TestResponse = boost::beast::http::response<boost::beast::http::string_body>;

class TestClient {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  TestClient(std::shared_ptr<boost::asio::ssl::context> tls, uint16_t port) : tls_(std::move(tls)), port_(port) {
    stream_ = std::make_unique<Stream>(io_, *tls_);
    SSL_set_tlsext_host_name(stream_->native_handle(), "localhost");
    SSL_set_alpn_protos(stream_->native_handle(), reinterpret_cast<const unsigned char*>("\x08http/1.1"), 9);
  }

  boost::system::error_code connect() {
    boost::system::error_code result = boost::asio::error::timed_out;
    socket().async_connect({boost::asio::ip::make_address("127.0.0.1"), port_},
                           [&](boost::system::error_code ec) { result = ec; });
    run(std::chrono::seconds(5));
    return result;
  }

  boost::system::error_code handshake(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    boost::system::error_code result = boost::asio::error::timed_out;
    stream_->async_handshake(Stream::client, [&](boost::system::error_code ec) { result = ec; });
    run(limit);
    return result;
  }

  bool open() { return !connect() && !handshake(); }

  // Raw bytes on the TCP socket, before or instead of TLS.
  boost::system::error_code send_plain(std::string_view bytes) {
    boost::system::error_code result = boost::asio::error::timed_out;
    boost::asio::async_write(socket(), boost::asio::buffer(bytes),
                             [&](boost::system::error_code ec, size_t) { result = ec; });
    run(std::chrono::seconds(5));
    return result;
  }

  boost::system::error_code send(std::string_view bytes) {
    boost::system::error_code result = boost::asio::error::timed_out;
    boost::asio::async_write(*stream_, boost::asio::buffer(bytes),
                             [&](boost::system::error_code ec, size_t) { result = ec; });
    run(std::chrono::seconds(5));
    return result;
  }

  // The next response; `to_head` when it answers a HEAD request, whose response has no body.
  std::optional<TestResponse> read_response(std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                                            bool to_head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.skip(to_head);
    bool ok = false;
    boost::beast::http::async_read(*stream_, buffer_, parser,
                                   [&](boost::system::error_code ec, size_t) { ok = !ec; });
    run(limit);
    if (!ok) return std::nullopt;
    return parser.release();
  }

  std::optional<TestResponse> request(std::string_view bytes) {
    if (send(bytes)) return std::nullopt;
    return read_response(std::chrono::milliseconds(10000), bytes.starts_with("HEAD "));
  }

  // How the connection ended, waiting at most `limit`: the bytes that still came (decrypted when
  // `tls`) and whether it did end.
  struct Ending {
    bool ended = false;
    size_t bytes = 0;
    std::string received;  // the bytes themselves
    std::chrono::milliseconds after{0};
  };
  Ending wait_for_end(bool tls, std::chrono::milliseconds limit) {
    Ending ending;
    const auto start = std::chrono::steady_clock::now();
    std::array<char, 4096> chunk;
    std::function<void(boost::system::error_code, size_t)> on_read;
    on_read = [&](boost::system::error_code ec, size_t n) {
      ending.bytes += n;
      ending.received.append(chunk.data(), n);
      if (ec) {
        ending.ended = true;
        ending.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return;
      }
      if (tls) {
        stream_->async_read_some(boost::asio::buffer(chunk), on_read);
      } else {
        socket().async_read_some(boost::asio::buffer(chunk), on_read);
      }
    };
    on_read({}, 0);
    run(limit);
    return ending;
  }

  boost::asio::ip::tcp::socket& socket() { return stream_->next_layer(); }
  Stream& stream() { return *stream_; }

 private:
  // Runs what was started for at most `limit`; what is still pending then is cancelled.
  void run(std::chrono::steady_clock::duration limit) {
    io_.restart();
    io_.run_for(limit);
    if (!io_.stopped()) {
      boost::system::error_code ignored;
      socket().cancel(ignored);
      io_.restart();
      io_.run();
    }
  }

  boost::asio::io_context io_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  uint16_t port_;
  std::unique_ptr<Stream> stream_;
  boost::beast::flat_buffer buffer_;
};

// A request with the headers the service needs.
inline std::string http_request(std::string_view method, std::string_view target, std::string_view extra_headers = "",
                                std::string_view body = "") {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: localhost\r\n";
  text += extra_headers;
  if (!body.empty() || method == "POST") text += "content-length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

}  // namespace brisvale::pairing::test_support
