/*
 * Tests that check the address and port-file helpers as tables, then drive a real
 * PairingController over loopback sockets and a temporary folder. The table tests need no fixture.
 * The fixture notes thread and descriptor counts before a test, hands out a controller on a manual
 * clock, and compares the counts once that controller is gone. The port file is the state that
 * carries over from one start to the next, so the controller tests read it, or plant text in it,
 * between starts.
 */
#include "pairing/server/controller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pairing/server/listen_address.h"
#include "pairing/server/port_file.h"
#include "pairing/test_support/fake_host.h"
#include "pairing/test_support/test_client.h"
#include "pairing/test_support/test_tls.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

using namespace std::chrono_literals;

// The two refusal sentences mark two stages: "Enter" means the text did not parse as an address,
// "Pairing" that it parsed but lies outside the permitted ranges.
TEST(CheckBindAddress, AcceptsOnlyThisComputerAndPrivateNetworks) {
  struct Case {
    std::optional<std::string> host;
    std::string result;  // the address, or the first word of the refusal
  };
  const std::vector<Case> cases = {
      {std::nullopt, "127.0.0.1"},       {"", "127.0.0.1"},
      {"   ", "127.0.0.1"},              {"192.168.1.20", "192.168.1.20"},
      {" 192.168.1.20\t", "192.168.1.20"}, {"172.31.255.255", "172.31.255.255"},
      {"169.254.3.4", "169.254.3.4"},     {"10.0.0.1", "10.0.0.1"},
      {"fd12::1", "fd12::1"},             {"fe80::1", "fe80::1"},
      {"::1", "::1"},                     {"192.168.1.20:8443", "Enter"},
      {"localhost", "Enter"},             {"fe80::1%3", "Enter"},
      {"[::1]", "Enter"},                 {"192.168.001.020", "Enter"},
      {"1.2.3", "Enter"},                 {"0.0.0.0", "Pairing"},
      {"8.8.8.8", "Pairing"},             {"172.32.0.1", "Pairing"},
      {"::", "Pairing"},                  {"2001:db8::1", "Pairing"},
      {"::ffff:192.168.1.2", "Pairing"},  {"224.0.0.1", "Pairing"},
      {"255.255.255.255", "Pairing"},
  };
  for (const Case& c : cases) {
    auto result = check_bind_address(c.host ? std::optional<std::string_view>(*c.host) : std::nullopt);
    // Cuts a refusal at its first space, which is enough to tell the two sentences apart.
    const std::string text = result ? result->to_string() : result.error().substr(0, result.error().find(' '));
    EXPECT_EQ(text, c.result) << (c.host ? *c.host : "(none)");
  }
}

// One leading plus and surrounding white space are tolerated, so "+8443\n" gives 8443. The
// accepted range is 1 to 65535, with 0 and 65536 just outside it.
TEST(PortFile, StoredPortTextIsStrict) {
  const std::vector<std::pair<std::string, std::optional<uint16_t>>> cases = {
      {"53124", 53124}, {"+8443\n", 8443}, {" 80 ", 80},    {"0", std::nullopt},     {"-1", std::nullopt},
      {"65536", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
      {"++1", std::nullopt},   {"12a", std::nullopt}, {"65535", 65535},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_stored_port(text), port) << text;
}

TEST(Invitation, EndpointHostRules) {
  EXPECT_EQ(endpoint_host("fd00::0001"), "[fd00::1]");
  EXPECT_EQ(endpoint_host("192.168.1.20"), "192.168.1.20");
  // The leading zeros make the IPv4 parser refuse this text, but digits and dots also form a valid
  // name, so it comes back unchanged.
  EXPECT_EQ(endpoint_host("192.168.001.020"), "192.168.001.020");
  EXPECT_EQ(endpoint_host("desk-top.local"), "desk-top.local");
  EXPECT_EQ(endpoint_host(std::string(253, 'a')), std::string(253, 'a'));
  EXPECT_EQ(endpoint_host(std::string(254, 'a')), std::nullopt);
  EXPECT_EQ(endpoint_host("under_score"), std::nullopt);
  EXPECT_EQ(endpoint_host(""), std::nullopt);
}

// Gives a test its controller and checks afterwards that the controller left no thread or
// descriptor behind.
class ControllerTest : public ::testing::Test {
 protected:
  // Runs after the fixture's members are built, so whatever the certificate and the folder hold
  // open is part of the baseline.
  void SetUp() override {
    descriptors_before_ = test_support::open_descriptor_count();
    threads_before_ = test_support::thread_count();
  }
  // The controller must go first, since its destructor stops a running service. Objects local to
  // the test body, such as clients and acceptors, are already destroyed here. The thread count is
  // polled because it may settle late; the descriptors are compared once after that.
  void TearDown() override {
    controller_.reset();
    EXPECT_TRUE(test_support::eventually([&] { return test_support::thread_count() == threads_before_; }));
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors_before_);
  }

  // A second call destroys the previous controller, so references from earlier calls must not be
  // used again. The store is null, which limits these tests to paths that do not need one.
  PairingController& make(std::expected<PairingIdentity, std::string> identity) {
    controller_ = std::make_unique<PairingController>(nullptr, std::move(identity), dir_.path() / kPortFileName,
                                                      std::make_shared<test_support::FakeHost>(),
                                                      std::make_shared<platform::ManualClock>(1'700'000'000));
    return *controller_;
  }
  // Clones the identity because the controller takes its own, while certificate_ is still needed
  // to build the client's TLS context.
  PairingController& make() { return make(certificate_.identity.clone()); }
  // A missing file reads as empty text, the same as an empty one.
  std::string port_file_text() {
    std::ifstream in(dir_.path() / kPortFileName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test_support::TestCertificate certificate_ = test_support::make_test_certificate();
  platform::TempDir dir_ = std::move(platform::TempDir::create("pairing-controller-").value());
  std::unique_ptr<PairingController> controller_;

 private:
  size_t descriptors_before_ = 0;
  size_t threads_before_ = 0;
};

TEST_F(ControllerTest, StartsOnLoopbackStoresThePortAndStops) {
  PairingController& controller = make();
  const PairingStatusSnapshot off = controller.pairing_status_snapshot();
  EXPECT_FALSE(off.running);
  EXPECT_FALSE(off.port);
  EXPECT_FALSE(off.loopback_only);
  // The fingerprint comes from the identity, not from the service, so it is reported while pairing
  // is off.
  EXPECT_EQ(off.fingerprint.size(), 64u);

  auto started = controller.start_pairing(std::nullopt);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->bind_address, "127.0.0.1");
  EXPECT_TRUE(started->loopback_only);
  ASSERT_TRUE(started->port);
  EXPECT_EQ(port_file_text(), std::to_string(*started->port));

  // Even the address already in use is refused: a running service blocks the start, whatever the
  // host.
  auto again = controller.start_pairing("127.0.0.1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kPairingAlreadyOn);

  test_support::TestClient client(test_support::test_client_context(certificate_), *started->port);
  ASSERT_TRUE(client.open());
  auto response = client.request(test_support::http_request("GET", "/"));
  ASSERT_TRUE(response);
  // No route answers "/", so a 404 shows that the handshake, the request parsing and the reply all
  // work.
  EXPECT_EQ(response->result_int(), 404u);

  controller.stop_pairing();
  EXPECT_FALSE(controller.pairing_status_snapshot().running);
  // Stopping leaves the port file in place, and the restart below depends on that.
  EXPECT_EQ(port_file_text(), std::to_string(*started->port));

  // The next start takes the stored port again.
  auto restarted = controller.start_pairing("  ");
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->port, started->port);
}

TEST_F(ControllerTest, StoredPortIsTriedFirstAndABadOrTakenOneFallsBack) {
  PairingController& controller = make();
  // A free port to store: bind one, note it, let it go.
  uint16_t free_port = 0;
  {
    // Port 0 lets the system choose. The block's end closes the acceptor, which frees the port
    // before the controller tries it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    free_port = probe.local_endpoint().port();
  }
  // The plus sign and the newline show that the controller reads the file with the tolerant
  // parser, not as bare digits.
  test_support::write_text_file(dir_.path() / kPortFileName, "+" + std::to_string(free_port) + "\n");
  auto started = controller.start_pairing(std::nullopt);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->port, free_port);
  controller.stop_pairing();

  // None of these texts gives a usable port, so the start must succeed on another one and
  // overwrite the file with it.
  for (const std::string text : {"0", "-1", "65536", "letters"}) {
    test_support::write_text_file(dir_.path() / kPortFileName, text);
    auto any = controller.start_pairing(std::nullopt);
    ASSERT_TRUE(any) << text;
    EXPECT_EQ(port_file_text(), std::to_string(*any->port)) << text;
    controller.stop_pairing();
  }

  boost::asio::io_context io;
  // Stays open until the test ends, so the stored port is really occupied when the controller
  // tries it.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t taken_port = taken.local_endpoint().port();
  test_support::write_text_file(dir_.path() / kPortFileName, std::to_string(taken_port));
  auto moved = controller.start_pairing(std::nullopt);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->port, taken_port);
  EXPECT_EQ(port_file_text(), std::to_string(*moved->port));
}

// Covers an unavailable identity, whose sentence must come back word for word, and hosts the
// address check refuses.
TEST_F(ControllerTest, RefusalsComeBeforeAnythingIsBound) {
  PairingController& unavailable = make(std::unexpected(std::string("Pairing is unavailable: x")));
  auto refused = unavailable.start_pairing(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Pairing is unavailable: x");
  EXPECT_EQ(unavailable.pairing_status_snapshot().fingerprint, "");
  // The port file is written by a successful start, so its absence shows that this one got no
  // further than the identity.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / kPortFileName));

  // Replaces the controller above; `unavailable` dangles from here on.
  PairingController& controller = make();
  EXPECT_EQ(controller.start_pairing("8.8.8.8").error(), kAddressNotPermitted);
  EXPECT_EQ(controller.start_pairing("localhost").error(), kNotAnInterfaceAddress);
  EXPECT_FALSE(controller.pairing_status_snapshot().running);
}

TEST_F(ControllerTest, InvitationPayloadUsesTheRunningService) {
  PairingController& controller = make();
  auto started = controller.start_pairing(std::nullopt);
  ASSERT_TRUE(started);
  // The expiry is 0 seconds since the epoch, hence the 1970 time expected below.
  CreatedInvitation invitation{platform::SecretText::copy_of("token"), 0};
  // The lambda runs while the runtime lock is held. The mutex is not recursive, so asking the
  // controller for its status in here would deadlock; the expected values come from `started`
  // instead.
  controller.with_running_service([&](const RunningService* service) {
    ASSERT_NE(service, nullptr);
    auto payload = build_invitation_payload(*service, invitation, "fd00::0001");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->version, 2u);
    // The host is rewritten in canonical form, and the brackets keep its colons apart from the one
    // before the port.
    EXPECT_EQ(payload->endpoint, "https://[fd00::1]:" + std::to_string(*started->port));
    // The desktop's id is derived from the certificate: "desktop-" and the first 16 characters of
    // the fingerprint.
    EXPECT_EQ(payload->desktop_id, "desktop-" + started->fingerprint.substr(0, 16));
    EXPECT_EQ(payload->certificate_fingerprint, started->fingerprint);
    EXPECT_EQ(payload->pairing_token.view(), "token");
    EXPECT_EQ(payload->expires_at, "1970-01-01T00:00:00Z");
    auto refused = build_invitation_payload(*service, invitation, "under_score");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PairingErrorKind::InvalidInput);
  });
}

// Uses the real opening path instead of make(), so the identity and the port must survive in the
// data folder.
TEST_F(ControllerTest, OpensFromTheDataFolderAndKeepsItsIdentity) {
  auto opened = open_pairing_controller(dir_.path(), std::make_shared<test_support::FakeHost>());
  ASSERT_TRUE(opened) << opened.error();
  const std::string fingerprint = (*opened)->pairing_status_snapshot().fingerprint;
  EXPECT_EQ(fingerprint.size(), 64u);
  auto started = (*opened)->start_pairing(std::nullopt);
  ASSERT_TRUE(started) << started.error();
  // Drops the last reference, which stops the service and frees its port. Without this the
  // reopened controller could not take the same port again.
  opened->reset();
  auto reopened = open_pairing_controller(dir_.path(), std::make_shared<test_support::FakeHost>());
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->pairing_status_snapshot().fingerprint, fingerprint);
  auto again = (*reopened)->start_pairing(std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port, started->port);
}

}  // namespace
}  // namespace brisvale::pairing
