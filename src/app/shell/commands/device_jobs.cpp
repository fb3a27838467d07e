// The paired-phone commands: the list of paired phones and revoking one. Both use the pairing
// store's own lock, never the controller's, so they answer while pairing starts or stops.
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/shell/commands/command_bodies.h"
#include "pairing/protocol/json_write.h"
#include "pairing/store/pairing_store.h"

namespace brisvale::app {

CommandOutcome list_paired_devices_job(CommandInput& input) {
  // The open folders are read first because the store needs their ids and names to turn each
  // phone's shared folders into names to show.
  auto folders = list_open_folder_refs(*input.state->workspace);
  if (!folders) return std::unexpected(display_folder_error(folders.error()));
  std::vector<pairing::OpenFolderRef> refs;
  refs.reserve(folders->size());
  // The strings are moved out, so `folders` must not be read after this loop.
  for (auto& folder : *folders) refs.push_back({std::move(folder.id), std::move(folder.name)});

  auto devices = pairing::load_paired_devices(*input.state->pairing->store(), refs);
  // The store's own sentence is passed on unchanged, unlike the fixed one used for a failed
  // revocation.
  if (!devices) return std::unexpected(std::move(devices.error()));
  pairing::CompactJsonWriter out;
  out.begin_array();
  for (const auto& device : *devices) {
    out.begin_object();
    out.key("deviceId");
    out.string(device.device_id);
    out.key("name");
    out.string(device.name);
    out.key("pairedAt");
    out.i64(device.paired_at);
    out.key("expiresAt");
    out.i64(device.expires_at);
    // The key is written for each phone, with null while it is not revoked, so the page can rely
    // on its presence.
    out.key("revokedAt");
    if (device.revoked_at) {
      out.i64(*device.revoked_at);
    } else {
      out.null();
    }
    out.key("folders");
    out.begin_array();
    for (const auto& name : device.folders) out.string(name);
    out.end_array();
    out.end_object();
  }
  out.end_array();
  return out.take();
}

// Answers true when this call revoked the phone and false when the id is unknown or already
// revoked; only a store failure gives a sentence.
CommandOutcome revoke_paired_device_job(CommandInput& input) {
  auto revoked = input.state->pairing->store()->revoke_device(input.text(0));
  if (!revoked) return std::unexpected(std::string(kDeviceNotRevoked));
  return std::string(*revoked ? "true" : "false");
}

}  // namespace brisvale::app
