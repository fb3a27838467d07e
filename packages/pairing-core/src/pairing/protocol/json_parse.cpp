/*
 * Parses one JSON text into a JsonValue with Boost.JSON's event parser. parse_json runs the parser
 * over the whole text in one call, and the parser calls TreeBuilder for each piece it recognises.
 * Finished values wait on a stack until their container ends, which then replaces them as a single
 * value; the outermost value becomes the root. Afterwards parse_json either takes that root or
 * turns the parser's error into a kind and a byte offset.
 */
#include "pairing/protocol/json_parse.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <vector>

namespace brisvale::pairing {

namespace {

namespace bj = boost::json;

// Builds the JsonValue tree from the parser's events. Objects collect their members in input
// order and are sorted once when they end, where repeated keys are also found.
class TreeBuilder {
 public:
  // The parser reads these four limits from its handler. The largest size_t leaves sizes
  // unrestricted here, so a bound on the input length is up to the caller.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  explicit TreeBuilder(RepeatedKeys repeated_keys) : repeated_keys_(repeated_keys) {}

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_array_begin(bj::error_code&) {
    starts_.push_back(values_.size());
    return true;
  }
  bool on_array_end(std::size_t n, bj::error_code&) {
    JsonArray array;
    array.reserve(n);
    // The container's n values are the top n of the stack. In [7,[1,2]] the inner array ends with
    // 7, 1, 2 stacked, so first is 3 - 2 = 1; the stack is cut back to 7 and the new array goes on
    // top.
    const size_t first = values_.size() - n;
    for (size_t i = first; i < values_.size(); ++i) array.push_back(std::move(values_[i]));
    values_.resize(first);
    // Must come before add, which takes an empty `starts_` to mean that the value is the root.
    starts_.pop_back();
    add(JsonValue(std::move(array)));
    return true;
  }
  bool on_object_begin(bj::error_code&) {
    starts_.push_back(values_.size());
    return true;
  }
  bool on_object_end(std::size_t n, bj::error_code& ec) {
    const size_t first = values_.size() - n;
    // Keys have their own stack and need their own start: values of enclosing arrays have no key,
    // so the two stacks can differ in height.
    const size_t first_key = keys_.size() - n;
    bool repeated = false;
    JsonObject object = JsonObject::from_keys_and_values(std::span(keys_).subspan(first_key, n),
                                                         std::span(values_).subspan(first, n), &repeated);
    values_.resize(first);
    keys_.resize(first_key);
    starts_.pop_back();
    if (repeated && repeated_keys_ == RepeatedKeys::Refuse) {
      // The error set next is the same as for malformed text, so this flag is what lets parse_json
      // tell a repeated key apart.
      repeated_key_found_ = true;
      ec = bj::error::syntax;
      return false;
    }
    add(JsonValue(std::move(object)));
    return true;
  }

  // A string may arrive in pieces, for instance around escapes. The parts gather in `buffer_`, and
  // on_string brings the last one.
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    if (buffer_.empty()) {
      add(JsonValue(std::string(s.data(), s.size())));
    } else {
      buffer_.append(s.data(), s.size());
      // The exchange leaves `buffer_` empty, which the next string or key relies on. Both can
      // share it because a key is complete before its value begins.
      add(JsonValue(std::exchange(buffer_, std::string())));
    }
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    if (buffer_.empty()) {
      keys_.emplace_back(s.data(), s.size());
    } else {
      buffer_.append(s.data(), s.size());
      keys_.push_back(std::exchange(buffer_, std::string()));
    }
    return true;
  }

  // The digits can be ignored, since the finished number arrives converted in one of the next
  // three events.
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(int64_t i, bj::string_view, bj::error_code&) {
    add(JsonValue::i64(i));
    return true;
  }
  bool on_uint64(uint64_t u, bj::string_view, bj::error_code&) {
    add(JsonValue::u64(u));
    return true;
  }
  bool on_double(double d, bj::string_view, bj::error_code&) {
    add(JsonValue::real(d));
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    add(JsonValue::boolean(b));
    return true;
  }
  bool on_null(bj::error_code&) {
    add(JsonValue(nullptr));
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  bool repeated_key_found() const { return repeated_key_found_; }
  JsonValue take_root() { return std::move(root_); }

 private:
  // Values of the open arrays and objects are kept on one stack, keys of the open objects on
  // another; `starts_` holds where each open container's values begin. The parser reports each
  // container's size at its end, so a container is built from the top of the stacks then.
  void add(JsonValue value) {
    // No open container means that this is the outermost value, a bare scalar such as `true`
    // included.
    if (starts_.empty()) {
      root_ = std::move(value);
      return;
    }
    values_.push_back(std::move(value));
  }

  RepeatedKeys repeated_keys_;
  bool repeated_key_found_ = false;
  std::vector<size_t> starts_;
  std::vector<JsonValue> values_;
  std::vector<std::string> keys_;
  std::string buffer_;
  JsonValue root_;
};

}  // namespace

std::string display_json_parse_error(const JsonParseError& error) {
  std::string what;
  switch (error.kind) {
    case JsonParseErrorKind::Syntax: what = "malformed JSON"; break;
    case JsonParseErrorKind::TooDeep: what = "JSON nested too deeply"; break;
    case JsonParseErrorKind::RepeatedKey: what = "repeated JSON key"; break;
    case JsonParseErrorKind::TrailingData: what = "data after the JSON value"; break;
  }
  return what + " at byte " + std::to_string(error.offset);
}

std::expected<JsonValue, JsonParseError> parse_json(std::string_view text,
                                                    const JsonParseOptions& options) {
  bj::parse_options parse_options;
  parse_options.max_depth = options.max_depth;
  bj::basic_parser<TreeBuilder> parser(parse_options, options.repeated_keys);
  bj::error_code ec;
  // `false` says that no more input follows, so a text that ends too early, such as "[1," or an
  // empty one, is an error and not a pause.
  const size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    JsonParseErrorKind kind = JsonParseErrorKind::Syntax;
    // Asked first, because the error code alone would report a repeated key as Syntax. Errors that
    // match no branch, a cut-off text among them, stay Syntax.
    if (parser.handler().repeated_key_found()) {
      kind = JsonParseErrorKind::RepeatedKey;
    } else if (ec == bj::error::too_deep) {
      kind = JsonParseErrorKind::TooDeep;
    } else if (ec == bj::error::extra_data) {
      kind = JsonParseErrorKind::TrailingData;
    }
    return std::unexpected(JsonParseError{kind, consumed});
  }
  // The parser may stop without an error once a value is complete, so anything left over, as in
  // "{} x", shows only in the count.
  if (consumed != text.size()) {
    return std::unexpected(JsonParseError{JsonParseErrorKind::TrailingData, consumed});
  }
  return parser.handler().take_root();
}

}  // namespace brisvale::pairing
