// The line record format of the stored intent and outcome texts.
//
// A record is UTF-8 text of LF-terminated lines: a header line, then one "key=value" line per
// field. In a value LF is written "%0A", CR "%0D" and "%" "%25"; everything else, "=" and ";"
// included, is written as it is. Reading is strict about the header and the escapes and lenient
// about empty lines; a key may repeat, and every lookup takes its first occurrence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvale::desktop {

inline constexpr std::string_view kIntentHeader = "brisvale-intent-v1";
inline constexpr std::string_view kOutcomeHeader = "brisvale-outcome-v1";

using RecordField = std::pair<std::string, std::string>;

// Starts a record with its header line.
std::string start_record(std::string_view header);

// Appends "key=escaped value" and a LF.
void write_record_field(std::string& record, std::string_view key, std::string_view value);

// The fields in record order, or nothing when the text is not a readable record with this header.
std::optional<std::vector<RecordField>> parse_record_lines(std::string_view text, std::string_view header);

// The value of the first field with the key.
std::optional<std::string> find_record_field(const std::vector<RecordField>& fields, std::string_view key);

// The value of the first "destination" field.
std::optional<std::string> find_destination(const std::vector<RecordField>& fields);

}  // namespace brisvale::desktop
