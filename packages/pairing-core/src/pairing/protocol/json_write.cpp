/*
 * Turns values into compact JSON text by two routes that share the string and integer helpers. The
 * tree route recurses through a JsonValue and stops at the first string, key or number that JSON
 * cannot hold. The streaming route appends straight to its own buffer and checks neither UTF-8 nor
 * the nesting of calls, so its caller must pair each begin with its end and give a key before each
 * value in an object. Both rely on a scan that finds bytes to escape eight at a time.
 */
#include "pairing/protocol/json_write.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/try.h"
#include "platform/utf8.h"

namespace brisvale::pairing {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unsigned(std::string& out, uint64_t n) {
  // The longest results, 2^64 - 1 here and -2^63 in the signed twin, take 20 characters. to_chars
  // writes no terminator, so the length comes from result.ptr.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, result.ptr);
}

void append_signed(std::string& out, int64_t n) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, result.ptr);
}

std::expected<void, JsonWriteError> append_value(std::string& out, const JsonValue& value);

std::expected<void, JsonWriteError> append_checked_string(std::string& out, std::string_view text) {
  // The check comes before the append because append_json_string takes its text to be UTF-8 and
  // would copy bad bytes through.
  if (!platform::is_valid_utf8(text)) return std::unexpected(JsonWriteError::InvalidText);
  append_json_string(out, text);
  return {};
}

std::expected<void, JsonWriteError> append_value(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; return {};
    case JsonValue::Kind::Bool: out += *value.as_bool() ? "true" : "false"; return {};
    case JsonValue::Kind::Unsigned: append_unsigned(out, *value.as_unsigned()); return {};
    case JsonValue::Kind::Signed: append_signed(out, *value.as_signed()); return {};
    case JsonValue::Kind::Double: {
      const double d = *value.as_double();
      // to_chars would write inf or nan, which are not JSON.
      if (!std::isfinite(d)) return std::unexpected(JsonWriteError::NonFiniteNumber);
      char buf[32];
      // Without a format or precision to_chars gives the shortest digits that read back as the
      // same double, at most 24 characters; 3.0 comes out as 3.
      auto result = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, result.ptr);
      return {};
    }
    case JsonValue::Kind::String: return append_checked_string(out, *value.as_string());
    case JsonValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const JsonValue& element : *value.as_array()) {
        if (!first) out += ',';
        first = false;
        BRISVALE_TRY(append_value(out, element));
      }
      out += ']';
      return {};
    }
    case JsonValue::Kind::Object: {
      out += '{';
      bool first = true;
      // The object already holds its members in key order, so plain iteration gives sorted output.
      for (const auto& [key, member] : *value.as_object()) {
        if (!first) out += ',';
        first = false;
        BRISVALE_TRY(append_checked_string(out, key));
        out += ':';
        BRISVALE_TRY(append_value(out, member));
      }
      out += '}';
      return {};
    }
  }
  return {};
}

// The bytes a JSON string cannot hold as they are: the control characters, '"' and '\\'.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Whether one of the eight bytes of `word` needs an escape: below 0x20, '"' or '\\'. These are
// exact tests for the presence of such a byte (no false answers either way).
constexpr bool word_needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  // Subtracting 1 sets the high bit of a zero byte, and ~x discards bytes that had it set already.
  // A borrow can mark a neighbour wrongly, but it only starts at a byte that is really zero, so
  // the yes or no stays exact.
  const auto has_zero_byte = [](uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  // The same with 0x20: 0x1f - 0x20 wraps to 0xff and is caught, 0x20 gives 0, and 0xe9 is masked
  // out by ~word.
  const bool below_space = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
  return below_space || has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\'));
}

// The first byte at or after `at` that needs an escape, or `end`.
const char* next_escape(const char* at, const char* end) {
  while (end - at >= 8) {
    uint64_t word;
    // memcpy reads from any alignment, and byte order does not matter because only the presence of
    // a byte is tested.
    std::memcpy(&word, at, sizeof word);
    // The word test does not tell which byte matched; the loop below finds it, and also handles a
    // tail shorter than eight bytes.
    if (word_needs_escape(word)) break;
    at += 8;
  }
  while (at != end && !kNeedsEscape[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  const char* first_escape = next_escape(run, end);
  if (first_escape == end) {
    // Nothing to escape: the quotes and the text in one step.
    const size_t at = out.size();
    const size_t total = at + text.size() + 2;
    // The first `at` bytes of the buffer are the earlier contents and stay. After "prefix" a text
    // of 5 bytes gives total 13, with the quotes at 6 and 12.
    out.resize_and_overwrite(total, [&](char* buffer, size_t) {
      buffer[at] = '"';
      // An empty view may hold a null pointer, which memcpy must not be given.
      if (!text.empty()) std::memcpy(buffer + at + 1, text.data(), text.size());
      buffer[total - 1] = '"';
      return total;
    });
    return;
  }
  out.push_back('"');
  // Runs of plain bytes are found eight at a time and copied whole; most texts are one run.
  for (const char* at = first_escape; at != end; at = next_escape(at + 1, end)) {
    const auto byte = static_cast<unsigned char>(*at);
    // The plain bytes before the escape go out first; the next run then starts after the escaped
    // byte, which is not copied itself.
    out.append(run, static_cast<size_t>(at - run));
    run = at + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
  }
  out.append(run, static_cast<size_t>(end - run));
  out.push_back('"');
}

void CompactJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!empty_.empty()) {
    // The comma depends on the innermost open container alone; at top level there is no entry and
    // none is written.
    if (!empty_.back()) out_ += ',';
    empty_.back() = 0;
  }
}

void CompactJsonWriter::begin_object() {
  // Must run before the push, since the comma belongs to the enclosing container and not to the
  // new one.
  before_value();
  out_ += '{';
  empty_.push_back(1);
}

void CompactJsonWriter::end_object() {
  out_ += '}';
  // Needs a matching begin, as pop_back on an empty vector is undefined. The parent was marked
  // non-empty at the begin, so its next item gets a comma.
  empty_.pop_back();
}

void CompactJsonWriter::begin_array() {
  before_value();
  out_ += '[';
  empty_.push_back(1);
}

void CompactJsonWriter::end_array() {
  out_ += ']';
  empty_.pop_back();
}

void CompactJsonWriter::key(std::string_view name) {
  // The key takes the comma for the whole member; after_key_ then keeps the value from adding a
  // second one.
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
}

void CompactJsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void CompactJsonWriter::u64(uint64_t n) {
  before_value();
  append_unsigned(out_, n);
}

void CompactJsonWriter::i64(int64_t n) {
  before_value();
  append_signed(out_, n);
}

void CompactJsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void CompactJsonWriter::null() {
  before_value();
  out_ += "null";
}

std::string display_json_write_error(JsonWriteError error) {
  switch (error) {
    case JsonWriteError::InvalidText: return "JSON text is not valid UTF-8";
    case JsonWriteError::NonFiniteNumber: return "JSON number is not finite";
  }
  return "JSON write failed";
}

std::expected<std::string, JsonWriteError> write_json(const JsonValue& value) {
  std::string out;
  // On failure the partly written text is dropped with `out`, and the caller gets only the error.
  BRISVALE_TRY(append_value(out, value));
  return out;
}

}  // namespace brisvale::pairing
