/*
 * Turns an identity into its stored text and back, and keeps plain copies of the key short-lived.
 * Encoding collects the text in a secret buffer and wipes the Base64 string it came from; parsing
 * pulls two lines through one reader, certificate first, and leaves it to assemble_identity to
 * decide whether the pair fits.
 */
#include "pairing/identity/identity_text.h"

#include <utility>

#include "platform/base64.h"
#include "platform/try.h"

namespace brisvale::pairing {

namespace {

constexpr std::string_view kUnreadable = "stored identity unreadable";

void wipe_string(std::string& text) {
  // Wipes the capacity and not just the size, and does so before clear(), which resets the length
  // but leaves the bytes in memory.
  platform::wipe_bytes(text.data(), text.capacity() + 1);
  text.clear();
}

}  // namespace

platform::SecretText encode_identity_text(const PairingIdentity& identity) {
  const std::string certificate = platform::base64_encode(identity.certificate);
  std::string key = platform::base64_encode(identity.private_key.span());
  platform::SecretText text(certificate.size() + key.size() + 2);
  text.append(certificate);
  text.append("\n");
  text.append(key);
  text.append("\n");
  wipe_string(key);
  return text;
}

std::expected<platform::SecretBytes, PairingError> IdentityLineReader::read_identity_line() {
  if (rest_.empty()) return std::unexpected(PairingError::invalid_identity(kUnreadable));
  std::string_view line = rest_;
  const size_t end = rest_.find('\n');
  // The last line may lack its line feed; it is then taken whole, and a carriage return at its end
  // is not dropped.
  if (end == std::string_view::npos) {
    rest_ = {};
  } else {
    line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  std::optional<std::vector<uint8_t>> decoded = platform::base64_decode(line);
  if (!decoded) return std::unexpected(PairingError::invalid_identity(kUnreadable));
  platform::SecretBytes bytes = platform::SecretBytes::copy_of(*decoded);
  platform::wipe_bytes(decoded->data(), decoded->capacity());
  return bytes;
}

std::expected<PairingIdentity, PairingError> parse_identity_text(std::string_view text) {
  IdentityLineReader reader(text);
  platform::SecretBytes certificate = BRISVALE_TRY(reader.read_identity_line());
  platform::SecretBytes key = BRISVALE_TRY(reader.read_identity_line());
  return assemble_identity(std::vector<uint8_t>(certificate.data(), certificate.data() + certificate.size()),
                           std::move(key));
}

}  // namespace brisvale::pairing
