#include "pairing/protocol/json_value.h"

#include <algorithm>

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
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return nullptr;
  return &it->second;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

JsonObject JsonObject::from_members(std::vector<Member> members, bool* repeated) {
  // A stable sort keeps repeated keys in input order, so the last of each run is the last given.
  // Objects are small: an insertion sort needs no buffer, unlike std::stable_sort.
  auto less = [](const Member& a, const Member& b) { return a.first < b.first; };
  if (members.size() <= 32) {
    for (size_t i = 1; i < members.size(); ++i) {
      for (size_t j = i; j > 0 && less(members[j], members[j - 1]); --j) std::swap(members[j], members[j - 1]);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), less);
  }
  size_t kept = 0;
  bool any_repeated = false;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) {
      any_repeated = true;
      continue;
    }
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  if (repeated != nullptr) *repeated = any_repeated;
  JsonObject object;
  object.members_ = std::move(members);
  return object;
}

bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

}  // namespace brisvale::pairing
