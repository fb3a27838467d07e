/*
 * Writes records by appending escaped fields to a caller's string and reads them back in a single
 * pass over the text. The reader checks the header, splits each line at its first "=" and
 * unescapes the value; one bad line refuses the whole record. The lookups then scan the parsed
 * fields in order.
 */
#include "desktop/operations/record_text.h"

namespace brisvale::desktop {

namespace {

std::optional<std::string> unescape_value(std::string_view escaped) {
  std::string value;
  value.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      value.push_back(escaped[i]);
      continue;
    }
    // At a trailing "%" the start equals the length, which substr allows; the short code matches
    // nothing and the value is refused.
    const std::string_view code = escaped.substr(i + 1, 2);
    if (code == "25") {
      value.push_back('%');
    } else if (code == "0A") {
      value.push_back('\n');
    } else if (code == "0D") {
      value.push_back('\r');
    } else {
      return std::nullopt;
    }
    i += 2;
  }
  return value;
}

}  // namespace

std::string start_record(std::string_view header) {
  std::string record(header);
  record.push_back('\n');
  return record;
}

// The key goes in unescaped, so it must hold neither "=" nor LF, or the line reads back
// differently.
void write_record_field(std::string& record, std::string_view key, std::string_view value) {
  record.append(key);
  record.push_back('=');
  for (char c : value) {
    switch (c) {
      case '\n': record.append("%0A"); break;
      case '\r': record.append("%0D"); break;
      case '%': record.append("%25"); break;
      default: record.push_back(c);
    }
  }
  record.push_back('\n');
}

std::optional<std::vector<RecordField>> parse_record_lines(std::string_view text, std::string_view header) {
  size_t line_end = text.find('\n');
  // Without a LF, line_end is npos and the whole text must equal the header.
  if (text.substr(0, line_end) != header) return std::nullopt;
  std::vector<RecordField> fields;
  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 1;
    line_end = text.find('\n', start);
    const std::string_view line = text.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    if (line.empty()) continue;
    // Later "=" stay in the value: "a=b=c" gives "a" and "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    auto value = unescape_value(line.substr(equals + 1));
    if (!value) return std::nullopt;
    fields.emplace_back(std::string(line.substr(0, equals)), std::move(*value));
  }
  return fields;
}

std::optional<std::string> find_record_field(const std::vector<RecordField>& fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return std::nullopt;
}

std::optional<std::string> find_destination(const std::vector<RecordField>& fields) {
  return find_record_field(fields, "destination");
}

}  // namespace brisvale::desktop
