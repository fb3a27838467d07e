/*
 * Drives the pairing routes in process: requests go straight to handle_request, with a real store
 * in a temporary directory, a fake host and a clock that can run a hook. The fixture pairs one
 * device before each test, and send() turns each response into a small Answer that the tests
 * compare. Several tests use the clock hook to see or change what happens in the middle of a
 * credential check, and others take all job permits to imitate a busy service.
 */
#include <gtest/gtest.h>

#include "pairing/protocol/json_parse.h"
#include "pairing/server/router.h"
#include "pairing/server/running_service.h"
#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/fake_host.h"
#include "pairing/test_support/fixed_body.h"
#include "pairing/test_support/hook_clock.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

namespace http = boost::beast::http;
using test_support::control_json;
using test_support::kFolder;
using test_support::kind_members;
using test_support::kSession;

using test_support::HookClock;

class ControlRouteTest : public ::testing::Test {
 protected:
  // The device is paired by creating and redeeming an invitation, so its credential is one the
  // store really issued. It may see kFolder only, while the host also knows "other", which gives
  // the tests a folder that exists but is not allowed.
  void SetUp() override {
    store_ = open_pairing_store(dir_.path(), clock_).value();
    auto invitation = store_->create_invitation(600, {kFolder}).value();
    auto device = store_->redeem_invitation(invitation.token.view(), "Phone", 86400).value().value();
    device_id_ = device.device_id;
    credential_ = "Bearer " + std::string(device.credential.view());
    host_->answers()->folders = {kFolder, "other"};
    shared_ = assemble_service_shared(service_config_for("desktop-0123456789abcdef", {}, 0),
                                      ServiceParts{store_, host_, clock_},
                                      std::make_shared<platform::BlockingPool>("test-job"));
  }

  // The code and request id stay empty when the response is not a JSON object or lacks them as
  // strings, so a comparison then fails instead of crashing.
  struct Answer {
    unsigned status = 0;
    std::string code;
    std::string request_id;
    std::string body;
    int body_reads = 0;
  };

  Answer send(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {},
              std::string target = "/v1/control") {
    http::request<http::string_body> request{http::verb::post, target, 11};
    bool has_type = false;
    for (auto& [name, value] : headers) {
      if (name == "content-type") has_type = true;
      // insert() keeps repeated names, where set() would replace the earlier value. The test with
      // two Authorization headers depends on this.
      request.insert(name, value);
    }
    // JSON is the default content type, so only a test about the type has to name one.
    if (!has_type) request.set(http::field::content_type, "application/json");
    test_support::FixedBody source(body);
    const HttpResponse response =
        test_support::run_to_end(handle_request(PhoneRequest{request, source}, target, *shared_));
    Answer answer{response.result_int(), "", "", response.body(), source.reads};
    if (auto parsed = parse_json(response.body(), JsonParseOptions{}); parsed && parsed->as_object()) {
      if (auto* code = parsed->as_object()->find("code"); code && code->as_string()) answer.code = *code->as_string();
      if (auto* id = parsed->as_object()->find("requestId"); id && id->as_string()) answer.request_id = *id->as_string();
    }
    return answer;
  }
  Answer control(const std::string& body) { return send(body, {{"authorization", credential_}}); }

  // Declared first and so destroyed last, after the members that hold the store opened inside this
  // directory.
  platform::TempDir dir_ = std::move(platform::TempDir::create("control-route-").value());
  std::shared_ptr<HookClock> clock_ = std::make_shared<HookClock>();
  std::shared_ptr<PairingStore> store_;
  std::shared_ptr<test_support::FakeHost> host_ = std::make_shared<test_support::FakeHost>();
  std::shared_ptr<ServiceShared> shared_;
  std::string device_id_;
  std::string credential_;
};

TEST_F(ControlRouteTest, BearerHeaderRulesRefuseWithoutTouchingTheStore) {
  const std::string body = control_json(kind_members("list_sessions"));
  // In order: no header, the same header twice, a lowercase scheme, a scheme without its space,
  // another scheme, a byte outside ASCII, and a credential one byte over the limit. The substr(7)
  // drops "Bearer " from the valid credential, so only the case of the scheme is wrong in that
  // row.
  const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
      {},
      {{"authorization", credential_}, {"authorization", credential_}},
      {{"authorization", "bearer " + credential_.substr(7)}},
      {{"authorization", "Bearer"}},
      {{"authorization", "Basic dXNlcjpwYXNz"}},
      {{"authorization", credential_ + "\x80"}},
      {{"authorization", "Bearer " + std::string(201, 'a')}},
  };
  for (const auto& headers : refused) {
    const Answer answer = send(body, headers);
    EXPECT_EQ(answer.status, 401u);
    EXPECT_EQ(answer.code, "unauthorized");
    EXPECT_EQ(answer.body_reads, 0);  // the credential is checked before the body is read
  }
  // 200 bytes of credential go on to the store, which refuses them.
  EXPECT_EQ(send(body, {{"authorization", "Bearer " + std::string(200, 'a')}}).status, 401u);
  // The body is larger than the control route accepts, yet the answer is 401 and not 413, since
  // the missing credential is noticed first.
  const Answer too_large = send(std::string(300000, ' '), {});
  EXPECT_EQ(too_large.status, 401u);
}

// Credentials of the store's form on both sides of the length limit: 200 bytes are looked up (and
// refused, unknown), 201 bytes are refused before the store is asked.
TEST_F(ControlRouteTest, TheLongestCredentialReachesTheStoreAndOneByteMoreDoesNot) {
  const std::string body = control_json(kind_members("list_sessions"));
  int store_visits = 0;
  // The store reads the clock when it looks up a credential, so counting hook calls shows whether
  // the store was reached. The status alone cannot show it, because both lengths give 401.
  clock_->hook = [&] { ++store_visits; };
  for (const size_t length : {200u, 201u}) {
    store_visits = 0;
    // The 60 leading characters and the dot make 61, so the tail brings the total to exactly 200
    // (139 letters) or 201 (140 letters).
    const std::string credential = std::string(60, 'a') + "." + std::string(length - 61, 'b');
    const Answer answer = send(body, {{"authorization", "Bearer " + credential}});
    EXPECT_EQ(answer.status, 401u) << length;
    EXPECT_EQ(answer.code, "unauthorized") << length;
    EXPECT_EQ(store_visits, length == 200 ? 1 : 0) << length;
  }
  // The hook holds a reference to the local counter, so it is removed before that counter goes out
  // of scope.
  clock_->hook = nullptr;
}

TEST_F(ControlRouteTest, ListSessionsAnswersFromTheHostOrItsErrorCode) {
  const DiscoveredSession session{kSession, SourceRef{SourceKind::Computer, kFolder}, "Photos", {}};
  host_->answers()->on_discover = [&](const std::set<std::string>& sources) {
    // The host must be asked for the device's own sources only, although it also knows "other".
    EXPECT_EQ(sources, std::set<std::string>{kFolder});
    return std::vector<DiscoveredSession>{session};
  };
  const Answer ok = control(control_json(kind_members("list_sessions")));
  EXPECT_EQ(ok.status, 200u) << ok.body;
  EXPECT_NE(ok.body.find(kSession), std::string::npos);
  host_->answers()->on_discover = [](const std::set<std::string>&) { return std::unexpected(HostError::Stale); };
  // A host error gets its own status, here 409, unlike a job that could not run, which gives 503.
  EXPECT_EQ(control(control_json(kind_members("list_sessions"))).status, 409u);
  // A session the device may not see makes the encoder refuse the whole list.
  host_->answers()->on_discover = [](const std::set<std::string>&) {
    return std::vector<DiscoveredSession>{{"session-other", SourceRef{SourceKind::Computer, "other"}, "Other", {}}};
  };
  EXPECT_EQ(control(control_json(kind_members("list_sessions"))).code, "unavailable");
}

// Checks which id each refusal carries: the request's own when it could be read, otherwise
// "unknown".
TEST_F(ControlRouteTest, EnvelopeRefusalsCarryTheRightIds) {
  EXPECT_EQ(control("{").code, "invalid_message");
  const Answer mismatch = control(R"({"version":1,"requestId":"mine","type":"list_sessions"})");
  EXPECT_EQ(mismatch.code, "version_mismatch");
  EXPECT_EQ(mismatch.request_id, "mine");
  EXPECT_EQ(control(R"({"version":1,"type":"list_sessions"})").request_id, "unknown");
  // This is 256 KiB plus one byte, and the refusal comes from the size, not from the blanks
  // failing to parse.
  EXPECT_EQ(control(std::string(262145, ' ')).status, 413u);
  EXPECT_EQ(send("{}", {{"authorization", credential_}, {"content-type", "text/plain"}}).status, 400u);
}

TEST_F(ControlRouteTest, SessionFolderAndSourceAreCheckedBeforeExecution) {
  host_->answers()->on_session_request = [](const ClientBody&) {
    return session_reply::Message{parse_json(R"({"type":"session"})", JsonParseOptions{}).value()};
  };
  // A permitted request succeeds first, so the refusals below come from the session and folder
  // checks and not from a broken setup.
  EXPECT_EQ(control(control_json(kind_members("resume"))).status, 200u);
  struct Case {
    const char* name;
    std::string members;
  };
  // The first two cases fail on the session: it is unknown, or its folder is not the device's. The
  // other four name the permitted session with a foreign source, so only the comparison in
  // named_source's caller can refuse them.
  const Case cases[] = {
      {"unknown session", kind_members("resume", "session-nowhere")},
      {"folder the device may not see", kind_members("resume", "session-other")},
      {"preview of another folder", kind_members("preview", kSession, "other")},
      {"decision on another folder", kind_members("set_decision", kSession, "other")},
      {"batch of another folder", kind_members("apply_batch", kSession, "other")},
      {"batch status of another folder", kind_members("batch_status", kSession, "other")},
  };
  for (const Case& c : cases) {
    const Answer answer = control(control_json(c.members, "req-9"));
    EXPECT_EQ(answer.status, 403u) << c.name;
    EXPECT_EQ(answer.code, "unauthorized") << c.name;
    // The envelope was already decoded when these checks ran, so the refusal carries the request's
    // own id.
    EXPECT_EQ(answer.request_id, "req-9") << c.name;
  }
}

TEST_F(ControlRouteTest, NoPermitIs503AtAuthenticationAnd403AtTheSessionLookup) {
  // The vector keeps the permits alive. Dropping them would free them at once and the loop would
  // not end.
  std::vector<Permit> taken;
  while (auto permit = shared_->jobs.try_acquire()) taken.push_back(std::move(*permit));
  const Answer busy = control(control_json(kind_members("resume")));
  EXPECT_EQ(busy.status, 503u);
  // Authentication fails before the body is read, so no request id is known yet.
  EXPECT_EQ(busy.request_id, "unknown");
  taken.clear();

  // The stop arrives while the credential is being checked: the session lookup is not run.
  clock_->hook = [&] { shared_->jobs.set_stopping(); };
  // The first stopping check has passed when the hook fires, so authentication still succeeds. The
  // next job is then refused, which handle_control reports as 403 with the request's id.
  const Answer lookup = control(control_json(kind_members("resume")));
  EXPECT_EQ(lookup.status, 403u);
  EXPECT_EQ(lookup.request_id, "r-1");
  clock_->hook = nullptr;
  // The stop stays in force, so this request already fails at the stopping check in
  // authentication.
  EXPECT_EQ(control(control_json(kind_members("list_sessions"))).status, 503u);
  // Refused and finished jobs alike must have given their permits back.
  EXPECT_TRUE(shared_->jobs.all_permits_free());
}

TEST_F(ControlRouteTest, RevokedAndUnknownCredentials) {
  // A revoked device is still recognised by the store, so it gets the code "revoked", while an
  // unknown one gets "unauthorized".
  ASSERT_TRUE(store_->revoke_device(device_id_).value());
  const Answer revoked = control(control_json(kind_members("list_sessions")));
  EXPECT_EQ(revoked.status, 401u);
  EXPECT_EQ(revoked.code, "revoked");
  EXPECT_EQ(send("{}", {{"authorization", "Bearer nobody.secret"}}).code, "unauthorized");
}

TEST_F(ControlRouteTest, PairingRedeemsAnInvitationOnce) {
  auto invitation = store_->create_invitation(600, {kFolder, "other"}).value();
  const std::string body = R"({"version":2,"deviceName":"Second phone","pairingToken":")" +
                           std::string(invitation.token.view()) + "\"}";
  const Answer paired = send(body, {}, "/v1/pair");
  ASSERT_EQ(paired.status, 200u) << paired.body;
  auto reply = parse_json(paired.body, JsonParseOptions{}).value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : *reply.as_object()) keys.push_back(key);
  // The full key list is compared, so an added member fails the test as much as a missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"credential", "desktopId", "deviceId", "expiresAt", "requestId", "sources",
                                            "version"}));
  // The pairing body has no request id, so the reply uses the fixed id "pair".
  EXPECT_EQ(*reply.as_object()->find("requestId")->as_string(), "pair");
  EXPECT_EQ(*reply.as_object()->find("desktopId")->as_string(), "desktop-0123456789abcdef");
  EXPECT_EQ(paired.body.find("\"type\""), std::string::npos);

  const Answer again = send(body, {}, "/v1/pair");
  // The same body fails the second time because its token has been spent.
  EXPECT_EQ(again.status, 401u);
  EXPECT_EQ(send(std::string(4097, ' '), {}, "/v1/pair").status, 413u);
  // A fresh invitation leaves the empty device name as the only thing wrong.
  const std::string bad_name = R"({"version":2,"deviceName":"","pairingToken":")" +
                               std::string(store_->create_invitation(600, {kFolder}).value().token.view()) + "\"}";
  EXPECT_EQ(send(bad_name, {}, "/v1/pair").code, "invalid_message");

  std::vector<Permit> taken;
  while (auto permit = shared_->jobs.try_acquire()) taken.push_back(std::move(*permit));
  // The token is spent, yet the answer is 503 and not 401: without a permit the store is not
  // asked.
  EXPECT_EQ(send(body, {}, "/v1/pair").status, 503u);
}

}  // namespace
}  // namespace brisvale::pairing
