/*
 * Turns bytes into Base64 text and back, with one encoder and one decoder serving both alphabets.
 * The four public functions only choose an alphabet, or its reverse table built at compile time,
 * and a padding rule. The decoder accepts a text only if it is exactly what the encoder gives for
 * the decoded bytes, and returns none otherwise.
 */
#include "platform/base64.h"

#include <array>

namespace brisvale::platform {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

enum class Padding { Required, Refused };

// Maps a character to its index in the alphabet, and one outside it to -1. The cast to uint8_t
// keeps characters above 0x7F from becoming negative indexes where char is signed.
constexpr std::array<int8_t, 256> reverse_of(std::string_view alphabet) {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) values[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return values;
}

constexpr auto kStandardValues = reverse_of(kStandard);
constexpr auto kUrlSafeValues = reverse_of(kUrlSafe);

std::string encode(std::span<const uint8_t> bytes, std::string_view alphabet, Padding padding) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8, the exact length with padding and an
  // upper bound without it.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(alphabet[(group >> shift) & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  uint32_t group = uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
  text.push_back(alphabet[(group >> 18) & 0x3F]);
  text.push_back(alphabet[(group >> 12) & 0x3F]);
  if (rest == 2) text.push_back(alphabet[(group >> 6) & 0x3F]);
  if (padding == Padding::Required) text.append(rest == 1 ? "==" : "=");
  return text;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text, const std::array<int8_t, 256>& values,
                                           Padding padding) {
  size_t tail = 0;  // characters of the last, partial group
  if (padding == Padding::Required) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=' are removed, so "====" still leaves "==" for the loop to refuse.
    if (text.ends_with("==")) {
      text.remove_suffix(2);
    } else if (text.ends_with('=')) {
      text.remove_suffix(1);
    }
  }
  // Counted after the padding is gone: "Zg==" leaves 2. A single character over holds 6 bits, too
  // few for a byte.
  tail = text.size() % 4;
  if (tail == 1) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int held = 0;
  for (char c : text) {
    const int8_t value = values[static_cast<uint8_t>(c)];
    if (value < 0) return std::nullopt;  // '=' inside the text lands here too
    group = group << 6 | static_cast<uint32_t>(value);
    if (++held == 4) {
      bytes.push_back(static_cast<uint8_t>(group >> 16));
      bytes.push_back(static_cast<uint8_t>(group >> 8));
      bytes.push_back(static_cast<uint8_t>(group));
      group = 0;
      held = 0;
    }
  }
  if (tail == 2) {
    // Two characters hold 12 bits, 8 of data and 4 spare. "Zg" gives 25 << 6 | 32 = 1632, whose
    // low four bits are zero, and 1632 >> 4 = 102 is 'f'; "Zh" gives 1633 and is refused.
    if ((group & 0x0F) != 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(group >> 4));
  } else if (tail == 3) {
    if ((group & 0x03) != 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(group >> 10));
    bytes.push_back(static_cast<uint8_t>(group >> 2));
  }
  return bytes;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) { return encode(bytes, kStandard, Padding::Required); }

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  return decode(text, kStandardValues, Padding::Required);
}

std::string base64url_encode(std::span<const uint8_t> bytes) { return encode(bytes, kUrlSafe, Padding::Refused); }

std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text) {
  return decode(text, kUrlSafeValues, Padding::Refused);
}

}  // namespace brisvale::platform
