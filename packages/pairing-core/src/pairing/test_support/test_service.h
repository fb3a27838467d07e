// Test support: a pairing service running on 127.0.0.1 with a throwaway certificate, a fake host
// and time-outs that a busy machine never reaches, and the check that it left no descriptor, thread or permit behind.
// Header only; never part of the library.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "pairing/server/running_service.h"
#include "pairing/test_support/fake_host.h"
#include "pairing/test_support/test_client.h"
#include "pairing/test_support/test_tls.h"

namespace brisvale::pairing::test_support {

// Limits far above what a handshake, a head or a reply takes on a loaded machine, so that only a
// test about a limit ever meets one, and a connection the code wrongly keeps still ends in time.
inline ServiceTimeouts roomy_timeouts() {
  return ServiceTimeouts{std::chrono::milliseconds(30'000), std::chrono::milliseconds(30'000),
                         std::chrono::milliseconds(60'000), std::chrono::milliseconds(600'000)};
}

inline constexpr std::chrono::milliseconds kShortHandshakeTimeout{2000};
inline constexpr std::chrono::milliseconds kShortHeadTimeout{3000};

// For the tests of the handshake and head limits: short enough to wait for, long enough that a
// loaded machine still finishes a handshake well inside them. The two differ, so that a test can
// tell which one ended a connection.
inline ServiceTimeouts short_timeouts() {
  ServiceTimeouts timeouts = roomy_timeouts();
  timeouts.tls_handshake = kShortHandshakeTimeout;
  timeouts.header_read = kShortHeadTimeout;
  return timeouts;
}

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptors_before_ = open_descriptor_count();
    threads_before_ = thread_count();
    certificate_ = make_test_certificate();
    runtime_.emplace(2);
  }

  void TearDown() override {
    stop();
    runtime_.reset();
    host_.reset();
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before_; }))
        << thread_count() << " threads, " << threads_before_ << " before";
    EXPECT_EQ(open_descriptor_count(), descriptors_before_);
  }

  void start(ServiceTimeouts timeouts = roomy_timeouts(), std::shared_ptr<PairingStore> store = nullptr,
             uint16_t port = 0, boost::asio::ip::address address = boost::asio::ip::make_address("127.0.0.1")) {
    ServiceConfig config = service_config_for("desktop-0123456789abcdef", address, port, timeouts);
    tweak(config);
    auto service = launch_service(*runtime_, config, ServiceParts{std::move(store), host_, clock_},
                                  test_server_context(certificate_), "fingerprint");
    ASSERT_TRUE(service.has_value());
    service_.emplace(std::move(*service));
  }

  // Stops the service and checks that every job permit came back.
  void stop() {
    if (!service_) return;
    JobLimiter jobs = service_->jobs;
    stop_service(std::move(*service_));
    service_.reset();
    EXPECT_TRUE(eventually([&] { return jobs.all_permits_free(); }));
  }

  virtual void tweak(ServiceConfig&) {}

  uint16_t port() const { return service_->local_address.port(); }
  std::unique_ptr<TestClient> client() { return std::make_unique<TestClient>(test_client_context(certificate_), port()); }
  std::unique_ptr<TestClient> open_client() {
    auto c = client();
    EXPECT_TRUE(c->open());
    return c;
  }

  TestCertificate certificate_;
  std::optional<PairingRuntime> runtime_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>(1'700'000'000);
  std::optional<RunningService> service_;

 private:
  size_t descriptors_before_ = 0;
  size_t threads_before_ = 0;
};

}  // namespace brisvale::pairing::test_support
