// The running service against real clients: curl pinned to the desktop's certificate, openssl
// s_client, and the service's own test client, with a real pairing store and a fake host.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "pairing/test_support/command_output.h"
#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/test_service.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

using namespace std::chrono_literals;
using test_support::control_json;
using test_support::http_request;
using test_support::kFolder;
using test_support::kind_members;

using test_support::command_output;

// Adds a real store in a temporary directory and command-line clients to the service fixture. A
// test calls start with the store, pairs through curl to get a credential, then sends requests
// through curl or the test client. The host's gate decides whether host calls return at once or
// hang, which is how tests keep job permits taken.
class ServiceTest : public test_support::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The store shares the fixture's clock, so a test can move time forward for both at once.
    store_ = open_pairing_store(dir_.path(), clock_).value();
    // curl and openssl read their trusted certificate from this file.
    test_support::write_text_file(dir_.path() / "cert.pem", certificate_.cert_pem);
    host_->answers()->folders = {kFolder};
  }
  void TearDown() override {
    // Opened first so that held host calls can finish; with the gate closed, the stop would sit
    // out its full wait for job permits.
    host_->gate.open();
    stop();
    // Released after the stop, when the service no longer answers requests from it.
    store_.reset();
    ServiceFixture::TearDown();
  }

  // `count` list_sessions requests, each held in its host call until the gate opens.
  std::vector<std::unique_ptr<test_support::TestClient>> hold_control_requests(const std::string& credential, int count) {
    // Closed before anything is sent, or the first requests could pass through before the rest
    // arrive.
    host_->gate.close();
    std::vector<std::unique_ptr<test_support::TestClient>> clients;
    const std::string request = http_request(
        "POST", "/v1/control", "content-type: application/json\r\nauthorization: Bearer " + credential + "\r\n",
        control_json(kind_members("list_sessions")));
    for (int i = 0; i < count; ++i) {
      // A connection each, because a held request keeps its own connection busy until it is
      // answered.
      clients.push_back(open_client());
      clients.back()->send(request);
    }
    // Returning only once all calls have reached the gate means that exactly `count` job permits
    // are taken when the caller goes on.
    EXPECT_TRUE(host_->gate.wait_for_waiters(count));
    // The caller must keep these clients, since dropping them would close the connections under
    // test.
    return clients;
  }

  std::string new_invitation_token() {
    return std::string(store_->create_invitation(600, {kFolder}).value().token.view());
  }
  // Pairs a new device over HTTPS and cuts its credential out of the reply text. A reply without
  // one gives an empty string, so callers assert on that before going on. Each call makes its own
  // invitation.
  std::string pair_with_curl() {
    const std::string body =
        R"({"version":2,"deviceName":"Phone","pairingToken":")" + new_invitation_token() + "\"}";
    // The body goes through a file, which spares the JSON quotes from the shell.
    test_support::write_text_file(dir_.path() / "pair.json", body);
    const std::string reply = curl("-X POST -H 'content-type: application/json' --data-binary @" +
                                   (dir_.path() / "pair.json").string() + " https://localhost:" +
                                   std::to_string(port()) + "/v1/pair");
    const size_t start = reply.find("\"credential\":\"");
    if (start == std::string::npos) return "";
    // 14 is the length of the searched text "credential":" with its three quotes and colon, so the
    // value starts right behind it and runs to the next quote.
    const size_t from = start + 14;
    return reply.substr(from, reply.find('"', from) - from);
  }
  // curl trusting only the desktop's certificate, for the name localhost resolved to loopback.
  std::string curl(const std::string& arguments) {
    // -w appends a line break and the status code, so a test checks the status with an ending such
    // as "\n200". Errors are merged into the output, where the failure messages show them.
    return command_output("curl -sS --max-time 60 --cacert " + (dir_.path() / "cert.pem").string() +
                          " --resolve localhost:" + std::to_string(port()) + ":127.0.0.1 -w '\\n%{http_code}' " +
                          arguments + " 2>&1");
  }
  // `extra` is put into the command line as it stands and so needs its own shell quoting.
  std::string control_with_curl(const std::string& credential, const std::string& body,
                                const std::string& extra = "") {
    test_support::write_text_file(dir_.path() / "control.json", body);
    return curl("-X POST -H 'content-type: application/json' -H 'authorization: Bearer " + credential + "' " + extra +
                " --data-binary @" + (dir_.path() / "control.json").string() + " https://localhost:" +
                std::to_string(port()) + "/v1/control");
  }

  // Made when the fixture is constructed, so the path exists before SetUp opens the store in it.
  // Declared before the store, it is also destroyed after it.
  platform::TempDir dir_ = std::move(platform::TempDir::create("pairing-service-").value());
  std::shared_ptr<PairingStore> store_;
};

TEST_F(ServiceTest, CurlPairsThenControlsThenIsRefusedOnceRevoked) {
  start(test_support::roomy_timeouts(), store_);
  const std::string credential = pair_with_curl();
  ASSERT_FALSE(credential.empty());
  const DiscoveredSession session{test_support::kSession, SourceRef{SourceKind::Computer, kFolder}, "Photos", {}};
  // The host keeps its own copy, which lives until the service has stopped.
  host_->answers()->on_discover = [session](const std::set<std::string>&) {
    return std::vector<DiscoveredSession>{session};
  };

  const std::string listed = control_with_curl(credential, control_json(kind_members("list_sessions")));
  EXPECT_NE(listed.find("\"type\":\"sessions\""), std::string::npos) << listed;
  EXPECT_TRUE(listed.ends_with("\n200")) << listed;
  // A body that asks to be confirmed first is served too.
  const std::string confirmed =
      control_with_curl(credential, control_json(kind_members("list_sessions")), "-H 'expect: 100-continue'");
  EXPECT_TRUE(confirmed.ends_with("\n200")) << confirmed;

  // A credential is the device id, a dot and the secret, so the part before the first dot is what
  // the store revokes by.
  const std::string device_id = credential.substr(0, credential.find('.'));
  ASSERT_TRUE(store_->revoke_device(device_id).value());
  // The same credential that was served a moment ago must now be refused, without a restart in
  // between.
  const std::string refused = control_with_curl(credential, control_json(kind_members("list_sessions")));
  EXPECT_NE(refused.find("\"code\":\"revoked\""), std::string::npos) << refused;
  EXPECT_TRUE(refused.ends_with("\n401")) << refused;
}

TEST_F(ServiceTest, KeepAliveCarriesRequestsUntilTheFirstRefusal) {
  start(test_support::roomy_timeouts(), store_);
  const std::string credential = pair_with_curl();
  ASSERT_FALSE(credential.empty());
  auto client = open_client();
  const std::string body = control_json(kind_members("list_sessions"));
  const std::string request = http_request("POST", "/v1/control",
                                           "content-type: application/json\r\nauthorization: Bearer " + credential +
                                               "\r\n",
                                           body);
  // Three answers over one client show that a served request leaves the connection open.
  for (int i = 0; i < 3; ++i) {
    auto response = client->request(request);
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->result_int(), 200u);
  }
  // A known path with the wrong method; the refusal is still delivered in full before the
  // connection ends.
  auto refused = client->request(http_request("GET", "/v1/pair"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 405u);
  EXPECT_TRUE(client->wait_for_end(true, 20s).ended);
}

TEST_F(ServiceTest, OpensslSeesHttp11AndRefusesAnH2OnlyClient) {
  start(test_support::roomy_timeouts(), store_);
  const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(port()) +
                              " -servername localhost -CAfile " + (dir_.path() / "cert.pem").string();
  // The empty line from echo is followed by end of input, which makes s_client finish after the
  // handshake; timeout bounds it if it does not.
  const std::string offered = command_output("echo | timeout 60 " + connect + " -alpn http/1.1 -tls1_3 2>&1");
  EXPECT_NE(offered.find("ALPN protocol: http/1.1"), std::string::npos) << offered;
  // Proves that the chain was checked against the desktop's certificate, as s_client goes on even
  // when verification fails.
  EXPECT_NE(offered.find("Verify return code: 0 (ok)"), std::string::npos) << offered;
  // Offers h2 alone, so there is no protocol in common. The handshake must break off with an alert
  // instead of going on without an agreed protocol.
  const std::string h2 = command_output("echo | timeout 60 " + connect + " -alpn h2 2>&1");
  EXPECT_EQ(h2.find("ALPN protocol: h2"), std::string::npos) << h2;
  EXPECT_NE(h2.find("alert"), std::string::npos) << h2;
}

TEST_F(ServiceTest, RequestPastItsLimitGets503WhileItsJobFinishes) {
  // Paired under roomy limits, so that only the request held below meets the short one.
  start(test_support::roomy_timeouts(), store_);
  const std::string credential = pair_with_curl();
  ASSERT_FALSE(credential.empty());
  // The pairing outlives the restart because the same store is handed to the second start.
  stop();
  ServiceTimeouts timeouts = test_support::roomy_timeouts();
  timeouts.request = 500ms;
  start(timeouts, store_);
  // From here the host call hangs, so the 500 ms limit is certain to run out first.
  host_->gate.close();
  auto client = open_client();
  const std::string body = control_json(kind_members("list_sessions"));
  auto response = client->request(http_request(
      "POST", "/v1/control", "content-type: application/json\r\nauthorization: Bearer " + credential + "\r\n", body));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 503u);
  // One of the eight permits is still out: the time-out ends the wait for the job, not the job
  // itself.
  EXPECT_EQ(service_->jobs.free_permits(), 7u);  // the host call still runs
  host_->gate.open();
  // The permit comes back when the host call returns, shortly after the gate opens, hence the
  // polling.
  EXPECT_TRUE(test_support::eventually([&] { return service_->jobs.all_permits_free(); }));
}

TEST_F(ServiceTest, StopReturnsWithinTwoSecondsWithAStuckJobAndRestartsOnTheSamePort) {
  start(test_support::roomy_timeouts(), store_);
  const std::string credential = pair_with_curl();
  ASSERT_FALSE(credential.empty());
  auto clients = hold_control_requests(credential, 3);
  const uint16_t used_port = port();
  const auto begun = std::chrono::steady_clock::now();
  // Keeps a handle on the limiter, because the service object is gone by the time the permits come
  // back.
  JobLimiter jobs = service_->jobs;
  stop_service(std::move(*service_));
  // Cleared so that TearDown does not stop the moved-from service a second time.
  service_.reset();
  const auto took = std::chrono::steady_clock::now() - begun;
  // It waits its two seconds for the stuck jobs, then goes; waiting for them would never end.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 30s);
  // The connections have ended although their jobs are still stuck in the host.
  for (auto& c : clients) EXPECT_TRUE(c->wait_for_end(true, 20s).ended);
  host_->gate.open();
  EXPECT_TRUE(test_support::eventually([&] { return jobs.all_permits_free(); }));

  // Binding the port just used must succeed, and the credential from before the stop must still be
  // accepted.
  start(test_support::roomy_timeouts(), store_, used_port);
  const std::string listed = control_with_curl(credential, control_json(kind_members("list_sessions")));
  EXPECT_TRUE(listed.ends_with("\n200")) << listed;
}

TEST_F(ServiceTest, AllJobPermitsTakenGives503AtOnce) {
  start(test_support::roomy_timeouts(), store_);
  const std::string credential = pair_with_curl();
  ASSERT_FALSE(credential.empty());
  // Eight held calls use up every job permit, so the ninth request finds none.
  auto clients = hold_control_requests(credential, 8);
  const std::string refused = control_with_curl(credential, control_json(kind_members("list_sessions")));
  // The gate is still closed here, so an answer at all shows that the request was refused and not
  // queued.
  EXPECT_TRUE(refused.ends_with("\n503")) << refused;
  host_->gate.open();
}

// The store is read at every request, through statements the store keeps prepared: a change to
// the device holds at the very next request, an unknown id and a wrong secret get the same
// answer, and a store that fails gives 503. Each case first serves a few requests, so that the
// statements have been used and reused before the change.
TEST_F(ServiceTest, EveryRequestReadsTheStoreSoAChangeHoldsAtTheNextRequest) {
  start(test_support::roomy_timeouts(), store_);
  const DiscoveredSession session{test_support::kSession, SourceRef{SourceKind::Computer, kFolder}, "Photos", {}};
  // The host keeps its own copy, which lives until the service has stopped.
  host_->answers()->on_discover = [session](const std::set<std::string>&) {
    return std::vector<DiscoveredSession>{session};
  };
  const std::string body = control_json(kind_members("list_sessions"));
  // Each case has a name for messages, a change to apply, and the status ending and error code
  // expected of the very next request.
  const struct {
    const char* name;
    std::function<void(const std::string& device_id)> change;
    const char* status;
    const char* code;
  } cases[] = {
      {"revoked", [&](const std::string& id) { ASSERT_TRUE(store_->revoke_device(id).value()); }, "\n401", "revoked"},
      {"expired", [&](const std::string&) { clock_->set(clock_->now() + 7'776'000); }, "\n401", "unauthorized"},
      // Last: a poisoned store stays poisoned.
      {"store failed", [&](const std::string&) { store_->poison_for_test(); }, "\n503", "unavailable"},
  };
  for (const auto& c : cases) {
    // Every case pairs a device of its own, so the revoked or expired one before it does not
    // matter; the new invitation is dated by the moved clock.
    const std::string credential = pair_with_curl();
    ASSERT_FALSE(credential.empty()) << c.name;
    for (int i = 0; i < 3; ++i) {
      const std::string listed = control_with_curl(credential, body);
      ASSERT_TRUE(listed.ends_with("\n200")) << c.name << ": " << listed;
    }
    // Applied while the service runs, with nothing telling it of the change.
    c.change(credential.substr(0, credential.find('.')));
    const std::string refused = control_with_curl(credential, body);
    EXPECT_TRUE(refused.ends_with(c.status)) << c.name << ": " << refused;
    EXPECT_NE(refused.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << c.name << ": " << refused;
  }
}

TEST_F(ServiceTest, AnUnknownIdAndAWrongSecretGetTheSameAnswer) {
  start(test_support::roomy_timeouts(), store_);
  const std::string credential = pair_with_curl();
  ASSERT_FALSE(credential.empty());
  const std::string body = control_with_curl(credential, control_json(kind_members("list_sessions")));
  ASSERT_TRUE(body.ends_with("\n200")) << body;
  const size_t dot = credential.find('.');
  std::string wrong_secret = credential;
  // Swaps the last character for one that is sure to differ: an "A" becomes "B", anything else
  // becomes "A". The id and the length stay the same.
  wrong_secret.back() = wrong_secret.back() == 'A' ? 'B' : 'A';
  // An id of the same length made of "Q"s, with the real secret behind it, so the credential keeps
  // its shape and fails for want of a matching device.
  const std::string unknown_id = std::string(dot, 'Q') + credential.substr(dot);
  const std::string for_wrong_secret = control_with_curl(wrong_secret, control_json(kind_members("list_sessions")));
  const std::string for_unknown_id = control_with_curl(unknown_id, control_json(kind_members("list_sessions")));
  EXPECT_TRUE(for_wrong_secret.ends_with("\n401")) << for_wrong_secret;
  // Compares body and status together, so a difference in wording alone would reveal which ids
  // exist and fail the test.
  EXPECT_EQ(for_wrong_secret, for_unknown_id);
}

}  // namespace
}  // namespace brisvale::pairing
