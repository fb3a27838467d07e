#include "pairing/server/listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pairing/test_support/test_service.h"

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
    EXPECT_TRUE(client->wait_for_end(true, 3s).ended);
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
    EXPECT_TRUE(client->wait_for_end(true, 3s).ended);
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
    const auto ending = client->wait_for_end(true, 3s);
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
  const auto ending = extra->wait_for_end(false, 3s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);

  clients.front().reset();
  EXPECT_TRUE(test_support::eventually([&] {
    auto again = client();
    return again->open();
  }));
}

TEST_F(ListenerTest, SeventeenthConcurrentRequestGets503) {
  start(ServiceTimeouts{5s, 5s, 10s, 60s});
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
  start();
  // Nothing at all: cut at the handshake limit.
  auto silent = client();
  ASSERT_FALSE(silent->connect());
  auto ending = silent->wait_for_end(false, 5s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);
  EXPECT_GE(ending.after, 600ms);

  // The first bytes of a ClientHello, then nothing.
  auto partial = client();
  ASSERT_FALSE(partial->connect());
  partial->send_plain(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
  ending = partial->wait_for_end(false, 5s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);

  // A finished handshake and no request: cut at the head limit without a reply.
  auto idle = open_client();
  ending = idle->wait_for_end(true, 5s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);
  EXPECT_GE(ending.after, 600ms);

  // A head dripped byte by byte: the limit counts for the whole head.
  auto drip = open_client();
  const std::string head = http_request("GET", "/v1/pairx") + std::string(200, ' ');
  const auto start_time = std::chrono::steady_clock::now();
  bool cut = false;
  for (char c : head) {
    if (drip->send(std::string_view(&c, 1))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
    if (std::chrono::steady_clock::now() - start_time > 3s) break;
  }
  if (!cut) {
    ending = drip->wait_for_end(true, 3s);
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.bytes, 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start_time, 3s);
}

TEST_F(ListenerTest, RequestLimitAnswers503AndLifetimeCutsTheConnection) {
  start(ServiceTimeouts{5s, 5s, 500ms, 60s});
  auto waiting = open_client();
  const auto begun = std::chrono::steady_clock::now();
  auto response = waiting->request(
      "POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 10\r\n\r\n{");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 503u);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 400ms);
  EXPECT_TRUE(waiting->wait_for_end(true, 3s).ended);
  stop();

  start(ServiceTimeouts{5s, 5s, 30s, 700ms});
  auto busy = open_client();
  const auto opened = std::chrono::steady_clock::now();
  // Requests keep arriving; the connection still ends at its lifetime, in the middle of one.
  busy->send("POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 10\r\n\r\n{");
  const auto ending = busy->wait_for_end(true, 5s);
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.bytes, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 3s);
}

TEST_F(ListenerTest, ExpectContinueIsAnswered) {
  start();
  auto client = open_client();
  ASSERT_FALSE(client->send("POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                            "expect: 100-continue\r\ncontent-length: 3\r\n\r\n"));
  auto interim = client->read_response(3000ms);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result_int(), 100u);
  ASSERT_FALSE(client->send("[1]"));
  auto response = client->read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 400u);
}

TEST_F(ListenerTest, StopClosesEveryConnectionAtOnceAndThePortCanBeUsedAgain) {
  start(ServiceTimeouts{5s, 5s, 30s, 60s});
  const uint16_t used_port = port();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(open_client());
  clients[0]->send("POST /v1/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 10\r\n\r\n");
  auto handshaking = client();
  ASSERT_FALSE(handshaking->connect());

  const auto begun = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  for (auto& c : clients) {
    const auto ending = c->wait_for_end(true, 2s);
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.bytes, 0u);
  }
  TestClient after_stop(test_support::test_client_context(certificate_), used_port);
  EXPECT_TRUE(after_stop.connect());  // nothing listens any more

  start(ServiceTimeouts{5s, 5s, 30s, 60s}, nullptr, used_port);
  EXPECT_EQ(port(), used_port);
  auto again = open_client();
  auto response = again->request(http_request("GET", "/"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 404u);
}

}  // namespace
}  // namespace brisvale::pairing
