/*
 * Walks a record line by line through a view that shrinks from the front, noting whether the
 * current group is the wanted one, and percent-decodes the first path value met inside it.
 */
#include "platform/trash_info_path.h"

#include <cstdint>
#include <span>

#include "platform/bytes.h"

namespace brisvale::platform {

namespace {

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    uint8_t byte = 0;
    // An escape cut off by the end of the text gives fewer than two digits and has to fail:
    // "/cut%4" yields no path at all, not a shortened one.
    if (!decode_hex(text.substr(i + 1, 2), std::span(&byte, 1))) return std::nullopt;
    decoded.push_back(static_cast<char>(byte));
    i += 2;
  }
  return decoded;
}

}  // namespace

std::optional<std::string> trash_info_former_path(std::string_view record) {
  bool in_group = false;
  while (!record.empty()) {
    const size_t end = record.find('\n');
    std::string_view line = record.substr(0, end);
    record = end == std::string_view::npos ? std::string_view() : record.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_group = line == "[Trash Info]";
      continue;
    }
    if (!in_group || !line.starts_with("Path=")) continue;
    auto path = percent_decoded(line.substr(5));
    if (!path || path->empty()) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

}  // namespace brisvale::platform
