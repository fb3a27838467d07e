/*
 * Turns an invocation's payload into typed values that a command body later picks up by position.
 * read_command_args walks the command's argument specs, finds each key in the parsed object, and
 * lets read_value convert what is present or absent stand in for what is not. The first problem
 * ends the walk, and each refusal passes through invalid_args, so all of them open with the same
 * words. Nothing is kept between calls.
 */
#include "app/shell/dispatch/command_args.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "pairing/protocol/json_parse.h"

namespace brisvale::app {
namespace {

using pairing::JsonValue;

// `detail` is appended unchanged, which is why missing_key and bytes_payload put the command's
// name into it a second time.
std::string invalid_args(const ArgSpec& arg, std::string_view command, std::string_view detail) {
  std::string text = "invalid args `";
  text += arg.key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

std::string missing_key(const ArgSpec& arg, std::string_view command) {
  return invalid_args(arg, command,
                      "command " + std::string(command) + " missing required key " + std::string(arg.key));
}

std::string bytes_payload(const ArgSpec& arg, std::string_view command) {
  return invalid_args(arg, command,
                      "command " + std::string(command) + " expected a value for key " + std::string(arg.key) +
                          " but the IPC call used a bytes payload");
}

std::string invalid_type(const JsonValue& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// For an integer outside the range, where invalid_type is for the wrong kind of value: -1 for a
// u64 gives "invalid value: integer `-1`, expected u64".
std::string invalid_value(const JsonValue& value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// The kinds not listed here are the optional ones. A new required kind has to be added, or a
// missing key would be filled in by absent.
bool is_required(ArgKind kind) { return kind == ArgKind::Text || kind == ArgKind::Bool || kind == ArgKind::Unsigned64; }

// Reads one present (possibly null) value; the error is the mismatch description.
std::expected<ArgValue, std::string> read_value(const ArgSpec& arg, const JsonValue& value) {
  // Each case names the variant alternative explicitly, because CommandInput reads it back with
  // std::get, which throws when another alternative is held.
  switch (arg.kind) {
    case ArgKind::Text:
      if (const auto* s = value.as_string()) return ArgValue(std::in_place_type<std::string>, *s);
      return std::unexpected(invalid_type(value, "a string"));
    case ArgKind::Bool:
      if (const auto* b = value.as_bool()) return ArgValue(std::in_place_type<bool>, *b);
      return std::unexpected(invalid_type(value, "a boolean"));
    case ArgKind::Unsigned64:
      if (const auto* n = value.as_unsigned()) return ArgValue(std::in_place_type<uint64_t>, *n);
      // Past the unsigned check, a signed integer is a negative one: the right kind but out of
      // range. Strings, fractions and the like fall to the next line.
      if (value.as_signed()) return std::unexpected(invalid_value(value, "u64"));
      return std::unexpected(invalid_type(value, "u64"));
    case ArgKind::OptionalText:
      // An explicit null ends up as the same empty optional that absent gives for a missing key.
      if (value.is_null()) return ArgValue(std::in_place_type<std::optional<std::string>>);
      if (const auto* s = value.as_string()) return ArgValue(std::in_place_type<std::optional<std::string>>, *s);
      return std::unexpected(invalid_type(value, "a string"));
    case ArgKind::OptionalSigned64:
      if (value.is_null()) return ArgValue(std::in_place_type<std::optional<int64_t>>);
      if (const auto* n = value.as_signed()) return ArgValue(std::in_place_type<std::optional<int64_t>>, *n);
      if (const auto* n = value.as_unsigned()) {
        // Checked before the cast, which would otherwise turn large values negative:
        // 9223372036854775807 passes, 9223372036854775808 is refused as an invalid value.
        if (*n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return std::unexpected(invalid_value(value, "i64"));
        }
        return ArgValue(std::in_place_type<std::optional<int64_t>>, static_cast<int64_t>(*n));
      }
      return std::unexpected(invalid_type(value, "i64"));
  }
  return std::unexpected(invalid_type(value, "a value"));
}

// Called after is_required has said no, so a kind other than OptionalText is OptionalSigned64
// here.
ArgValue absent(ArgKind kind) {
  if (kind == ArgKind::OptionalText) return ArgValue(std::in_place_type<std::optional<std::string>>);
  return ArgValue(std::in_place_type<std::optional<int64_t>>);
}

}  // namespace

std::string describe_json_value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Unsigned:
      return "integer `" + std::to_string(*value.as_unsigned()) + "`";
    case JsonValue::Kind::Signed:
      return "integer `" + std::to_string(*value.as_signed()) + "`";
    case JsonValue::Kind::Double: {
      double d = *value.as_double();
      char buf[64];
      // to_chars without a format picks the shortest text that reads back as the same double, so
      // 2^64 comes out as `18446744073709551616`, with no point or exponent, and gets its `.0`
      // below.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      std::string text = ec == std::errc() ? std::string(buf, end) : std::string("NaN");
      // A whole number is still a floating-point one: write it with its fraction.
      if (std::isfinite(d) && text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case JsonValue::Kind::String:
      return "string \"" + *value.as_string() + "\"";
    case JsonValue::Kind::Array:
      return "sequence";
    case JsonValue::Kind::Object:
      return "map";
  }
  return "value";
}

std::expected<std::vector<ArgValue>, std::string> read_command_args(const CommandSpec& spec,
                                                                    const InvokePayload& payload) {
  std::vector<ArgValue> values;
  // Leaves before the payload is touched; it also guarantees that spec.args[0], used in the
  // refusals below, is a real argument.
  if (spec.arg_count == 0) return values;
  // Must come before the std::get below, which would throw on a bytes payload. No key can be
  // singled out in raw bytes, so the first argument is named.
  if (std::holds_alternative<BytesPayload>(payload)) return std::unexpected(bytes_payload(spec.args[0], spec.name));

  const auto& text = std::get<JsonPayload>(payload).text;
  // With a repeated key the last value counts: `{"folderId":"a","folderId":"b"}` reads as "b".
  auto parsed = pairing::parse_json(text, {.repeated_keys = pairing::RepeatedKeys::LastWins});
  // Text that does not parse and JSON that is not an object both give null here. The pointer comes
  // from `parsed`, which therefore has to stay alive through the loop.
  const pairing::JsonObject* object = parsed ? parsed->as_object() : nullptr;
  // Arguments that are not an object are refused like a missing first key, even when every
  // argument is optional.
  if (object == nullptr) return std::unexpected(missing_key(spec.args[0], spec.name));

  values.reserve(spec.arg_count);
  for (const ArgSpec& arg : spec.arg_specs()) {
    const JsonValue* value = object->find(arg.key);
    if (value == nullptr) {
      if (is_required(arg.kind)) return std::unexpected(missing_key(arg, spec.name));
      // The placeholder keeps positions aligned: skipping it would shift the index of each later
      // argument that the body asks for.
      values.push_back(absent(arg.kind));
      continue;
    }
    auto read = read_value(arg, *value);
    if (!read) return std::unexpected(invalid_args(arg, spec.name, read.error()));
    values.push_back(std::move(*read));
  }
  return values;
}

}  // namespace brisvale::app
