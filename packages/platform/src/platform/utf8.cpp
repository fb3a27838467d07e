/*
 * Decodes UTF-8 strictly and builds validation, replacement and counting on one decoder,
 * sequence_length. That decoder reports either a sequence's length or how many bytes to skip, at
 * least one, so the loops here move forward on broken input too. The lossy copy and the two
 * counters step over the same ill-formed pieces and therefore agree on how many replacements a
 * text needs.
 */
#include "platform/utf8.h"

namespace brisvale::platform {

namespace {

// Length of the well-formed sequence starting at `pos`, or 0 when it is ill-formed. On an
// ill-formed start, `bad` receives the length of the maximal ill-formed subsequence (at least 1).
size_t sequence_length(std::string_view s, size_t pos, char32_t& cp, size_t& bad) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t need;
  // Only the first continuation byte has a range that depends on the lead byte; narrowing it
  // rejects bad values before they are assembled.
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 followed by less than A0 would be overlong, and ED followed by more than 9F would be a
    // surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) {
      bad = i;
      return 0;
    }
    const auto b = static_cast<uint8_t>(s[pos + i]);
    const uint8_t l = i == 1 ? lo : 0x80;
    const uint8_t h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, so it is tried again as a start: E2 82 41 gives one
      // replacement for two bytes, then "A".
      bad = i;
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Most names are ASCII, which needs no decoding.
    if (static_cast<uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!next_code_point(bytes, pos)) return false;
  }
  return true;
}

std::optional<char32_t> next_code_point(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  char32_t cp = 0;
  size_t bad = 0;
  const size_t len = sequence_length(text, pos, cp, bad);
  if (len == 0) return std::nullopt;
  pos += len;
  return cp;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t len = sequence_length(bytes, pos, cp, bad);
    if (len == 0) {
      // U+FFFD takes three bytes, so the output can outgrow the space reserved from the input's
      // size.
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t len = sequence_length(text, pos, cp, bad);
    if (len == 0) {
      units += 1;
      pos += bad;
    } else {
      // Code points from U+10000 up need a surrogate pair in UTF-16.
      units += cp >= 0x10000 ? 2 : 1;
      pos += len;
    }
  }
  return units;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t len = sequence_length(text, pos, cp, bad);
    pos += len == 0 ? bad : len;
    ++count;
  }
  return count;
}

// The range picks the number of bytes, and each continuation byte carries six bits: U+20AC becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace brisvale::platform
