// PairingController: the pairing half of the application's state. It owns the pairing store,
// the desktop's TLS identity (or the sentence why there is none), the runtime of the pairing
// side and the slot for at most one running HTTPS service, and through it the window starts the
// service on a permitted address, stops it, reports its status and builds invitation payloads.
//
// The operations are synchronous for their caller and must not be called from a thread of the
// pairing runtime. One mutex (the runtime lock) serialises a start from its first check to
// storing the new service, the status snapshot, taking the service out for the stop and the
// invitation command; the stop releases it before it waits for the service to end, so status
// requests and a new start are not held up by a stopping service.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pairing/exec/desktop_host.h"
#include "pairing/exec/service_config.h"
#include "pairing/identity/pairing_identity.h"
#include "pairing/server/pairing_status.h"
#include "pairing/server/running_service.h"
#include "pairing/store/pairing_store.h"

namespace brisvale::pairing {

inline constexpr std::string_view kPairingAlreadyOn = "Pairing is already on. Stop it before changing the address.";
inline constexpr std::string_view kPairingCouldNotStart = "Pairing could not start on that address.";

// The threads of the runtime a controller makes: half the cores, at least 2 and at most 4.
size_t pairing_io_thread_count();

// The text of an invitation's QR code, field by field in the order it is written.
struct InvitationPayload {
  uint64_t version = 2;
  std::string desktop_id;
  std::string endpoint;
  std::string certificate_fingerprint;
  platform::SecretText pairing_token;
  std::string expires_at;
};

// The QR code's text: the payload as one compact JSON object, keys in the order declared above.
std::string write_invitation_payload(const InvitationPayload& payload);

// The payload for `invitation` on the running service, its endpoint host taken from `host`;
// InvalidInput "host" when the host is neither an IP address nor a plain host name.
std::expected<InvitationPayload, PairingError> build_invitation_payload(const RunningService& service,
                                                                        const CreatedInvitation& invitation,
                                                                        std::string_view host);

class PairingController {
 public:
  // `identity` holds the sentence to answer every start with when the identity is unavailable.
  // The time-outs are the product's; only tests pass shorter ones.
  PairingController(std::shared_ptr<PairingStore> store, std::expected<PairingIdentity, std::string> identity,
                    std::optional<std::filesystem::path> port_file, std::shared_ptr<DesktopHost> workspace,
                    std::shared_ptr<const platform::Clock> clock, ServiceTimeouts timeouts = kServiceTimeouts);
  // Stops a running service.
  ~PairingController();
  PairingController(const PairingController&) = delete;
  PairingController& operator=(const PairingController&) = delete;

  // Starts the service on the checked address, the stored port first, then any free port.
  std::expected<PairingStatusSnapshot, std::string> start_pairing(std::optional<std::string_view> host);
  PairingStatusSnapshot pairing_status_snapshot();
  // The snapshot and, outside the lock, the suggested address.
  PairingStatus read_pairing_status();
  // Where the suggested address comes from: the computer's private network address unless the
  // owner says otherwise (a test program that must never offer a real address). Called before
  // the controller is shared.
  void set_address_suggestion(std::function<std::optional<std::string>()> suggest);
  // Takes the service out, sets its stop flag, signals shutdown, waits for its accept loop and
  // then at most 2 s for its job permits. Nothing happens when it is not running.
  void stop_pairing();

  // Runs `action` under the runtime lock with the running service, or null when it is off.
  template <typename Action>
  auto with_running_service(Action&& action) {
    std::lock_guard lock(runtime_mutex_);
    return action(service_ ? &*service_ : nullptr);
  }

  const std::shared_ptr<PairingStore>& store() const { return store_; }
  const std::shared_ptr<DesktopHost>& workspace() const { return workspace_; }
  const std::shared_ptr<const platform::Clock>& clock() const { return clock_; }

 private:
  std::string fingerprint() const;

  std::shared_ptr<PairingStore> store_;
  std::expected<PairingIdentity, std::string> identity_;
  std::optional<std::filesystem::path> port_file_;
  std::shared_ptr<DesktopHost> workspace_;
  std::shared_ptr<const platform::Clock> clock_;
  ServiceTimeouts timeouts_;
  PairingRuntime runtime_;
  std::mutex runtime_mutex_;
  std::optional<RunningService> service_;
  std::function<std::optional<std::string>()> suggest_address_;
};

// Opening at start-up: one system clock shared by the store, the controller and every service;
// the pairing store of the data folder (its failure fails the opening with the store's
// sentence); the TLS identity, whose failure only leaves pairing unavailable with its sentence;
// and the pairing-port file beside the store.
std::expected<std::shared_ptr<PairingController>, std::string> open_pairing_controller(
    const std::filesystem::path& data_folder, std::shared_ptr<DesktopHost> workspace);

}  // namespace brisvale::pairing
