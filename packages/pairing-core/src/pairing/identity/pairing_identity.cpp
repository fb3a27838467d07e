#include "pairing/identity/pairing_identity.h"

#include <utility>

#include "pairing/identity/tls_server_config.h"

namespace brisvale::pairing {

bool identities_equal(const PairingIdentity& a, const PairingIdentity& b) {
  return a.certificate == b.certificate && a.private_key == b.private_key;
}

std::expected<PairingIdentity, PairingError> assemble_identity(std::vector<uint8_t> certificate,
                                                               platform::SecretBytes private_key) {
  PairingIdentity identity{std::move(certificate), std::move(private_key)};
  // On failure the identity, and with it the key, is dropped and wiped here.
  if (auto config = build_tls_server_config(identity); !config) return std::unexpected(config.error());
  return identity;
}

}  // namespace brisvale::pairing
