/*
 * Switches the pairing service on and off and describes it to the desktop. Opening gathers the
 * store, the identity and the clock; starting binds a port and keeps the running service; stopping
 * takes that service out and shuts it down. The running service is the state shared between calls,
 * guarded by runtime_mutex_, and its presence is what "on" means. Invitations are built from a
 * running service because they need its real port and fingerprint.
 */
#include "pairing/server/controller.h"

#include <algorithm>
#include <thread>

#include "pairing/identity/identity_files.h"
#include "pairing/identity/tls_server_config.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/secret_hash.h"
#include "pairing/protocol/timestamp.h"
#include "pairing/server/listen_address.h"
#include "pairing/server/port_file.h"

namespace brisvale::pairing {

namespace {

PairingStatusSnapshot snapshot_of(const std::optional<RunningService>& service, std::string fingerprint) {
  PairingStatusSnapshot snapshot;
  snapshot.fingerprint = std::move(fingerprint);
  // While pairing is off, only the fingerprint is filled in and the other fields keep their
  // defaults.
  if (!service) return snapshot;
  snapshot.running = true;
  snapshot.bind_address = service->listen_ip.to_string();
  snapshot.port = service->local_address.port();
  snapshot.loopback_only = is_loopback_address(service->listen_ip);
  return snapshot;
}

}  // namespace

size_t pairing_io_thread_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  // Half the cores, held between 2 and 4: 6 cores give 3 and 16 give 4. hardware_concurrency() may
  // return 0 when the count is unknown, which gives 2.
  return std::clamp<size_t>(cores / 2, 2, 4);
}

std::expected<InvitationPayload, PairingError> build_invitation_payload(const RunningService& service,
                                                                        const CreatedInvitation& invitation,
                                                                        std::string_view host) {
  auto endpoint_host_text = endpoint_host(host);
  if (!endpoint_host_text) return std::unexpected(PairingError::invalid_input("host"));
  InvitationPayload payload;
  payload.desktop_id = service.desktop_id;
  // The port comes from the bound address, since the configured port may have been 0. The host is
  // supplied by the caller and must pass endpoint_host first.
  payload.endpoint = "https://" + *endpoint_host_text + ":" + std::to_string(service.local_address.port());
  payload.certificate_fingerprint = service.fingerprint;
  payload.pairing_token = platform::SecretText::copy_of(invitation.token.view());
  payload.expires_at = format_rfc3339_utc(invitation.expires_at);
  return payload;
}

// Members appear in the order they are written here. The text contains the pairing token in the
// clear, so it must be handled as a secret like the token itself.
std::string write_invitation_payload(const InvitationPayload& payload) {
  CompactJsonWriter out;
  out.begin_object();
  out.key("version");
  out.u64(payload.version);
  out.key("desktopId");
  out.string(payload.desktop_id);
  out.key("endpoint");
  out.string(payload.endpoint);
  out.key("certificateFingerprint");
  out.string(payload.certificate_fingerprint);
  out.key("pairingToken");
  out.string(payload.pairing_token.view());
  out.key("expiresAt");
  out.string(payload.expires_at);
  out.end_object();
  return out.take();
}

std::expected<std::shared_ptr<PairingController>, std::string> open_pairing_controller(
    const std::filesystem::path& data_folder, std::shared_ptr<DesktopHost> workspace) {
  auto clock = std::make_shared<const platform::SystemClock>();
  auto store = open_pairing_store(data_folder, clock);
  if (!store) return std::unexpected(store.error());
  auto opened = open_pairing_identity(data_folder);
  // A store failure ends the opening, but an identity failure is kept as a sentence inside the
  // controller. The controller then still exists, and start_pairing returns that sentence.
  std::expected<PairingIdentity, std::string> identity =
      opened ? std::expected<PairingIdentity, std::string>(std::move(*opened))
             : std::unexpected(identity_unavailable_sentence(opened.error()));
  return std::make_shared<PairingController>(std::move(*store), std::move(identity), data_folder / kPortFileName,
                                             std::move(workspace), std::move(clock));
}

PairingController::PairingController(std::shared_ptr<PairingStore> store,
                                     std::expected<PairingIdentity, std::string> identity,
                                     std::optional<std::filesystem::path> port_file,
                                     std::shared_ptr<DesktopHost> workspace,
                                     std::shared_ptr<const platform::Clock> clock, ServiceTimeouts timeouts)
    : store_(std::move(store)),
      identity_(std::move(identity)),
      port_file_(std::move(port_file)),
      workspace_(std::move(workspace)),
      clock_(std::move(clock)),
      timeouts_(timeouts),
      runtime_(pairing_io_thread_count()) {}

// The body of a destructor runs before the members are destroyed, so the service is stopped while
// runtime_ and the store still exist.
PairingController::~PairingController() { stop_pairing(); }

std::string PairingController::fingerprint() const {
  if (!identity_) return "";
  return fingerprint_certificate(identity_->certificate);
}

std::expected<PairingStatusSnapshot, std::string> PairingController::start_pairing(
    std::optional<std::string_view> host) {
  if (!identity_) return std::unexpected(identity_.error());
  auto listen_ip = check_bind_address(host);
  if (!listen_ip) return std::unexpected(listen_ip.error());
  {
    // Held through the whole launch, so of two simultaneous starts the second waits and then finds
    // pairing already on.
    std::lock_guard lock(runtime_mutex_);
    if (service_) return std::unexpected(std::string(kPairingAlreadyOn));
    const std::string certificate_fingerprint = fingerprint();
    // Derived from the certificate, so the desktop keeps its id across restarts as long as the
    // certificate stays the same.
    const std::string desktop_id = "desktop-" + certificate_fingerprint.substr(0, 16);

    std::vector<uint16_t> candidates;
    if (port_file_) {
      if (auto stored = read_port_file(*port_file_)) candidates.push_back(*stored);
    }
    // The remembered port is tried first, so that endpoints already given to phones can keep
    // working. Port 0 follows and lets the system choose: a stored 50123 gives the candidates
    // 50123 and 0.
    candidates.push_back(0);

    std::optional<RunningService> started;
    for (uint16_t port : candidates) {
      ServiceConfig config = service_config_for(desktop_id, *listen_ip, port, timeouts_);
      if (!validate_service_config(config)) continue;
      // Built again in each round because launch_service takes the context over, even when the
      // launch then fails.
      auto tls = build_tls_server_config(*identity_);
      if (!tls) continue;
      auto service = launch_service(runtime_, std::move(config), ServiceParts{store_, workspace_, clock_},
                                    std::move(tls->context), certificate_fingerprint);
      if (!service) continue;
      started.emplace(std::move(*service));
      break;
    }
    if (!started) return std::unexpected(std::string(kPairingCouldNotStart));
    // Stores the port actually bound, not the candidate, which may be 0. A failed write is ignored
    // because the service already runs and only the next start loses the hint.
    if (port_file_) (void)write_port_file(*port_file_, started->local_address.port());
    service_ = std::move(started);
  }
  // Called after the block ends because it locks runtime_mutex_ itself.
  return pairing_status_snapshot();
}

PairingStatusSnapshot PairingController::pairing_status_snapshot() {
  std::lock_guard lock(runtime_mutex_);
  return snapshot_of(service_, fingerprint());
}

PairingStatus PairingController::read_pairing_status() {
  // The lock is released when the snapshot returns, so the address suggestion below runs without
  // it and cannot hold up a start or stop.
  PairingStatusSnapshot snapshot = pairing_status_snapshot();
  return PairingStatus{snapshot.running,     std::move(snapshot.bind_address), snapshot.port,
                       std::move(snapshot.fingerprint), snapshot.loopback_only,
                       suggest_address_ ? suggest_address_() : suggest_lan_address()};
}

void PairingController::set_address_suggestion(std::function<std::optional<std::string>()> suggest) {
  suggest_address_ = std::move(suggest);
}

void PairingController::stop_pairing() {
  std::optional<RunningService> service;
  {
    std::lock_guard lock(runtime_mutex_);
    // The service leaves the shared state under the lock but is stopped outside it. Status calls
    // need not wait for the shutdown and already report pairing as off, and a second stop finds
    // nothing and returns.
    service.swap(service_);
  }
  if (service) stop_service(std::move(*service));
}

}  // namespace brisvale::pairing
