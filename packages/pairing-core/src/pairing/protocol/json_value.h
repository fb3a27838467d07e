// JsonValue: the in-memory JSON tree of the pairing protocol.
//
// A parsed request and every reply object are JsonValue trees. An object keeps its members in
// ascending byte order of their keys whatever the order of insertion, and putting a key that is
// already present replaces its value, so a tree written out lists its keys sorted. Integers keep
// their kind: a non-negative integer is Unsigned, a negative one Signed; a number written with a
// fraction or an exponent, or too large for 64 bits, is Double. Parsing and writing live in
// json_parse.h and json_write.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brisvale::pairing {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonObject() = default;

  // Puts `key` with `value`; an existing member of that key gets the new value.
  void put(std::string key, JsonValue value);
  // Removes the member; true when it was present.
  bool erase(std::string_view key);

  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const;

  size_t size() const;
  bool empty() const;
  // Members in ascending byte order of their keys.
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  // Builds an object from members in any order. Of several members with the same key the last
  // one stays; `repeated` (when given) tells whether any key occurred more than once.
  static JsonObject from_members(std::vector<Member> members, bool* repeated = nullptr);
  // The same from keys and values side by side (of equal length), which are moved from.
  static JsonObject from_keys_and_values(std::span<std::string> keys, std::span<JsonValue> values,
                                         bool* repeated = nullptr);

  bool operator==(const JsonObject& other) const;

 private:
  // Up to this many members a lookup scans instead of searching.
  static constexpr size_t kScanLimit = 12;
  std::vector<Member> members_;
};

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(std::string text) : data_(std::in_place_type<std::string>, std::move(text)) {}
  JsonValue(std::string_view text) : data_(std::in_place_type<std::string>, text) {}
  JsonValue(const char* text) : data_(std::in_place_type<std::string>, text) {}
  JsonValue(JsonArray array) : data_(std::in_place_type<JsonArray>, std::move(array)) {}
  JsonValue(JsonObject object) : data_(std::in_place_type<JsonObject>, std::move(object)) {}

  static JsonValue boolean(bool b) { return JsonValue(std::in_place_type<bool>, b); }
  static JsonValue u64(uint64_t n) { return JsonValue(std::in_place_type<uint64_t>, n); }
  // A non-negative value is stored as Unsigned, so equal integers compare equal.
  static JsonValue i64(int64_t n) {
    return n >= 0 ? u64(static_cast<uint64_t>(n)) : JsonValue(std::in_place_type<int64_t>, n);
  }
  static JsonValue real(double d) { return JsonValue(std::in_place_type<double>, d); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Each accessor gives a pointer to the content when the value is of that kind, else null.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const uint64_t* as_unsigned() const { return std::get_if<uint64_t>(&data_); }
  const int64_t* as_signed() const { return std::get_if<int64_t>(&data_); }
  const double* as_double() const { return std::get_if<double>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&data_); }
  JsonArray* as_array() { return std::get_if<JsonArray>(&data_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&data_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&data_); }

  bool operator==(const JsonValue& other) const { return data_ == other.data_; }

 private:
  // The order of the alternatives is the order of Kind.
  using Data = std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, JsonArray,
                            JsonObject>;
  template <typename T>
  JsonValue(std::in_place_type_t<T> type, T scalar) : data_(type, scalar) {}

  Data data_;
};

inline bool JsonObject::contains(std::string_view key) const { return find(key) != nullptr; }
inline size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const {
  return members_.begin();
}
inline std::vector<JsonObject::Member>::const_iterator JsonObject::end() const {
  return members_.end();
}

}  // namespace brisvale::pairing
