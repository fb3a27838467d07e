// PairingStore: the pairing database pairing.sqlite3 of invitations, paired devices and the
// folders (source ids) each may see, and the check of a device's bearer credential.
//
// Secrets leave the store once, in the result of the operation that made them (an invitation
// token, a device credential), in buffers that wipe themselves; the database keeps only their
// 32-byte hashes. Every operation reads the clock once, before it takes the store's one mutex,
// and holds that mutex for all of its database work; a write runs in one immediate transaction.
// A holder that leaves by an exception poisons the mutex for good.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pairing/store/pairing_error.h"
#include "platform/secret_buffer.h"
#include "platform/clock.h"
#include "platform/poisonable.h"
#include "platform/sqlite.h"

namespace brisvale::pairing {

inline constexpr std::string_view kPairingDatabaseFileName = "pairing.sqlite3";
inline constexpr int32_t kPairingApplicationId = 0x42565052;  // "BVPR"
inline constexpr int32_t kPairingUserVersion = 1;

inline constexpr size_t kMaxOpenInvitations = 8;
inline constexpr size_t kMaxUnrevokedDevices = 64;
inline constexpr uint64_t kMaxInvitationLifetimeSecs = 3600;
inline constexpr size_t kMaxInvitationSources = 64;
// Consumed and expired invitations are kept this long before a creation prunes them.
inline constexpr int64_t kInvitationRetentionSecs = 86400;

// The sentence start-up shows when the database cannot be opened.
inline constexpr std::string_view kPairingStoreOpenFailure = "The paired-device list could not be opened.";

struct CreatedInvitation {
  platform::SecretText token;  // 43 characters, shown once
  int64_t expires_at = 0;
};

struct RedeemedDevice {
  std::string device_id;              // 22 characters
  platform::SecretText credential;              // device id, ".", secret; shown once
  std::vector<std::string> sources;   // ascending byte order
  int64_t expires_at = 0;
};

struct CredentialCheck {
  enum class Kind : uint8_t { Authorized, Unauthorized, Revoked, Failed };
  Kind kind = Kind::Failed;
  std::string device_id;          // Authorized only
  std::set<std::string> sources;  // Authorized only

  static CredentialCheck of(Kind kind) { return CredentialCheck{kind, {}, {}}; }
};

struct DeviceRow {
  std::string device_id;
  std::string name;
  int64_t created_at = 0;
  int64_t expires_at = 0;
  std::optional<int64_t> revoked_at;
  std::vector<std::string> sources;  // ascending
  bool operator==(const DeviceRow&) const = default;
};

// An open folder as the window knows it: its source id and its name.
struct OpenFolderRef {
  std::string id;
  std::string name;
};

// One paired device as the window lists it.
struct PairedDeviceView {
  std::string device_id;
  std::string name;
  int64_t paired_at = 0;
  int64_t expires_at = 0;
  std::optional<int64_t> revoked_at;
  std::vector<std::string> folders;  // one name per source id, in source-id order
  bool operator==(const PairedDeviceView&) const = default;
};

inline constexpr std::string_view kFolderNoLongerOpen = "A folder that is no longer open";
inline constexpr std::string_view kPairedDevicesUnreadable = "The paired-device list could not be read.";
// The sentence for a change the store could not write (a full disk, a damaged file).
inline constexpr std::string_view kPairedDevicesNotWritten = "The paired-device list could not be written.";

class PairingStore {
 public:
  PairingStore(std::shared_ptr<const platform::Clock> clock, platform::Database connection);

  // A new invitation for 1..=3600 seconds to 1..=64 valid source ids (stored once each).
  // InvalidInput "invitation lifetime", "source ids", "too many active invitations" (8 open).
  std::expected<CreatedInvitation, PairingError> create_invitation(uint64_t lifetime_secs,
                                                                   const std::vector<std::string>& source_ids);

  // A new device for an open invitation, holding the invitation's sources. None when refused:
  // a token of the wrong form, an unknown, consumed or expired invitation, 64 unrevoked devices,
  // or a lost race for the invitation; nothing changes then. InvalidInput "device name".
  std::expected<std::optional<RedeemedDevice>, PairingError> redeem_invitation(std::string_view token,
                                                                               std::string_view device_name,
                                                                               uint64_t credential_lifetime_secs);

  // The bearer credential's standing. Its timing does not tell whether the device id exists.
  CredentialCheck verify_device_credential(std::string_view credential);

  // True when a trusted device was revoked now; false for an unknown or already revoked one.
  std::expected<bool, PairingError> revoke_device(std::string_view device_id);

  // Adds the source to every trusted device and every open invitation.
  std::expected<void, PairingError> grant_source_to_all(std::string_view source_id);

  // True when the trusted, unexpired device now holds the source.
  std::expected<bool, PairingError> grant_source_to_device(std::string_view device_id, std::string_view source_id);

  // Every device, revoked and expired ones too, by pairing time, each with its sources.
  std::expected<std::vector<DeviceRow>, PairingError> list_paired_devices_rows();

  // For tests of the poisoned paths.
  void poison_for_test() { connection_.poison_for_test(); }

 private:
  std::shared_ptr<const platform::Clock> clock_;
  platform::Poisonable<platform::Database> connection_;
};

// Whether create_invitation refused because kMaxOpenInvitations are open, which only waiting for
// them to expire or be used can change.
bool is_open_invitation_limit(const PairingError& error);

// Opens (creating when new) data_folder/pairing.sqlite3. A file of another application or schema
// version is refused and left unchanged. Failure: kPairingStoreOpenFailure.
std::expected<std::shared_ptr<PairingStore>, std::string> open_pairing_store(
    const std::filesystem::path& data_folder, std::shared_ptr<const platform::Clock> clock);

// The devices for the window: each source id named after the open folder of that id (the first
// in the list), kFolderNoLongerOpen when none is open. A store failure: kPairedDevicesUnreadable.
std::expected<std::vector<PairedDeviceView>, std::string> load_paired_devices(
    PairingStore& store, const std::vector<OpenFolderRef>& open_folders);

// 32 random bytes as 43 characters of unpadded URL-safe Base64; the raw bytes are wiped.
platform::SecretText random_token();

}  // namespace brisvale::pairing
