#include "pairing/server/listener.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "pairing/server/listen_address.h"
#include "pairing/test_support/command_output.h"
#include "pairing/test_support/test_service.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

using namespace std::chrono_literals;
using test_support::http_request;
using test_support::ServiceFixture;
using test_support::TestClient;

class ListenerTest : public ServiceFixture {};

TEST_F(ListenerTest, UnknownPathsAndWrongMethodsAreAnsweredByTheRouteTable) {
  start();
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string allow;
  };
  const std::vector<Case> cases = {
      {"GET", "/v1/pair", 405, "POST"},         {"PUT", "/v1/control", 405, "POST"},
      {"POST", "/v1/media/a/b", 405, "GET"},    {"HEAD", "/v1/previews/x", 405, "GET"},
      {"DELETE", "/v1/play/a/b/c", 405, "GET"}, {"GET", "/v1/media", 404, ""},
      {"GET", "/v1/pairx", 404, ""},            {"POST", "/v1/pair/", 404, ""},
      {"POST", "/V1/pair", 404, ""},            {"GET", "/", 404, ""},
  };
  for (const Case& c : cases) {
    auto client = open_client();
    const auto response = client->request(http_request(c.method, c.target));
    ASSERT_TRUE(response) << c.method << " " << c.target;
    EXPECT_EQ(response->result_int(), c.status) << c.method << " " << c.target;
    EXPECT_EQ(std::string((*response)["allow"]), c.allow) << c.method << " " << c.target;
    EXPECT_EQ(std::string((*response)["connection"]), "close");
    if (c.method != "HEAD") {
      EXPECT_EQ(response->body(), "{}");
    }
    EXPECT_TRUE(client->wait_for_end(true, 20s).ended);
  }
}

TEST_F(ListenerTest, OriginAndQueryAreRefusedBeforeTheRouter) {
  start();
  struct Case {
    std::string target;
    std::string headers;
    unsigned status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"/v1/pair", "origin: https://example.test\r\n", 403, "unauthorized"},
      {"/v1/pair", "origin:\r\n", 403, "unauthorized"},
      {"/v1/control?x=1", "origin: x\r\n", 403, "unauthorized"},
      {"/v1/control?x=1", "", 400, "invalid_message"},
      {"/v1/pair?", "", 400, "invalid_message"},
      {"/v1/media/a/b?t=1", "", 400, "invalid_message"},
  };
  for (const Case& c : cases) {
    auto client = open_client();
    const auto response = client->request(http_request("POST", c.target, c.headers));
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->result_int(), c.status) << c.target;
    EXPECT_NE(response->body().find("\"code\":\"" + c.code + "\""), std::string::npos) << response->body();
    EXPECT_NE(response->body().find("\"requestId\":\"unknown\""), std::string::npos);
    EXPECT_TRUE(client->wait_for_end(true, 20s).ended);
  }
}

TEST_F(ListenerTest, HeadsThatAreNotHttp11AreDroppedWithoutAReply) {
  start();
  const std::vector<std::string> heads = {
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
      "GET /v1/pair HTTP/1.2\r\nhost: x\r\n\r\n",
      "GET /v1/pair HTTP/0.9\r\n\r\n",
      "NOT A REQUEST\r\n\r\n",
      "GET /v1/pair HTTP/1.1\r\nx-long: " + std::string(16400, 'a') + "\r\n\r\n",
  };
  for (const std::string& head : heads) {
    auto client = open_client();
    client->send(head);
    const auto ending = client->wait_for_end(true, 20s);
    EXPECT_TRUE(ending.ended) << head.substr(0, 30);
    EXPECT_EQ(ending.bytes, 0u) << head.substr(0, 30);
  }
}

TEST_F(ListenerTest, BodyIntakeRefusesWrongTypesAndOversizedBodies) {
  start();
  const std::string json = "content-type: application/json\r\n";
  struct Case {
    std::string request;
    unsigned status;
  };
  const std::vector<Case> cases = {
      // The type is checked first: an oversized body of the wrong type is 400.
      {http_request("POST", "/v1/pair", "", std::string(5000, 'x')), 400},
      {http_request("POST", "/v1/pair", "content-type: text/plain\r\n", "{}"), 400},
      // An announced length over the limit is refused before anything is read.
      {"POST /v1/pair HTTP/1.1\r\nhost: x\r\n" + json + "content-length: 4097\r\n\r\n", 413},
      {http_request("POST", "/v1/pair", json, std::string(4097, ' ')), 413},
      // A chunked body is refused as soon as it passes the limit.
      {"POST /v1/pair HTTP/1.1\r\nhost: x\r\n" + json + "transfer-encoding: chunked\r\n\r\n800\r\n" +
           std::string(2048, ' ') + "\r\n801\r\n",
       413},
      // Within the limit the body reaches the decoder.
      {http_request("POST", "/v1/pair", json, "[1]"), 400},
      {http_request("POST", "/v1/pair", json, "{\"deviceName\":\"P\",\"pairingToken\":\"t\"}"), 400},
  };
  for (const Case& c : cases) {
    auto client = open_client();
    const auto response = client->request(c.request);
    ASSERT_TRUE(response) << c.request.substr(0, 60);
    EXPECT_EQ(response->result_int(), c.status) << c.request.substr(0, 60);
  }
}

TEST_F(ListenerTest, VersionOfThePairingBodyIsJudgedFirst) {
  start();
  const std::string json = "content-type: application/json\r\n";
  for (const std::string body : {"{\"deviceName\":\"P\",\"pairingToken\":\"t\"}", "{\"version\":\"2\"}",
                                 "{\"version\":2.0,\"x\":1}", "{\"version\":-2}"}) {
    auto client = open_client();
    const auto response = client->request(http_request("POST", "/v1/pair", json, body));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 400u);
    EXPECT_NE(response->body().find("version_mismatch"), std::string::npos) << body;
  }
  auto client = open_client();
  const auto response = client->request(http_request(
      "POST", "/v1/pair", json, "{\"version\":2,\"deviceName\":\"P\",\"pairingToken\":\"t\",\"requestId\":\"r1\"}"));
  ASSERT_TRUE(response);
  EXPECT_NE(response->body().find("invalid_message"), std::string::npos);
}

TEST_F(ListenerTest, ThirtyThirdConnectionIsClosedBeforeAnyTlsByte) {
  start();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(open_client());
  auto extra = client();
  ASSERT_FALSE(extra->connect());
  const auto ending = extra->wait_for_end(false, 20s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);

  clients.front().reset();
  EXPECT_TRUE(test_support::eventually([&] {
    auto again = client();
    return again->open();
  }));
}

TEST_F(ListenerTest, SeventeenthConcurrentRequestGets503) {
  start();
  // Each of 16 requests waits inside the router for a body that does not come.
  const std::string head = "POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                           "content-length: 10\r\n\r\n";
  std::vector<std::unique_ptr<TestClient>> holders;
  for (int i = 0; i < 16; ++i) {
    holders.push_back(open_client());
    ASSERT_FALSE(holders.back()->send(head));
  }
  ASSERT_TRUE(test_support::eventually([&] { return service_->shared->requests.available() == 0; }));
  auto late = open_client();
  auto refused = late->request(http_request("GET", "/v1/media?x=1"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 503u);

  ASSERT_FALSE(holders.front()->send("not json!!"));
  auto answered = holders.front()->read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->result_int(), 400u);
  auto next = open_client();
  auto routed = next->request(http_request("GET", "/nothing"));
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->result_int(), 404u);
}

TEST_F(ListenerTest, SilentAndSlowPeersAreCutAtTheirLimits) {
  start(test_support::short_timeouts());
  // Nothing at all: cut at the handshake limit.
  auto silent = client();
  ASSERT_FALSE(silent->connect());
  auto ending = silent->wait_for_end(false, 20s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);
  EXPECT_GE(ending.after, test_support::kShortHandshakeTimeout - 200ms);

  // The first bytes of a ClientHello, then nothing.
  auto partial = client();
  ASSERT_FALSE(partial->connect());
  partial->send_plain(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
  ending = partial->wait_for_end(false, 20s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);

  // A finished handshake and no request: cut at the head limit without a reply, which is
  // longer than the handshake limit.
  auto idle = open_client();
  ending = idle->wait_for_end(true, 20s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);
  EXPECT_GE(ending.after, test_support::kShortHeadTimeout - 200ms);

  // A head dripped byte by byte: the limit counts for the whole head. Dripping it all takes far
  // longer than the limit, so a limit that restarted at each byte would never cut it.
  auto drip = open_client();
  const std::string head = http_request("GET", "/v1/pairx") + std::string(1500, ' ');
  const auto start_time = std::chrono::steady_clock::now();
  bool cut = false;
  for (char c : head) {
    if (drip->send(std::string_view(&c, 1))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
    if (std::chrono::steady_clock::now() - start_time > 20s) break;
  }
  if (!cut) {
    ending = drip->wait_for_end(true, 20s);
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.bytes, 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start_time, 20s);
}

// A HEAD request is refused like any other method the route does not take, but its reply is the
// head alone: the length of the body it would have had, and no byte after the head.
TEST_F(ListenerTest, HeadRequestsGetTheHeadWithoutItsBody) {
  start();
  for (const std::string target : {"/v1/pair", "/v1/media/a/b", "/nowhere"}) {
    auto client = open_client();
    ASSERT_FALSE(client->send(http_request("HEAD", target)));
    const auto ending = client->wait_for_end(true, 20s);
    EXPECT_TRUE(ending.ended) << target;
    const std::string& reply = ending.received;
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 40")) << reply;
    EXPECT_NE(reply.find("\r\ncontent-length: 2\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;
  }
}

// After a refusal the service sends its close notification, but a peer that never answers with
// its own does not keep the connection (and its permit) for long.
TEST_F(ListenerTest, ARefusedConnectionClosesSoonWhenThePeerNeverEndsTls) {
  start();
  auto client = open_client();
  auto response = client->request(http_request("GET", "/v1/pair", "origin: https://example.test\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 403u);
  // Reading the socket below TLS never answers the close notification. Without the short wait
  // for that answer, the connection would stay until the head limit (30 s).
  const auto ending = client->wait_for_end(false, 20s);
  EXPECT_TRUE(ending.ended);
  EXPECT_LT(ending.after, 10s);
}

TEST_F(ListenerTest, RequestLimitAnswers503AndLifetimeCutsTheConnection) {
  ServiceTimeouts timeouts = test_support::roomy_timeouts();
  timeouts.request = 500ms;
  start(timeouts);
  auto waiting = open_client();
  const auto begun = std::chrono::steady_clock::now();
  auto response = waiting->request(
      "POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 10\r\n\r\n{");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 503u);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 400ms);
  EXPECT_TRUE(waiting->wait_for_end(true, 20s).ended);
  stop();

  timeouts = test_support::roomy_timeouts();
  timeouts.connection_lifetime = 700ms;
  start(timeouts);
  auto busy = open_client();
  const auto opened = std::chrono::steady_clock::now();
  // Requests keep arriving; the connection still ends at its lifetime, in the middle of one.
  busy->send("POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 10\r\n\r\n{");
  // Past the lifetime, only the request's own limit (60 s) would end it, with a reply.
  const auto ending = busy->wait_for_end(true, 30s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 30s);
}

TEST_F(ListenerTest, ExpectContinueIsAnswered) {
  start();
  auto client = open_client();
  ASSERT_FALSE(client->send("POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                            "expect: 100-continue\r\ncontent-length: 3\r\n\r\n"));
  auto interim = client->read_response(20s);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result_int(), 100u);
  ASSERT_FALSE(client->send("[1]"));
  auto response = client->read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 400u);
}

TEST_F(ListenerTest, StopClosesEveryConnectionAtOnceAndThePortCanBeUsedAgain) {
  start();
  const uint16_t used_port = port();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(open_client());
  clients[0]->send("POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 10\r\n\r\n");
  auto handshaking = client();
  ASSERT_FALSE(handshaking->connect());

  // A stop that waited for its connections would wait for their head limit (30 s).
  const auto begun = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 15s);
  for (auto& c : clients) {
    const auto ending = c->wait_for_end(true, 15s);
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.bytes, 0u);
  }
  TestClient after_stop(test_support::test_client_context(certificate_), used_port);
  EXPECT_TRUE(after_stop.connect());  // nothing listens any more

  start(test_support::roomy_timeouts(), nullptr, used_port);
  EXPECT_EQ(port(), used_port);
  auto again = open_client();
  auto response = again->request(http_request("GET", "/"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 404u);
}

// A link-local IPv6 address of this machine and the name of its interface, when it has one.
std::optional<std::pair<boost::asio::ip::address_v6, std::string>> own_link_local_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::pair<boost::asio::ip::address_v6, std::string>> found;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    boost::asio::ip::address_v6::bytes_type bytes{};
    std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
    const boost::asio::ip::address_v6 address(bytes);
    if (address.is_link_local()) found.emplace(address, entry->ifa_name);
  }
  freeifaddrs(list);
  return found;
}

// A link-local address is accepted as a listen address as the user types it (without a zone),
// and the service then answers on it.
TEST_F(ListenerTest, ALinkLocalAddressIsServedOnItsOwnInterface) {
  const auto own = own_link_local_address();
  if (!own) GTEST_SKIP() << "this machine has no link-local IPv6 address";
  const auto checked = check_bind_address(own->first.to_string());
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(with_owning_interface_scope(*checked).to_v6().scope_id(), if_nametoindex(own->second.c_str()));
  start(test_support::roomy_timeouts(), nullptr, 0, *checked);

  const platform::TempDir dir = std::move(platform::TempDir::create("link-local-").value());
  test_support::write_text_file(dir.path() / "cert.pem", certificate_.cert_pem);
  test_support::write_text_file(dir.path() / "request", http_request("GET", "/nowhere"));
  const std::string reply = test_support::command_output(
      "timeout 60 openssl s_client -quiet -connect '[" + own->first.to_string() + "%" + own->second +
      "]:" + std::to_string(port()) + "' -servername localhost -CAfile " + (dir.path() / "cert.pem").string() +
      " -verify_return_error < " + (dir.path() / "request").string() + " 2>&1");
  EXPECT_NE(reply.find("HTTP/1.1 404 Not Found"), std::string::npos) << reply;
}

}  // namespace
}  // namespace brisvale::pairing
