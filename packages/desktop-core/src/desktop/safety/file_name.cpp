/*
 * Decides whether a text may serve as the name of one file, refusing the device names that Windows
 * reserves as well as forbidden characters. The name must first pass as a single plain name; it is
 * then decoded to code points, which the helpers test one by one and as a stem.
 */
#include <array>
#include <string>

#include "desktop/safety/authorized_folder.h"
#include "desktop/safety/relative_path.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

bool is_forbidden_character(char32_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return false;
  }
}

std::u32string upper_ascii(std::u32string text) {
  for (auto& c : text) {
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  }
  return text;
}

// Compares exactly, so the stem must already be in upper case. "COM1" and "LPT9" are reserved, as
// are the superscript digits one to three, while "COM0" and "COM10" pass.
bool is_reserved_stem(const std::u32string& stem) {
  static constexpr std::array<std::u32string_view, 4> kPlain = {U"CON", U"PRN", U"AUX", U"NUL"};
  for (auto reserved : kPlain) {
    if (stem == reserved) return true;
  }
  if (stem.size() != 4) return false;
  const std::u32string_view head(stem.data(), 3);
  if (head != U"COM" && head != U"LPT") return false;
  const char32_t digit = stem[3];
  return (digit >= U'1' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' || digit == U'\u00B3';
}

}  // namespace

FsResult<void> validate_file_name(std::string_view name) {
  const auto invalid = std::unexpected(FsSafetyError::of(FsSafetyErrorKind::InvalidFilename));
  if (!is_single_plain_name(name)) return invalid;

  const std::string text = platform::utf8_lossy(name);
  std::u32string chars;
  size_t pos = 0;
  while (auto c = platform::next_code_point(text, pos)) chars.push_back(*c);
  for (char32_t c : chars) {
    if (is_forbidden_character(c)) return invalid;
  }
  if (chars.back() == U' ' || chars.back() == U'.') return invalid;
  // Cutting at the first dot makes "con.tar.gz" count as "CON". Without a dot, npos lets substr
  // take the whole name.
  const size_t dot = chars.find(U'.');
  if (is_reserved_stem(upper_ascii(chars.substr(0, dot)))) return invalid;
  return {};
}

}  // namespace brisvale::desktop
