// generate_identity_certificate: a new self-signed identity for the pairing service.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "pairing/identity/pairing_identity.h"
#include "pairing/store/pairing_error.h"

namespace brisvale::pairing {

// A fresh ECDSA P-256 key and a certificate signed with it (ecdsa-with-SHA256): a random
// positive 16-byte serial, valid from one day ago until 9999-12-31T23:59:59Z (the identity is
// never renewed; phones pin it), and one subject alternative name per entry in order, an IP
// address for a name that parses as IPv4 or IPv6, otherwise a DNS name, which must be ASCII.
// InvalidIdentity "subject names" for fewer than 1 or more than 16 names, "generation failed"
// for any other failure.
std::expected<PairingIdentity, PairingError> generate_identity_certificate(const std::vector<std::string>& names);

}  // namespace brisvale::pairing
