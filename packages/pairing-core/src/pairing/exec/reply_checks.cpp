/*
 * Checks the shape of JSON replies: known type names, session lists and the type field. Input that
 * does not fit gives false or nullopt, without a reason.
 */
#include "pairing/exec/reply_checks.h"

#include <array>

#include "pairing/protocol/record_read.h"

namespace brisvale::pairing {

bool is_reply_message_type(std::optional<std::string_view> type) {
  static constexpr std::array<std::string_view, 6> kTypes = {"session",      "decisions",      "undo_result",
                                                             "batch_result", "decision_saved", "folder_created"};
  if (!type) return false;
  for (std::string_view known : kTypes) {
    // The match is exact, so a different case or added spaces fail.
    if (*type == known) return true;
  }
  return false;
}

// All or nothing: one unreadable element discards the sessions read before it. An empty array is
// valid and gives an empty list, unlike a missing value.
std::optional<std::vector<DiscoveredSession>> sessions_from_value(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  const JsonArray* array = value->as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<DiscoveredSession> sessions;
  sessions.reserve(array->size());
  for (const JsonValue& element : *array) {
    // The record reader also takes the array form of a record; a host answer must be an object.
    if (element.as_object() == nullptr) return std::nullopt;
    auto session = read_discovered_session(element);
    if (!session) return std::nullopt;
    sessions.push_back(std::move(*session));
  }
  return sessions;
}

std::optional<std::string_view> reply_type(const JsonObject& object) {
  const JsonValue* type = object.find("type");
  if (type == nullptr || type->as_string() == nullptr) return std::nullopt;
  // The view does not own its text, so it must not be used after `object` is changed or destroyed.
  return std::string_view(*type->as_string());
}

}  // namespace brisvale::pairing
