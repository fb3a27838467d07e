// The reply objects of images, months and sessions, built only from results whose every element
// meets the protocol's limits, and the check of a batch-status reply that the desktop built.
//
// An element that breaks a rule refuses the whole reply: no partial or doubtful list reaches the
// phone (the caller answers 503 "unavailable" instead). Every object returned here is closed
// with the envelope. Reply texts are counted in Unicode scalar values, and a control character
// here is any of U+0000 to U+001F and U+007F to U+009F.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pairing/protocol/json_value.h"
#include "pairing/protocol/records.h"

namespace brisvale::pairing {

enum class ReplyEncodeError : uint8_t {
  InvalidElement,  // an element, or the list, breaks a rule of the reply
  TooLarge,        // the written reply would exceed the reply size limit
};

std::string display_reply_encode_error(ReplyEncodeError error);

std::expected<JsonObject, ReplyEncodeError> encode_images_reply(std::string_view request_id,
                                                                std::string_view session_id,
                                                                std::string_view source_id, const ImagePage& page,
                                                                uint32_t limit);

// The same reply as write_json(encode_images_reply(...)) gives, byte for byte, written straight
// into its text without building the tree; TooLarge when the text exceeds the reply size limit.
std::expected<std::string, ReplyEncodeError> write_images_reply(std::string_view request_id,
                                                                std::string_view session_id,
                                                                std::string_view source_id, const ImagePage& page,
                                                                uint32_t limit);

// Months as "YYYY-MM", newest first, at most 600.
std::expected<JsonObject, ReplyEncodeError> encode_months_reply(std::string_view request_id,
                                                                std::string_view session_id,
                                                                const std::vector<std::string>& months);

// At most 8 sessions, each of a computer source the device may see.
std::expected<JsonObject, ReplyEncodeError> encode_sessions_reply(std::string_view request_id,
                                                                  const std::set<std::string>& allowed_source_ids,
                                                                  const std::vector<DiscoveredSession>& sessions);

// True when the desktop's batch-status object (without "version" and "requestId") may be sent
// as the answer to a batch_status request for `batch`.
bool validate_batch_result(const JsonObject& status, const ApplyBatch& batch);

// The text when it is one of "unknown", "applied", "conflict", "in_flight", "not_applied",
// "needs_attention".
std::optional<std::string_view> parse_operation_state(std::optional<std::string_view> state);

// The state of a whole batch from the states of its operations, in order.
std::string_view aggregate_batch_state(std::span<const std::string_view> states);

// True when the object is not empty and holds every key of the list.
bool has_all_keys(std::span<const std::string_view> keys, const JsonObject& object);

// True when `key` holds a text that passes `check` and the entry is applied, or holds null and
// the entry is not applied.
bool check_applied_field(const JsonObject& entry, bool applied, std::string_view key,
                         bool (*check)(std::string_view));

}  // namespace brisvale::pairing
