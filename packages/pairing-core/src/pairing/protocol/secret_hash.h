// SHA-256 digests of the pairing side: the fingerprint of the desktop's TLS certificate and the
// hash under which invitation tokens and device credentials are stored.
//
// The hash is SHA-256 over a fixed 26-byte domain prefix, the purpose's 10-byte label, one zero
// byte and the secret's bytes. The prefix and the labels must never change once a pairing
// database holds hashes: every stored token and credential would stop matching.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisvale::pairing {

enum class PairingSecretPurpose : uint8_t { InvitationToken, DeviceCredential };

using Sha256Digest = std::array<uint8_t, 32>;

inline constexpr std::string_view kPairingSecretPrefix = "brisvale-pairing-secret-v1";

// The purpose's 10-byte ASCII label ("invitation", "credential").
std::string_view pairing_secret_label(PairingSecretPurpose purpose);

// 64 lower-case hexadecimal digits of SHA-256 over the certificate's DER bytes.
std::string fingerprint_certificate(std::span<const uint8_t> der);

// The 32-byte hash of a secret (its UTF-8 bytes, unchanged) for the given purpose.
Sha256Digest hash_pairing_secret(PairingSecretPurpose purpose, std::string_view secret);

}  // namespace brisvale::pairing
