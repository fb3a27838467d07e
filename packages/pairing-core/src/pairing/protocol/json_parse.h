// parse_json: reads one JSON text into a JsonValue tree.
//
// Only standard JSON is accepted: UTF-8 without a byte-order mark, no comments, no trailing
// commas, JSON white space (space, tab, line feed, carriage return) around the one value and
// nothing else after it. Nesting is bounded. How a key given twice in one object is treated is
// the caller's choice: a request keeps the last occurrence, a stored record refuses the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pairing/protocol/json_value.h"

namespace brisvale::pairing {

enum class RepeatedKeys : uint8_t { LastWins, Refuse };

struct JsonParseOptions {
  RepeatedKeys repeated_keys = RepeatedKeys::Refuse;
  // The deepest nesting of arrays and objects accepted; a top-level object is depth 1.
  size_t max_depth = 127;
};

enum class JsonParseErrorKind : uint8_t { Syntax, TooDeep, RepeatedKey, TrailingData };

struct JsonParseError {
  JsonParseErrorKind kind = JsonParseErrorKind::Syntax;
  // Where the reading stopped, in bytes from the start of the text.
  size_t offset = 0;
  bool operator==(const JsonParseError&) const = default;
};

std::string display_json_parse_error(const JsonParseError& error);

std::expected<JsonValue, JsonParseError> parse_json(std::string_view text,
                                                    const JsonParseOptions& options);

}  // namespace brisvale::pairing
