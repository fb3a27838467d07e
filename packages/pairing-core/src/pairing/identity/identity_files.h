// The desktop's TLS identity on disk: made once, kept in pairing-identity.dpapi under the user's
// data protection, and migrated from the clear pairing-identity.pem of older installations.
//
// The protected file is written through a temporary file, flushed, linked into place without
// ever replacing an existing one, and the folder flushed, so it exists either whole or not at
// all; of two writers the later one reads the earlier one's file back. The application never
// replaces or deletes it. Every identity read is checked by building a TLS configuration from it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/identity/pairing_identity.h"
#include "pairing/store/pairing_error.h"
#include "platform/secret_buffer.h"

namespace brisvale::pairing {

inline constexpr std::string_view kProtectedIdentityFileName = "pairing-identity.dpapi";
inline constexpr std::string_view kLegacyIdentityFileName = "pairing-identity.pem";

// The identity of the data folder, under one process-wide lock: the protected one, the legacy
// one migrated into protection (and its file deleted once the two agree), or a new one when
// neither file exists. Two different identities fail and leave both files as they are.
std::expected<PairingIdentity, PairingError> open_pairing_identity(const std::filesystem::path& data_folder);

// The identity of the protected file; none when the file does not exist.
std::expected<std::optional<PairingIdentity>, PairingError> load_secure_identity(const std::filesystem::path& path);

// Writes the identity unless the file already exists, then reads the file back; what was read
// back is the result, so an existing file wins over the identity passed in.
std::expected<PairingIdentity, PairingError> store_secure_identity(const std::filesystem::path& path,
                                                                   const PairingIdentity& identity);

// The unprotected text of the file (valid UTF-8); none when the file does not exist.
std::expected<std::optional<platform::SecretBytes>, PairingError> unprotect_identity(
    const std::filesystem::path& path);

// Protects and writes the text. True when the file was written, false when a file of that name
// already existed (it is left as it was).
std::expected<bool, PairingError> protect_identity(const std::filesystem::path& path, std::string_view text);

// The identity of the legacy clear-text file; none when the file does not exist.
std::expected<std::optional<PairingIdentity>, PairingError> load_legacy_identity(const std::filesystem::path& path);

// "Pairing is unavailable: the secure pairing identity could not be opened (<error>). Paired
// devices and any legacy identity file were left unchanged."
std::string identity_unavailable_sentence(const PairingError& error);

}  // namespace brisvale::pairing
