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

JsonObject JsonObject::from_members(std::vector<Member> members) {
  // A stable sort keeps repeated keys in input order, so the last of each run is the last given.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  JsonObject object;
  object.members_.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    object.members_.push_back(std::move(members[i]));
  }
  return object;
}

bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

}  // namespace brisvale::pairing
