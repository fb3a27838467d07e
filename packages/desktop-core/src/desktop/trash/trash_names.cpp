/*
 * Builds and recognises Trash names and encodes the binary metadata record. Both name builders
 * take the same random digits, one using all of them and the other the first six, so one value can
 * serve several Trash folders. The encoder does not strip a path prefix itself; a caller that
 * wants it gone passes the path through `recorded_former_path` first.
 */
#include "desktop/trash/trash_names.h"

#include "platform/bytes.h"
#include "platform/path_parts.h"
#include "platform/random.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

namespace {

template <typename T>
void append_le(std::string& out, T value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
}

void append_utf16le(std::string& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Undecodable input becomes U+FFFD, so encoding cannot fail.
    const char32_t cp = platform::next_code_point(text, pos).value_or(U'\uFFFD');
    if (cp >= 0x10000) {
      // Code points above the 16-bit range need a surrogate pair: U+1F4F7 leaves 0xF4F7, giving
      // 0xD83D and 0xDC00 + 0xF7 = 0xDCF7.
      const char32_t v = cp - 0x10000;
      append_le(out, 0xD800 + (v >> 10), 2);
      append_le(out, 0xDC00 + (v & 0x3FF), 2);
    } else {
      append_le(out, cp, 2);
    }
  }
}

}  // namespace

std::optional<std::string> trash_file_extension(std::string_view file_name) {
  const std::optional<std::string_view> extension = platform::name_extension(file_name);
  if (!extension) return std::nullopt;
  return std::string(*extension);
}

std::string unique_trash_name(std::string_view uuid_hex, std::string_view file_name) {
  return std::string(uuid_hex) + "-" + std::string(file_name);
}

bool is_unique_trash_name_of(std::string_view trash_name, std::string_view file_name) {
  constexpr size_t kDigits = 32;
  // The length is compared first, which keeps the index and both substr calls in range.
  if (trash_name.size() != kDigits + 1 + file_name.size() || trash_name[kDigits] != '-') return false;
  if (trash_name.substr(kDigits + 1) != file_name) return false;
  return trash_name.substr(0, kDigits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string volume_trash_name(std::string_view uuid_hex, std::string_view file_name) {
  // For "a.jpg" and digits starting "3f9a1c" this gives "$R3f9a1c.jpg"; six digits can repeat, so
  // the name alone does not guarantee uniqueness.
  std::string name = "$R" + std::string(uuid_hex.substr(0, 6));
  if (auto extension = trash_file_extension(file_name)) name += "." + *extension;
  return name;
}

std::string new_trash_uuid_hex() {
  const auto uuid = platform::uuid_v4_bytes();
  return platform::hex_lower(uuid);
}

std::optional<std::string> volume_metadata_name(std::string_view token) {
  if (token.size() < 2 || !token.starts_with("$R")) return std::nullopt;
  return "$I" + std::string(token.substr(2));
}

std::string recorded_former_path(std::string_view display_path) {
  if (display_path.size() >= 4 && display_path.starts_with("\\\\?\\")) display_path.remove_prefix(4);
  return std::string(display_path);
}

std::string encode_volume_metadata_record(uint64_t size, uint64_t deletion_file_time, std::string_view former_path) {
  std::string path_units;
  // The path is encoded before the header because its unit count precedes it in the record.
  append_utf16le(path_units, platform::utf8_lossy(former_path));
  append_le(path_units, 0, 2);
  std::string record;
  append_le(record, uint64_t{2}, 8);
  append_le(record, size, 8);
  append_le(record, deletion_file_time, 8);
  // Bytes are halved into units, terminator included: "/a.jpg" takes 14 bytes, so 7 is written and
  // the record has 42 bytes.
  append_le(record, path_units.size() / 2, 4);
  record += path_units;
  return record;
}

}  // namespace brisvale::desktop
