/*
 * Converts bytes to and from hexadecimal text and compares secrets without revealing where they
 * differ.
 */
#include "platform/bytes.h"

#include <openssl/crypto.h>

namespace brisvale::platform {
namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

bool decode_hex(std::string_view text, std::span<uint8_t> out) {
  // The exact length is what keeps the reads below inside `text`; an odd number of digits fails
  // here too.
  if (text.size() != out.size() * 2) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Written pair by pair, so a bad digit later leaves the earlier bytes already changed. "9A"
    // gives 9 << 4 | 10 = 0x9A.
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views are equal without the call, as their data pointers may be null.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brisvale::platform
