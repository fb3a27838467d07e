/*
 * Serves the page, its assets and the app's commands over loopback HTTP, with extra routes through
 * which a test scripts and inspects the shell. One thread accepts connections, and each connection
 * gets its own thread, which reads requests in turn, passes them to handle and writes the answers.
 * Commands do not run on that thread: invoke posts them to the shell's main queue and blocks for
 * the reply, so run_main_loop must be running. The test routes call the shell directly and rely on
 * its locks.
 */
#include "http_host.h"

#include <openssl/crypto.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include "app/shell/assets/asset_server.h"
#include "app/shell/dispatch/dispatcher.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::app::testhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

constexpr std::string_view kInvokePrefix = "/__brisvale/invoke/";
constexpr std::string_view kTestPrefix = "/__brisvale/test/";
constexpr std::string_view kShellScriptPath = "/__brisvale/shell.js";
// Replaces Beast's default of 1 MB for a request body. A larger body makes the read fail, which
// ends the connection.
constexpr size_t kBodyLimit = 64 * 1024 * 1024;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The launcher answer a test names.
std::optional<platform::LocationShown> launcher_answer_named(std::string_view name) {
  if (name == "handler") return platform::LocationShown::ByDefaultHandler;
  if (name == "xdg-open") return platform::LocationShown::ByXdgOpen;
  if (name == "nothing") return platform::LocationShown::NotStarted;
  return std::nullopt;
}

// The command name as the page wrote it with encodeURIComponent; a broken escape stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. In "a%2Fb" the digits 2 and 15 give 2 * 16 + 15 = 47,
    // which is '/'; a "%4" at the end is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
  // Its running time does not depend on where the texts differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Response bare(const Request& request, http::status status) {
  Response response(status, request.version());
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

Response with_body(const Request& request, http::status status, std::string_view content_type, std::string body) {
  Response response(status, request.version());
  response.set(http::field::content_type, content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("x-content-type-options", "nosniff");
  response.body() = std::move(body);
  response.keep_alive(request.keep_alive());
  // Sets Content-Length from the body, so it has to come after the body is in place.
  response.prepare_payload();
  return response;
}

std::string json_text(const std::string& text) {
  std::string out;
  pairing::append_json_string(out, text);
  return out;
}

}  // namespace

struct HttpHost::Impl {
  HostShell& shell;
  HttpHostOptions options;
  // Every socket call here is synchronous, so nothing needs to run this context.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread accept_thread;

  Impl(HostShell& s, HttpHostOptions o) : shell(s), options(std::move(o)) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Every request passes here before it is routed. The token, a single Host header and each Origin
  // header must all match; a request without an Origin passes that last check.
  bool allowed(const Request& request) const {
    auto token = request.find("x-brisvale-token");
    if (token == request.end() || !same_secret(token->value(), options.token)) return false;
    if (request.count(http::field::host) != 1 || request[http::field::host] != "127.0.0.1:" + std::to_string(port)) {
      return false;
    }
    // Beast keeps fields of the same name next to each other, so the loop visits every Origin and
    // stops at the first other field.
    for (auto origin = request.find(http::field::origin); origin != request.end() && origin->name() == http::field::origin;
         ++origin) {
      if (origin->value() != this->origin()) return false;
    }
    return true;
  }

  // Runs one command and blocks the connection's thread until its reply. It must not be called on
  // the main thread, which would then wait for work only it can run. A failed command still
  // answers 200, with the failure in the envelope.
  Response invoke(const Request& request, std::string name) {
    InvokePayload payload;
    auto type = request[http::field::content_type];
    // A prefix test, so parameters after the type are accepted. A missing content type reads as
    // empty and is treated as JSON.
    if (type.starts_with("application/octet-stream")) {
      payload = BytesPayload{std::vector<uint8_t>(request.body().begin(), request.body().end())};
    } else {
      payload = JsonPayload{request.body()};
    }
    // Shared, because the channel's callback and the work it posts both hold the promise, and
    // either may outlast the other.
    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto future = answer->get_future();
    // As in the window, the reply travels back through the main thread.
    ReplyChannel channel([this, answer](CommandReply reply) {
      // The reply is a separate piece of main-thread work. Even a command that replies during its
      // dispatch is answered only after that dispatch has returned.
      shell.post_to_main([answer, reply = std::move(reply)]() mutable { answer->set_value(std::move(reply)); });
    });
    shell.post_to_main([this, name = std::move(name), payload = std::move(payload), channel = std::move(channel)]() mutable {
      dispatch_command_entry(shell, Invocation{std::move(name), std::move(payload), std::move(channel)});
    });
    CommandReply reply = future.get();
    return with_body(request, http::status::ok, "application/json", reply_envelope(reply));
  }

  // Routes that change something need POST; the two that read accept any other method. An unknown
  // route or a wrong method gives 404.
  Response test_route(const Request& request, std::string_view route) {
    const bool post = request.method() == http::verb::post;
    if (post && route == "release-setup") {
      // Calling an empty std::function would throw, so a host without a held setup just answers.
      if (options.release_setup) options.release_setup();
      return with_body(request, http::status::ok, "application/json", "null");
    }
    if (post && route == "picker") {
      auto parsed = pairing::parse_json(request.body(), {});
      const auto* answers = parsed ? parsed->as_array() : nullptr;
      if (!answers) return bare(request, http::status::bad_request);
      std::vector<FolderPick> picks;
      // A text is a chosen path, an object means not local whatever its members, and anything else
      // keeps the default pick. So ["/a", null, {"notLocal":true}] gives a choice of "/a", a
      // default pick and a pick that is not local.
      for (const auto& answer : *answers) {
        FolderPick pick;
        if (const auto* path = answer.as_string()) {
          pick = {FolderPickKind::Chosen, *path};
        } else if (answer.as_object()) {
          pick.kind = FolderPickKind::NotLocal;
        }
        picks.push_back(std::move(pick));
      }
      shell.script_picker(std::move(picks));
      return with_body(request, http::status::ok, "application/json", "null");
    }
    if (post && route == "launcher") {
      // Each step yields null when the one before did, so broken JSON, a missing "answer", a value
      // that is not text and an unknown name all end in 400 with the launcher's answer unchanged.
      auto parsed = pairing::parse_json(request.body(), {});
      const auto* object = parsed ? parsed->as_object() : nullptr;
      const auto* answer = object ? object->find("answer") : nullptr;
      const auto* text = answer ? answer->as_string() : nullptr;
      const auto shown = text ? launcher_answer_named(*text) : std::nullopt;
      if (!shown) return bare(request, http::status::bad_request);
      shell.set_launcher_answer(*shown);
      return with_body(request, http::status::ok, "application/json", "null");
    }
    if (!post && route == "launches") {
      std::string out = "[";
      // The text is longer than "[" once it holds an entry, so a comma goes before each one but
      // the first.
      for (const auto& uri : shell.launches()) out += (out.size() > 1 ? "," : "") + json_text(uri);
      return with_body(request, http::status::ok, "application/json", out + "]");
    }
    if (!post && route == "dialogs") {
      pairing::CompactJsonWriter out;
      out.begin_array();
      for (const auto& dialog : shell.dialogs()) {
        out.begin_object();
        out.key("title");
        out.string(dialog.title);
        out.key("text");
        out.string(dialog.text);
        out.end_object();
      }
      out.end_array();
      return with_body(request, http::status::ok, "application/json", out.take());
    }
    return bare(request, http::status::not_found);
  }

  Response handle(const Request& request) {
    if (!allowed(request)) return bare(request, http::status::forbidden);
    std::string_view target = request.target();
    // Drops the query: "/a?x=1" becomes "/a". Without a '?', find gives npos and the whole target
    // stays.
    std::string_view path = target.substr(0, target.find('?'));
    if (path.starts_with(kInvokePrefix)) {
      if (request.method() != http::verb::post) return bare(request, http::status::method_not_allowed);
      return invoke(request, percent_decode(path.substr(kInvokePrefix.size())));
    }
    if (path.starts_with(kTestPrefix)) return test_route(request, path.substr(kTestPrefix.size()));
    // Stands after the command and test routes, which accept POST; only GET and HEAD reach the
    // script and the assets.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return bare(request, http::status::method_not_allowed);
    }
    if (path == kShellScriptPath) {
      // The token goes between the quotes without escaping, which suits the hexadecimal digits the
      // options ask for.
      return with_body(request, http::status::ok, "text/javascript",
                       "window.__BRISVALE_SHELL__ = Object.freeze({ transport: \"http\", token: \"" + options.token +
                           "\" });\n");
    }
    PageServing page{origin(), "<script src=\"" + std::string(kShellScriptPath) + "\"></script>"};
    auto served = serve_asset(options.assets, path, page);
    if (!served) return bare(request, http::status::not_found);
    Response response = with_body(request, http::status::ok, served->content_type, std::move(served->body));
    if (served->content_security_policy) {
      response.set("content-security-policy", *served->content_security_policy);
    }
    return response;
  }

  void serve_connection(tcp::socket socket) {
    // Lives as long as the connection, because a read may already take in the start of the next
    // request, which the next parser then finds here.
    beast::flat_buffer buffer;
    beast::error_code error;
    for (;;) {
      // A Beast parser handles one message only, so each request gets a new one.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      http::read(socket, buffer, parser, error);
      // Also the normal end, when the client closes the connection between requests.
      if (error) break;
      Request request = parser.release();
      Response response = handle(request);
      // Cleared only after Content-Length was set, so a HEAD answer still tells the size that a
      // GET would bring.
      if (request.method() == http::verb::head) response.body().clear();
      http::write(socket, response, error);
      if (error || !response.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  void accept_loop() {
    for (;;) {
      beast::error_code error;
      tcp::socket socket(io);
      acceptor.accept(socket, error);
      if (error) {
        // A closed acceptor ends the loop; after any other error it accepts again.
        if (!acceptor.is_open()) return;
        continue;
      }
      // The try block inside is needed because an exception that leaves a thread's function
      // terminates the whole process.
      std::thread([this, socket = std::move(socket)]() mutable {
        try {
          serve_connection(std::move(socket));
        } catch (...) {
          // One broken connection does not end the host.
        }
      }).detach();
    }
  }
};

HttpHost::HttpHost(HostShell& shell, HttpHostOptions options)
    : impl_(std::make_unique<Impl>(shell, std::move(options))) {}

HttpHost::~HttpHost() {
  beast::error_code error;
  impl_->acceptor.close(error);
  // Destroying a std::thread that is still joinable would terminate the process. It is not
  // joinable if start was never called.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.detach();
}

uint16_t HttpHost::start() {
  // Port 0 lets the system choose a free port, which local_endpoint reports after the bind.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Set before the accept thread starts, since requests compare their Host with it. Until then
  // origin() would name port 0. The socket already listens, so a client may connect as soon as
  // start returns.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] {
    try {
      impl->accept_loop();
    } catch (...) {
    }
  });
  return impl_->port;
}

std::string HttpHost::origin() const { return impl_->origin(); }

}  // namespace brisvale::app::testhost
