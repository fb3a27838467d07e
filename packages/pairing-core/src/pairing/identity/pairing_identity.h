// PairingIdentity: the desktop's long-lived TLS certificate and private key, both DER.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pairing/store/pairing_error.h"
#include "platform/secret_buffer.h"

namespace brisvale::pairing {

struct PairingIdentity {
  std::vector<uint8_t> certificate;  // X.509, DER
  platform::SecretBytes private_key;  // PKCS#8, DER; wiped when dropped

  PairingIdentity clone() const { return PairingIdentity{certificate, private_key.clone()}; }
};

// True when both the certificate bytes and the key bytes are equal.
bool identities_equal(const PairingIdentity& a, const PairingIdentity& b);

// The pair as an identity when a TLS server configuration can be built from it; otherwise that
// error, and the key bytes are wiped.
std::expected<PairingIdentity, PairingError> assemble_identity(std::vector<uint8_t> certificate,
                                                               platform::SecretBytes private_key);

}  // namespace brisvale::pairing
