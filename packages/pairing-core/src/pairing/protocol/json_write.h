// Compact JSON writing, byte for byte the same on every run.
//
// Strings escape the quotation mark and the reverse solidus with a backslash; backspace, form
// feed, line feed, carriage return and tab by their short escapes; every other byte below 0x20 as
// \u00xx with lower-case hexadecimal digits. Every other byte (the solidus, DEL and all non-ASCII
// UTF-8 included) is copied as it is. No white space is written anywhere.
//
// CompactJsonWriter writes members in the order the caller gives them (the stored record texts);
// write_json writes a JsonValue tree, whose objects list their keys in ascending byte order (the
// replies to the phone).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pairing/protocol/json_value.h"

namespace brisvale::pairing {

// Appends `text` as a quoted, escaped JSON string. The text is taken to be UTF-8.
void append_json_string(std::string& out, std::string_view text);

// A streaming writer. Commas are placed by the writer: inside an object call key() before each
// value; inside an array write the values one after the other.
class CompactJsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void u64(uint64_t n);
  void i64(int64_t n);
  void boolean(bool b);
  void null();

  // Room for `bytes` of text, so that a large reply is not copied as it grows.
  void reserve(size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  std::string out_;
  // One entry per open object or array: true while nothing has been written into it.
  std::vector<uint8_t> empty_;
  bool after_key_ = false;
};

enum class JsonWriteError : uint8_t {
  InvalidText,      // a string or key that is not valid UTF-8
  NonFiniteNumber,  // infinity or NaN
};

std::string display_json_write_error(JsonWriteError error);

// The compact text of a tree. Fails rather than write text that is not JSON.
std::expected<std::string, JsonWriteError> write_json(const JsonValue& value);

}  // namespace brisvale::pairing
