#include "pairing/protocol/json_value.h"

#include <algorithm>
#include <array>
#include <span>

namespace brisvale::pairing {

namespace {

bool key_less(const JsonObject::Member& member, std::string_view key) { return member.first < key; }

}  // namespace

void JsonObject::put(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  members_.emplace(it, std::move(key), std::move(value));
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

const JsonValue* JsonObject::find(std::string_view key) const {
  // Most objects of the protocol have a handful of members: a scan that compares lengths first
  // is quicker there than a binary search over string comparisons.
  if (members_.size() <= kScanLimit) {
    for (const Member& member : members_) {
      if (member.first.size() == key.size() && member.first == key) return &member.second;
    }
    return nullptr;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return nullptr;
  return &it->second;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

namespace {

// The positions 0..n-1 ordered by key(i), equal keys in input order. Small objects, the usual
// case, order their positions on the stack.
template <typename Key, typename Emit>
bool emit_in_key_order(size_t n, Key key, Emit emit) {
  constexpr size_t kSmall = 32;
  std::array<uint32_t, kSmall> small_order;
  std::vector<uint32_t> large_order;
  std::span<uint32_t> order(small_order.data(), std::min(n, kSmall));
  if (n > kSmall) {
    large_order.resize(n);
    order = large_order;
  }
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  auto less = [&](uint32_t a, uint32_t b) {
    const std::string& x = key(a);
    const std::string& y = key(b);
    // Keys mostly differ in their first byte.
    if (!x.empty() && !y.empty() && x[0] != y[0]) {
      return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
    }
    const int c = x.compare(y);
    return c < 0 || (c == 0 && a < b);
  };
  if (n <= kSmall) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = i; j > 0 && less(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
    }
  } else {
    std::sort(order.begin(), order.end(), less);
  }
  // Of a run of equal keys the last is the last given and the one kept.
  bool any_repeated = false;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && key(order[i + 1]) == key(order[i])) {
      any_repeated = true;
      continue;
    }
    emit(order[i]);
  }
  return any_repeated;
}

}  // namespace

JsonObject JsonObject::from_members(std::vector<Member> members, bool* repeated) {
  JsonObject object;
  object.members_.reserve(members.size());
  const bool any_repeated = emit_in_key_order(
      members.size(), [&](size_t i) -> const std::string& { return members[i].first; },
      [&](size_t i) { object.members_.push_back(std::move(members[i])); });
  if (repeated != nullptr) *repeated = any_repeated;
  return object;
}

JsonObject JsonObject::from_keys_and_values(std::span<std::string> keys, std::span<JsonValue> values, bool* repeated) {
  JsonObject object;
  object.members_.reserve(keys.size());
  const bool any_repeated = emit_in_key_order(
      keys.size(), [&](size_t i) -> const std::string& { return keys[i]; },
      [&](size_t i) { object.members_.emplace_back(std::move(keys[i]), std::move(values[i])); });
  if (repeated != nullptr) *repeated = any_repeated;
  return object;
}

bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

}  // namespace brisvale::pairing
