/*
 * Drives single control requests through execute_control against a scripted host and checks the
 * status, error code and body of the replies. The fixture builds the shared service state and an
 * authorized device; a test sets a callback in the fake host's answers, then calls run, which
 * takes the coroutine to its end, and reads the response through outcome or as JSON. Callbacks
 * stay in place until replaced, so one test can script several runs in turn. The preview and
 * subfolder grant tests add their own clock, cache or store first.
 */
#include "pairing/exec/execute_control.h"

#include <gtest/gtest.h>

#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/record_values.h"
#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/fake_host.h"
#include "pairing/test_support/hook_clock.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

using test_support::kFolder;
using test_support::kSession;

JsonValue json(const std::string& text) { return parse_json(text, JsonParseOptions{}).value(); }

class ExecuteControlTest : public ::testing::Test {
 protected:
  // Sets neither a store nor a preview cache: a test whose request needs one must put it into
  // shared_ before calling run.
  ExecuteControlTest() {
    shared_.config = service_config_for("desktop-0123456789abcdef", {}, 0);
    shared_.host = host_;
    shared_.jobs = new_job_limiter(8);
    shared_.blocking = std::make_shared<platform::BlockingPool>("test-job");
    device_.kind = CredentialCheck::Kind::Authorized;
    device_.device_id = "device-1";
    // The one source is the folder that run passes, which keeps the precondition that the caller
    // has already checked the folder against the device.
    device_.sources = {kFolder};
  }

  // The coroutine refers to shared_ and device_ without copying them; as fixture members they
  // outlive it, and changes a test makes to them show in the next run.
  HttpResponse run(const std::string& kind) {
    return test_support::run_to_end(execute_control(test_support::envelope_of(kind), shared_, device_, kFolder));
  }

  // The reply's status and, for an error, its code.
  std::pair<unsigned, std::string> outcome(const HttpResponse& response) {
    auto body = parse_json(response.body(), JsonParseOptions{});
    std::string code;
    // A body that does not parse, is no object or has no string code gives an empty code, so a
    // success compares equal to {200, ""}.
    if (body && body->as_object()) {
      if (const JsonValue* c = body->as_object()->find("code"); c && c->as_string()) code = *c->as_string();
    }
    return {response.result_int(), code};
  }

  // Kept here as well as in shared_.host, so that a test can change the answers and read the call
  // count between runs.
  std::shared_ptr<test_support::FakeHost> host_ = std::make_shared<test_support::FakeHost>();
  ServiceShared shared_;
  CredentialCheck device_;
};

// Both list requests must map a host error alike, so each case fails the two callbacks with the
// same error and runs both kinds.
TEST_F(ExecuteControlTest, HostErrorsOfTheListRoadsMapToTheirCodes) {
  struct Case {
    HostError error;
    unsigned status;
    std::string code;
  };
  // NotFound gives the same 503 as Unavailable, with no status of its own; only Stale becomes a
  // 409.
  const Case cases[] = {{HostError::NotFound, 503, "unavailable"},
                        {HostError::Stale, 409, "stale_revision"},
                        {HostError::Unavailable, 503, "unavailable"},
                        {HostError::NoPreviewFrame, 503, "poster_unavailable"}};
  for (const Case& c : cases) {
    // The callbacks hold c by reference and are valid only within this iteration. on_months is
    // replaced after the loop, and list_images is not run again.
    host_->answers()->on_image_page = [&] { return std::unexpected(c.error); };
    host_->answers()->on_months = [&] { return std::unexpected(c.error); };
    EXPECT_EQ(outcome(run("list_images")), std::make_pair(c.status, c.code));
    EXPECT_EQ(outcome(run("list_months")), std::make_pair(c.status, c.code));
  }
  host_->answers()->on_months = [] { return std::vector<std::string>{"2024-05", "2024-04"}; };
  const HttpResponse months = run("list_months");
  EXPECT_EQ(months.result_int(), 200u);
  EXPECT_NE(months.body().find("\"requestId\":\"r-1\""), std::string::npos);
  // A successful host answer is checked too: "May" lacks the year-month form of "2024-05", and the
  // whole list is refused instead of being passed on.
  host_->answers()->on_months = [] { return std::vector<std::string>{"May"}; };
  EXPECT_EQ(outcome(run("list_months")), std::make_pair(503u, std::string("unavailable")));
}

TEST_F(ExecuteControlTest, SessionRoadChecksTheHostReply) {
  struct Case {
    const char* name;
    std::string kind;
    SessionReply reply;
    unsigned status;
    std::string code;
  };
  // The reply's type is not matched to the request: set_decision accepts a batch_result. It must
  // still be a string, and neither sessions nor batch_status may come back by this road, even for
  // apply_batch.
  const std::vector<Case> cases = {
      {"any reply type", "set_decision", session_reply::Message{json(R"({"type":"batch_result","x":1})")}, 200, ""},
      {"no type", "resume", session_reply::Message{json(R"({"x":1})")}, 503, "unavailable"},
      {"number type", "resume", session_reply::Message{json(R"({"type":5})")}, 503, "unavailable"},
      {"sessions type", "resume", session_reply::Message{json(R"({"type":"sessions"})")}, 503, "unavailable"},
      {"batch_status type", "apply_batch", session_reply::Message{json(R"({"type":"batch_status"})")}, 503,
       "unavailable"},
      {"not an object", "resume", session_reply::Message{json("[1]")}, 503, "unavailable"},
      {"stale", "reset_session", session_reply::StaleRevision{}, 409, "stale_revision"},
      {"rejected", "create_folder", session_reply::Rejected{ProtocolErrorCode::InvalidName}, 400, "invalid_name"},
      {"unavailable", "undo_operation", session_reply::Unavailable{}, 503, "unavailable"},
      {"list_sessions takes this road", "list_sessions", session_reply::Unavailable{}, 503, "unavailable"},
  };
  for (const Case& c : cases) {
    host_->answers()->on_session_request = [&](const ClientBody&) { return c.reply; };
    EXPECT_EQ(outcome(run(c.kind)), std::make_pair(c.status, c.code)) << c.name;
  }
  // The host's own requestId and version must not reach the phone: "theirs" becomes the request's
  // r-1, and version 1 becomes 2.
  host_->answers()->on_session_request = [](const ClientBody&) {
    return session_reply::Message{json(R"({"type":"decision_saved","version":1,"requestId":"theirs"})")};
  };
  const HttpResponse replaced = run("set_decision");
  // Compares the exact text, so member order counts as well: requestId comes first here although
  // the host put it last.
  EXPECT_EQ(replaced.body(), R"({"requestId":"r-1","type":"decision_saved","version":2})");
}

TEST_F(ExecuteControlTest, BatchStatusIsSentOnlyWhenItAnswersThisBatch) {
  // The % is a placeholder that entries() replaces in two copies, giving the distinct operations
  // op-1 and op-2.
  const std::string entry = R"({"operationId":"op-%","state":"not_applied","completedAt":null,"undoToken":null,"undone":false})";
  auto entries = [&] {
    std::string a = entry, b = entry;
    a.replace(a.find('%'), 1, "1");
    b.replace(b.find('%'), 1, "2");
    return a + "," + b;
  };
  const std::string valid = R"({"type":"batch_status","sessionId":")" + kSession +
                            R"(","batchId":"batch-1","state":"not_applied","operations":[)" + entries() + "]}";
  host_->answers()->on_session_request = [&](const ClientBody& body) -> SessionReply {
    // Checks the way in as well: the host must receive the request as a BatchStatus body, not as
    // another alternative of the variant.
    EXPECT_TRUE(std::holds_alternative<body::BatchStatus>(body));
    return session_reply::Message{json(valid)};
  };
  const HttpResponse ok = run("batch_status");
  EXPECT_EQ(ok.result_int(), 200u) << ok.body();
  EXPECT_NE(ok.body().find("\"requestId\":\"r-1\""), std::string::npos);

  // Stale and rejected replies, which give 409 and 400 in the session test above, all become 503
  // here. The last entry cuts the closing brace off the accepted reply and appends one unknown
  // member, so that member alone causes the refusal.
  const std::vector<SessionReply> refused = {
      session_reply::StaleRevision{}, session_reply::Rejected{ProtocolErrorCode::InvalidName},
      session_reply::Unavailable{},
      session_reply::Message{json(R"({"type":"batch_result","sessionId":"x"})")},
      session_reply::Message{json(valid.substr(0, valid.size() - 1) + R"(,"extra":1})")},
  };
  for (const SessionReply& reply : refused) {
    host_->answers()->on_session_request = [&](const ClientBody&) { return reply; };
    EXPECT_EQ(outcome(run("batch_status")), std::make_pair(503u, std::string("unavailable")));
  }
}

TEST_F(ExecuteControlTest, OpenSubfolderNeedsExactlyOneSession) {
  const std::string session = R"({"sessionId":"session-sub","source":{"kind":"computer","id":"sub"},"name":"Sub","destinations":[]})";
  // In order: no session, two sessions, one session under the wrong type, and one session written
  // as an array instead of an object. The count alone is therefore not enough.
  const std::vector<std::pair<std::string, std::pair<unsigned, std::string>>> cases = {
      {R"({"type":"sessions","sessions":[]})", {503, "unavailable"}},
      {R"({"type":"sessions","sessions":[)" + session + "," + session + "]}", {503, "unavailable"}},
      {R"({"type":"session","sessions":[)" + session + "]}", {503, "unavailable"}},
      {R"({"type":"sessions","sessions":[["session-sub",{"kind":"computer","id":"sub"},"Sub",[]]]})",
       {503, "unavailable"}},
  };
  for (const auto& [text, expected] : cases) {
    host_->answers()->on_session_request = [&](const ClientBody&) { return session_reply::Message{json(text)}; };
    EXPECT_EQ(outcome(run("open_subfolder")), expected) << text;
  }
  // A rejection keeps its own code, here as a 409, while a stale revision becomes a plain 503,
  // unlike the 409 that reset_session gives.
  host_->answers()->on_session_request = [](const ClientBody&) {
    return session_reply::Rejected{ProtocolErrorCode::TooManyFolders};
  };
  EXPECT_EQ(outcome(run("open_subfolder")), std::make_pair(409u, std::string("too_many_folders")));
  host_->answers()->on_session_request = [](const ClientBody&) { return session_reply::StaleRevision{}; };
  EXPECT_EQ(outcome(run("open_subfolder")), std::make_pair(503u, std::string("unavailable")));
}

// The reply to an operation_preview names the operation as the image of the request's folder, at
// thumbnail size, and the bytes it announces wait in the cache for this device under its id.
TEST_F(ExecuteControlTest, OperationPreviewRepliesWithTheOperationAsItsImage) {
  // This instant is 2025-12-06T05:46:40Z, so the expected expiresAt of 05:47:40 lies exactly 60
  // seconds later.
  auto clock = std::make_shared<platform::ManualClock>(1'765'000'000);
  shared_.clock = clock;
  shared_.preview_cache = std::make_shared<PhonePreviewCache>(1 << 20, 8);
  host_->answers()->on_preview = [] {
    HostPreview preview;
    preview.bytes = {0xFF, 0xD8, 0xFF, 0x01, 0x02};
    preview.revision = "rev-9";
    preview.width = 320;
    preview.height = 200;
    return preview;
  };
  const HttpResponse response = run("operation_preview");
  ASSERT_EQ(response.result_int(), 200u) << response.body();
  const JsonValue body = json(response.body());
  // Refers into body, which must stay alive while reply is used.
  const JsonObject& reply = *body.as_object();
  // A missing or non-string member reads as "(none)", so it fails the comparison with a readable
  // value instead of dereferencing null.
  auto text = [&](std::string_view key) {
    const JsonValue* value = reply.find(key);
    return value && value->as_string() ? *value->as_string() : std::string("(none)");
  };
  EXPECT_EQ(text("type"), "preview_ready");
  EXPECT_EQ(text("requestId"), "r-1");
  EXPECT_EQ(text("sessionId"), kSession);
  EXPECT_EQ(text("resolution"), "thumbnail");
  EXPECT_EQ(text("imageRevision"), "rev-9");
  EXPECT_EQ(text("mimeType"), "image/jpeg");
  EXPECT_EQ(text("expiresAt"), "2025-12-06T05:47:40Z");  // 60 s from now
  ASSERT_NE(reply.find("image"), nullptr);
  // Both sides go through the same writer, so the image is compared as a whole: the request's
  // folder as source and op-1 in place of an image id.
  EXPECT_EQ(write_json(*reply.find("image")).value(),
            write_json(image_ref_to_json(ImageRef{SourceRef{SourceKind::Computer, kFolder}, "op-1"})).value());
  EXPECT_EQ(write_json(*reply.find("byteLength")).value(), "5");
  EXPECT_EQ(write_json(*reply.find("width")).value(), "320");
  EXPECT_EQ(write_json(*reply.find("height")).value(), "200");

  // Looks up the id the reply announced, which ties the reply to the cached entry; the five bytes
  // there match byteLength 5.
  const std::optional<CachedPhonePreview> cached = shared_.preview_cache->find(text("previewId"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->device_id, "device-1");
  EXPECT_EQ(cached->source_id, kFolder);
  EXPECT_EQ(*cached->bytes, (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0x01, 0x02}));
}

// open_subfolder's second job grants the new session's folder to the device. It runs even when the
// device already sees that folder, and a device revoked between the two jobs gets no folder and
// a 503.
TEST_F(ExecuteControlTest, OpenSubfolderGrantsTheFolderInASecondJob) {
  const platform::TempDir dir = std::move(platform::TempDir::create("open-subfolder-").value());
  auto clock = std::make_shared<test_support::HookClock>();
  std::shared_ptr<PairingStore> store = open_pairing_store(dir.path(), clock).value();
  shared_.store = store;
  auto invitation = store->create_invitation(600, {kFolder}).value();
  const RedeemedDevice paired = store->redeem_invitation(invitation.token.view(), "Phone", 86400).value().value();
  // The fixture's device-1 is unknown to this store; the grant needs the id that pairing has just
  // produced.
  device_.device_id = paired.device_id;
  const std::string sub = "fedcba9876543210fedcba9876543210";
  // Puts the folder into the session id too, so a reply body shows which session was passed on.
  auto sessions_of = [](const std::string& folder) {
    return R"({"type":"sessions","sessions":[{"sessionId":"session-)" + folder +
           R"(","source":{"kind":"computer","id":")" + folder + R"("},"name":"Sub","destinations":[]}]})";
  };
  int store_visits = 0;
  // In this test only the store is given this clock, so a hook call stands for a visit to the
  // store. The hook is set after pairing to leave the setup's clock readings out of the count.
  clock->hook = [&] { ++store_visits; };

  // Already held: the folder the request came from.
  host_->answers()->on_session_request = [&](const ClientBody&) {
    return session_reply::Message{json(sessions_of(kFolder))};
  };
  EXPECT_EQ(run("open_subfolder").result_int(), 200u);
  EXPECT_EQ(store_visits, 1);

  // A new folder: granted.
  host_->answers()->on_session_request = [&](const ClientBody&) {
    return session_reply::Message{json(sessions_of(sub))};
  };
  const HttpResponse opened = run("open_subfolder");
  EXPECT_EQ(opened.result_int(), 200u) << opened.body();
  EXPECT_NE(opened.body().find("session-" + sub), std::string::npos) << opened.body();
  // Asks the store through the device's credential, since a 200 alone would not prove that the
  // grant was recorded.
  EXPECT_TRUE(store->verify_device_credential(paired.credential.view()).sources.contains(sub));

  // Revoked while the host answered: nothing is granted.
  const std::string third = "00112233445566778899aabbccddeeff";
  // Revoking inside the host callback fixes the order: the first job is still running, so the
  // grant in the second job must find the device already revoked.
  host_->answers()->on_session_request = [&](const ClientBody&) {
    EXPECT_TRUE(store->revoke_device(paired.device_id).value());
    return session_reply::Message{json(sessions_of(third))};
  };
  EXPECT_EQ(outcome(run("open_subfolder")), std::make_pair(503u, std::string("unavailable")));
  // The hook refers to the local counter, so it is removed before the store is used again and
  // before that counter goes out of scope.
  clock->hook = nullptr;
  const std::vector<DeviceRow> rows = store->list_paired_devices_rows().value();
  ASSERT_EQ(rows.size(), 1u);
  // The revoked device keeps its row and its two earlier folders; the third is absent, so the
  // failed grant left no trace.
  EXPECT_EQ(rows[0].sources, (std::vector<std::string>{kFolder, sub}));
}

TEST_F(ExecuteControlTest, NoPermitStoppingOrAFailingHostGive503AndNoWork) {
  // Takes permits until none is left. The run below must then be refused at once, without waiting
  // and without reaching the host.
  std::vector<Permit> taken;
  while (auto permit = shared_.jobs.try_acquire()) taken.push_back(std::move(*permit));
  EXPECT_EQ(outcome(run("list_images")), std::make_pair(503u, std::string("unavailable")));
  EXPECT_EQ(host_->calls, 0);
  // Destroying the permits gives them back, which the next run needs in order to reach the host at
  // all.
  taken.clear();

  host_->throw_on_call = true;
  const HttpResponse failed = run("resume");
  EXPECT_EQ(outcome(failed), std::make_pair(503u, std::string("unavailable")));
  EXPECT_NE(failed.body().find("\"requestId\":\"r-1\""), std::string::npos);
  // The permit must come back even when the job ends by an exception; a lost one would leave a
  // stop waiting for it.
  EXPECT_TRUE(shared_.jobs.all_permits_free());
  host_->throw_on_call = false;

  // Comes last because the flag cannot be cleared. All permits are free by now, so the flag alone
  // causes this refusal.
  shared_.jobs.set_stopping();
  const int calls = host_->calls;
  EXPECT_EQ(outcome(run("resume")), std::make_pair(503u, std::string("unavailable")));
  EXPECT_EQ(host_->calls, calls);
}

}  // namespace
}  // namespace brisvale::pairing
