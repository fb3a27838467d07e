// Data protection for the current user: small secrets sealed with AES-256-GCM under a 32-byte
// key kept in its own file, so that only someone who can read that file can open them.
//
// This stands in for the per-user data protection of other systems. It protects against other
// local users (the key file is 0600 in a 0700 folder, both owned by the user, and refused
// otherwise) and against copies of the sealed file made without the key file; it does not
// protect against anyone who can read the user's files, such as the holder of a stolen disk.
// There is never a clear-text fallback.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_buffer.h"

namespace brisvale::platform {

enum class DataProtectionError : uint8_t {
  FolderRefused,  // the folder is missing, not a directory, not the user's, or open to others
  KeyRefused,     // the key file is not a regular file of 32 bytes, not the user's, or open to others
  KeyMissing,     // no key file, so nothing sealed here can be opened
  KeyIo,          // the key file could not be read or written
  Sealed,         // the sealed bytes are not ours, were changed or cut, or belong to another key
  Cipher,         // the cipher library failed
};

std::string display_data_protection_error(DataProtectionError error);

// The key file's name inside the protected folder.
inline constexpr std::string_view kDataProtectionKeyName = "data-protection.key";

// Seals the bytes under the folder's key, creating the key file first when there is none (written
// through a temporary file, flushed, linked without replacing, the folder flushed).
std::expected<std::vector<uint8_t>, DataProtectionError> protect_data(int folder_fd, std::span<const uint8_t> plain);

// Opens bytes that protect_data sealed with the folder's key.
std::expected<SecretBytes, DataProtectionError> unprotect_data(int folder_fd, std::span<const uint8_t> sealed);

}  // namespace brisvale::platform
