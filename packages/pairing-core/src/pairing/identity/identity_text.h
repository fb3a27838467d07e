// The identity text in which an identity is stored: two lines of canonical standard Base64, the
// certificate's DER and then the PKCS#8 key's DER.
#pragma once

#include <expected>
#include <string_view>

#include "pairing/identity/pairing_identity.h"
#include "pairing/store/pairing_error.h"
#include "platform/secret_buffer.h"

namespace brisvale::pairing {

// The certificate in standard Base64 with padding, a line feed, the key the same way, a line feed.
platform::SecretText encode_identity_text(const PairingIdentity& identity);

// Reads the lines of an identity text: lines end at a line feed, one carriage return before it is
// dropped, and only the lines asked for are looked at.
class IdentityLineReader {
 public:
  explicit IdentityLineReader(std::string_view text) : rest_(text) {}
  // The decoded bytes of the next line. No further line, or a line that is not canonical
  // Base64: InvalidIdentity "stored identity unreadable".
  std::expected<platform::SecretBytes, PairingError> read_identity_line();

 private:
  std::string_view rest_;
};

// Reads a certificate line and a key line from the text and assembles them.
std::expected<PairingIdentity, PairingError> parse_identity_text(std::string_view text);

}  // namespace brisvale::pairing
