/*
 * Decides whether texts and whole decisions are acceptable, with byte tests where a rule concerns
 * only ASCII and UTF-8 decoding where it concerns characters. Identifier checks share one look-up
 * table, timestamp and month checks share digits_at, and display names, undo tokens and image
 * revisions go through is_plain_text. Folder names and reply texts are walked one code point at a
 * time. validate_pending_decision combines several of these checks. Nothing here changes shared
 * state, so the checks can run in any order.
 */
#include "pairing/protocol/field_checks.h"

#include <array>

#include "platform/utf8.h"

namespace brisvale::pairing {

namespace {

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_id_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == ':' || c == '-';
}

// Identifiers are checked for every operation of a batch: one table look-up per byte.
constexpr std::array<bool, 256> kIdChars = [] {
  std::array<bool, 256> table{};
  // Bytes from 0x80 up stay false because is_id_char accepts only ASCII, so an identifier cannot
  // hold a multi-byte character.
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = is_id_char(static_cast<char>(c));
  return table;
}();

bool all_id_chars(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would index outside the table
    // without the cast.
    if (!kIdChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// The value of `count` ASCII digits at `pos`, or -1 when one of them is not a digit.
int digits_at(std::string_view text, size_t pos, size_t count) {
  // Nothing here checks bounds, so callers fix the text's length first. "12" gives 1, then 1 * 10
  // + 2 = 12; a sign or space gives -1.
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!is_ascii_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since month - 1 indexes the table.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Testing bytes is enough because every byte of a multi-byte UTF-8 character is 0x80 or above.
    // U+0085, stored as C2 85, therefore passes.
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool is_plain_text(std::string_view text, size_t max_utf16_units) {
  // The byte limit refuses very long texts before they are scanned. With a limit of 128 units, up
  // to 128 bytes need no counting, 129 to 512 bytes are counted, and more is refused at once.
  if (text.empty() || text.size() > 4 * max_utf16_units) return false;
  if (has_control_character(text)) return false;
  // A UTF-8 text never has more UTF-16 units than bytes.
  return text.size() <= max_utf16_units || platform::utf16_length(text) <= max_utf16_units;
}

bool is_safe_id(std::string_view text) {
  if (text.empty() || text.size() > 256) return false;
  if (!all_id_chars(text)) return false;
  if (text.find("..") != std::string_view::npos) return false;
  if (text[0] == '.') return false;
  // This is the shape of a Windows drive prefix: "c:x" is refused, while "1:" and "ab:" pass.
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return false;
  return true;
}

bool is_valid_source_id(std::string_view text) {
  // Looser than is_safe_id: ".a", "a..b" and "C:x" pass, so a valid source id must not be taken
  // for a safe one.
  return !text.empty() && text.size() <= 128 && all_id_chars(text);
}

bool is_safe_display_name(std::string_view text) {
  if (!is_plain_text(text, 128)) return false;
  if (text == "." || text == "..") return false;
  return text.find_first_of("/\\") == std::string_view::npos;
}

bool is_listed_file_name(std::string_view name) {
  return is_reply_text(name, 255) && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

bool is_rfc3339_utc(std::string_view text) {
  // Fixing the length first keeps every index below in range.
  if (text.size() != 20 && text.size() != 24) return false;
  if (text.back() != 'Z') return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
  if (text.size() == 24 && (text[19] != '.' || digits_at(text, 20, 3) < 0)) return false;
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2);
  const int second = digits_at(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  if (month < 1 || month > 12) return false;
  // Must follow the month check, because days_in_month indexes by month.
  if (day < 1 || day > days_in_month(year, month)) return false;
  return hour <= 23 && minute <= 59 && second <= 59;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // One pass: the trimmed text runs from the first character that is not white space to the
  // end of the last such character.
  size_t pos = 0;
  size_t start = std::string_view::npos;
  size_t end = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    const std::optional<char32_t> c = platform::next_code_point(text, pos);
    // A byte that does not decode is stepped over alone, so the loop still advances.
    if (!c) pos = at + 1;
    // White space leaves the end where it was, so inner spaces survive once more text follows. For
    // "  a b  " the start is 2 and the end goes from 3 to 5, giving "a b".
    if (c && is_unicode_white_space(*c)) continue;
    if (start == std::string_view::npos) start = at;
    end = pos;
  }
  if (start == std::string_view::npos) return text.substr(text.size());
  return text.substr(start, end - start);
}

std::optional<std::string> normalize_folder_name(std::string_view text) {
  // Must come before the loop, which dereferences each decoded code point without testing it.
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // Tested after trimming, so leading spaces cannot hide the dot.
  if (trimmed[0] == '.') return std::nullopt;
  size_t count = 0;
  size_t pos = 0;
  while (pos < trimmed.size()) {
    const char32_t c = *platform::next_code_point(trimmed, pos);
    if (++count > 100) return std::nullopt;
    if (c == '/' || c == '\\' || is_c0_c1_control(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

bool is_valid_pile(std::string_view text) {
  if (text == "screenshots" || text == "big_videos") return true;
  // The length is 6 + 4 + 1 + 2 = 13, which puts the year at 6, the hyphen at 10 and the month at
  // 11.
  if (text.size() != 13 || text.substr(0, 6) != "month:" || text[10] != '-') return false;
  if (digits_at(text, 6, 4) < 0) return false;
  const int month = digits_at(text, 11, 2);
  return month >= 1 && month <= 12;
}

bool is_valid_undo_token(std::string_view text) { return is_plain_text(text, 2048); }

bool validate_pending_decision(const PendingDecision& decision) {
  if (decision.image.source.kind != SourceKind::Computer) return false;
  if (!is_valid_source_id(decision.image.source.id)) return false;
  if (!is_safe_id(decision.image.id)) return false;
  if (decision.revision < 1 || decision.revision > kMaxRevision) return false;
  if (!is_plain_text(decision.expected_image_revision, 256)) return false;
  // Without a destination, the action is not restricted here.
  if (!decision.destination) return true;
  return decision.destination->kind == DestinationKind::Folder && is_safe_id(decision.destination->id) &&
         decision.action == DecisionAction::Keep;
}

// Decodes instead of testing bytes, since 0x80 to 0x9F also occur inside ordinary characters:
// U+00C0 is C3 80.
bool contains_control_character(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> c = platform::next_code_point(text, pos);
    if (!c) {
      ++pos;
      continue;
    }
    if (is_c0_c1_control(*c)) return true;
  }
  return false;
}

bool is_reply_text(std::string_view text, size_t max_chars) {
  if (text.empty()) return false;
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> c = platform::next_code_point(text, pos);
    // Unlike contains_control_character, this refuses invalid UTF-8 instead of skipping it.
    if (!c || is_c0_c1_control(*c) || ++count > max_chars) return false;
  }
  return true;
}

}  // namespace brisvale::pairing
