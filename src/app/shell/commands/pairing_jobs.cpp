// The pairing commands: the service's status, start and stop, and the invitation a phone scans.
//
// The pairing controller's operations are synchronous and may wait (a start binds and writes the
// port file, a stop waits up to 2 s for the service's jobs), so each of these bodies runs as one
// blocking-pool job like the other commands; the command tasks on the shared runtime only await
// them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/records/command_records.h"
#include "app/shell/commands/command_bodies.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/timestamp.h"
#include "pairing/server/controller.h"
#include "pairing/server/listen_address.h"

namespace brisvale::app {
namespace {

// What `create_pairing_invitation` answers: the QR code's text, where and to whom the phone
// connects, until when, the folders it will see, and whether only this computer can reach it.
struct PairingInvitation {
  std::string payload_json;
  std::string endpoint;
  std::string fingerprint;
  std::string expires_at;
  int64_t expires_at_unix = 0;
  std::vector<NamedItem> folders;
  bool loopback_only = false;
};

std::string write_pairing_invitation(const PairingInvitation& invitation) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  out.key("payloadJson");
  out.string(invitation.payload_json);
  out.key("endpoint");
  out.string(invitation.endpoint);
  out.key("fingerprint");
  out.string(invitation.fingerprint);
  out.key("expiresAt");
  out.string(invitation.expires_at);
  out.key("expiresAtUnix");
  out.i64(invitation.expires_at_unix);
  write_named_items(out, "folders", invitation.folders);
  out.key("loopbackOnly");
  out.boolean(invitation.loopback_only);
  out.end_object();
  return out.take();
}

}  // namespace

uint64_t invitation_lifetime_secs(std::optional<int64_t> requested) {
  if (!requested) return kDefaultInvitationSecs;
  return static_cast<uint64_t>(std::clamp(*requested, kShortestInvitationSecs, kLongestInvitationSecs));
}

CommandOutcome pairing_service_status_job(CommandInput& input) {
  return write_pairing_status(input.state->pairing->read_pairing_status());
}

CommandOutcome start_pairing_service_job(CommandInput& input) {
  const auto& host = input.optional_text(0);
  auto started = input.state->pairing->start_pairing(host ? std::optional<std::string_view>(*host) : std::nullopt);
  if (!started) return std::unexpected(std::move(started.error()));
  // The snapshot of the start is dropped: the status read now also carries the suggested address.
  return write_pairing_status(input.state->pairing->read_pairing_status());
}

CommandOutcome stop_pairing_service_job(CommandInput& input) {
  input.state->pairing->stop_pairing();
  return write_pairing_status(input.state->pairing->read_pairing_status());
}

CommandOutcome create_pairing_invitation_job(CommandInput& input) {
  const uint64_t lifetime = invitation_lifetime_secs(input.optional_signed64(0));
  // The folders are read before the controller's lock is taken: the registry lock and the
  // controller's are never held together.
  auto folders = list_open_folder_refs(*input.state->workspace);
  if (!folders) return std::unexpected(display_folder_error(folders.error()));
  if (folders->empty()) return std::unexpected(std::string(kChooseFolderFirst));

  std::vector<std::string> sources;
  sources.reserve(folders->size());
  for (const auto& folder : *folders) sources.push_back(folder.id);

  pairing::PairingController& controller = *input.state->pairing;
  // The created invitation, with its token, lives only inside this call: leaving it wipes the
  // token, whatever the reply.
  return controller.with_running_service([&](const pairing::RunningService* service) -> CommandOutcome {
    if (service == nullptr) return std::unexpected(std::string(kTurnPairingOn));
    auto invitation = controller.store()->create_invitation(lifetime, sources);
    if (!invitation) {
      // Waiting helps only at the limit of open invitations; any other failure is the store's own.
      return std::unexpected(std::string(pairing::is_open_invitation_limit(invitation.error())
                                             ? kInvitationNotCreated
                                             : pairing::kPairedDevicesNotWritten));
    }
    auto payload = pairing::build_invitation_payload(*service, *invitation, service->listen_ip.to_string());
    if (!payload) return std::unexpected(std::string(kPairingDetailsNotBuilt));

    PairingInvitation answer{.payload_json = pairing::write_invitation_payload(*payload),
                             .endpoint = payload->endpoint,
                             .fingerprint = payload->certificate_fingerprint,
                             .expires_at = pairing::format_rfc3339_utc(invitation->expires_at),
                             .expires_at_unix = invitation->expires_at,
                             .folders = {},
                             .loopback_only = pairing::is_loopback_address(service->listen_ip)};
    answer.folders.reserve(folders->size());
    for (auto& folder : *folders) answer.folders.push_back(NamedItem{std::move(folder.id), std::move(folder.name)});
    return write_pairing_invitation(answer);
  });
}

}  // namespace brisvale::app
