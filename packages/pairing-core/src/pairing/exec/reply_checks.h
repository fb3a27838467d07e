// Checks of the reply objects that the desktop host builds for the phone, before they are sent.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "pairing/protocol/json_value.h"
#include "pairing/protocol/records.h"

namespace brisvale::pairing {

// True for exactly "session", "decisions", "undo_result", "batch_result", "decision_saved" and
// "folder_created"; false for no type and for every other text.
bool is_reply_message_type(std::optional<std::string_view> type);

// The sessions of a host's "sessions" value: an array of objects with exactly the keys
// "sessionId", "source", "name" and "destinations". None when the value is absent, not an array,
// or any element cannot be read.
std::optional<std::vector<DiscoveredSession>> sessions_from_value(const JsonValue* value);

// The "type" of a reply object when it is a text; none when missing or of another kind.
std::optional<std::string_view> reply_type(const JsonObject& object);

}  // namespace brisvale::pairing
