/*
 * Turns subfolder names into ids and back, keeping no state between calls. Encoding returns a name
 * that is already a safe id as it is, and otherwise writes its bytes as hex behind a prefix.
 * Decoding tries the hex form first, then takes the id as the literal name, and both routes end in
 * the same file name check.
 */
#include "app/names/destination_id.h"

#include "desktop/safety/authorized_folder.h"
#include "pairing/protocol/field_checks.h"
#include "platform/bytes.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

constexpr std::string_view kHexPrefix = "x-";

std::optional<unsigned> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The name written in the hex form of the id, when the id is in that form and its text could
// not have been its own id.
std::optional<std::string> decode_hex_form(std::string_view id) {
  if (id.size() < 2 || !id.starts_with(kHexPrefix) || id.size() % 2 != 0) return std::nullopt;
  std::string name;
  name.reserve((id.size() - kHexPrefix.size()) / 2);
  size_t pos = kHexPrefix.size();
  while (pos < id.size()) {
    auto byte = next_hex_byte(id, pos);
    if (!byte) return std::nullopt;
    name.push_back(static_cast<char>(*byte));
  }
  // For example, "x-41" spells "A", which encoding would have kept as "A", so the caller goes on
  // to read "x-41" as a literal name.
  if (!platform::is_valid_utf8(name) || pairing::is_safe_id(name)) return std::nullopt;
  return name;
}

// Only one plain subfolder name ever comes out of an id.
std::optional<std::string> plain_name_only(std::optional<std::string> name) {
  if (!name || !desktop::validate_file_name(*name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<unsigned char> next_hex_byte(std::string_view hex, size_t& pos) {
  if (pos + 2 > hex.size()) return std::nullopt;
  auto high = hex_digit_value(hex[pos]);
  auto low = hex_digit_value(hex[pos + 1]);
  if (!high || !low) return std::nullopt;
  pos += 2;
  return static_cast<unsigned char>(*high * 16 + *low);
}

std::optional<std::string> encode_destination_id(std::string_view name) {
  if (pairing::is_safe_id(name)) return std::string(name);
  std::string id(kHexPrefix);
  id += platform::hex_lower(platform::byte_span(name));
  // A name of n bytes gives 2 + 2n characters: 127 bytes make 256, while 128 make 258 and get no
  // id.
  if (!pairing::is_safe_id(id)) return std::nullopt;
  return id;
}

std::optional<std::string> decode_destination_id(std::string_view id) {
  // The hex form must come first, because "x-612062" is itself a safe id and would otherwise come
  // back unchanged instead of as "a b". Once it matches, a refusal is final: "x-2e" gives none.
  if (auto name = decode_hex_form(id)) return plain_name_only(std::move(name));
  if (pairing::is_safe_id(id)) return plain_name_only(std::string(id));
  return std::nullopt;
}

}  // namespace brisvale::app
