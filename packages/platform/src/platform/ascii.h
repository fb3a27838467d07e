// ASCII character classes and decimal numbers in text, independent of the locale.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace brisvale::platform {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when every character is an ASCII digit (so also for empty text).
constexpr bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// True when every byte is visible ASCII (0x20 to 0x7E) or a tab, as in a well-formed HTTP
// header value (so also for empty text).
constexpr bool is_visible_ascii_or_tab(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

// The value of one or more ASCII digits that fit T; none for empty text, any other character
// (signs and white space included) or a value out of T's range. Leading zeros are allowed.
template <std::integral T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.empty() || !all_ascii_digits(text)) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace brisvale::platform
