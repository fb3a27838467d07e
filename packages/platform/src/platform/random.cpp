/*
 * Fills buffers from getrandom and shapes sixteen such bytes into a version-4 UUID and its text
 * form.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/eintr.h"

namespace brisvale::platform {

void fill_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked for, so each round continues behind those
    // already written.
    const ssize_t n = retry_on_eintr([&] { return ::getrandom(out.data() + done, out.size() - done, 0); });
    if (n < 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

UuidBytes uuid_v4_bytes() {
  UuidBytes bytes{};
  fill_random(bytes);
  // Replaces the high four bits only: 0xAB becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Replaces the top two bits only: 0xFF becomes 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string format_uuid(const UuidBytes& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens precede bytes 4, 6, 8 and 10, giving 32 digits plus 4 hyphens, the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[uuid[i] >> 4]);
    text.push_back(kHex[uuid[i] & 0x0F]);
  }
  return text;
}

}  // namespace brisvale::platform
