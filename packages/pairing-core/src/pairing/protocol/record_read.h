// Strict readers of the protocol records, from a JsonValue (a member of a parsed request or a
// reply) and from JSON text of their own (a stored record).
//
// At every level: a record is a JSON object holding every one of its keys ("destination" too,
// with null or an object) and no other key; it may also be given as an array of exactly its
// values in declared order. Texts are JSON strings taken as they stand; numbers are JSON
// integers from 0 to 2^64-1 written without fraction or exponent; an enumeration is a string
// holding one of its words exactly, or a one-member object whose key is the word and whose value
// is null. A stored text that repeats a key anywhere is refused; inside a parsed request the
// tree already kept the last occurrence. Reading checks no content: field_checks.h does that.
// The error's wording is for logs and tests only; callers report failures in their own terms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_value.h"
#include "pairing/protocol/records.h"

namespace brisvale::pairing {

enum class RecordReadErrorKind : uint8_t {
  Syntax,       // the text is not one JSON value (or repeats a key)
  WrongType,    // a value of another JSON type, or a number out of its range
  MissingKey,
  UnknownKey,
  WrongLength,  // an array form with another number of values
  UnknownWord,  // an enumeration text that is not one of its words
};

struct RecordReadError {
  RecordReadErrorKind kind = RecordReadErrorKind::Syntax;
  // The key, word or record concerned, or the parser's description.
  std::string detail;
  bool operator==(const RecordReadError&) const = default;
};

std::string display_record_read_error(const RecordReadError& error);

template <typename T>
using ReadResult = std::expected<T, RecordReadError>;

// Values of the JSON kinds that records use. Each reader of a record or text also has a form
// that takes the value by rvalue reference and moves its texts out instead of copying them.
ReadResult<std::string> read_string(const JsonValue& value);
ReadResult<std::string> read_string(JsonValue&& value);
ReadResult<uint64_t> read_u64(const JsonValue& value);

ReadResult<SourceKind> read_source_kind(const JsonValue& value);
ReadResult<DestinationKind> read_destination_kind(const JsonValue& value);
ReadResult<DecisionAction> read_decision_action(const JsonValue& value);
ReadResult<PreviewResolution> read_preview_resolution(const JsonValue& value);

ReadResult<SourceRef> read_source_ref(const JsonValue& value);
ReadResult<SourceRef> read_source_ref(JsonValue&& value);
ReadResult<ImageRef> read_image_ref(const JsonValue& value);
ReadResult<ImageRef> read_image_ref(JsonValue&& value);
ReadResult<DestinationRef> read_destination_ref(const JsonValue& value);
ReadResult<DestinationRef> read_destination_ref(JsonValue&& value);
// Null gives no destination.
ReadResult<std::optional<DestinationRef>> read_optional_destination_ref(const JsonValue& value);
ReadResult<std::optional<DestinationRef>> read_optional_destination_ref(JsonValue&& value);
ReadResult<PendingDecision> read_pending_decision(const JsonValue& value);
ReadResult<PendingDecision> read_pending_decision(JsonValue&& value);
ReadResult<PlannedOperation> read_planned_operation(const JsonValue& value);
ReadResult<PlannedOperation> read_planned_operation(JsonValue&& value);
ReadResult<ApplyBatch> read_apply_batch(const JsonValue& value);
ReadResult<ApplyBatch> read_apply_batch(JsonValue&& value);
ReadResult<DiscoveredDestination> read_discovered_destination(const JsonValue& value);
// An array of destinations; one bad element fails the whole list.
ReadResult<std::vector<DiscoveredDestination>> read_discovered_destinations(const JsonValue& value);
ReadResult<DiscoveredSession> read_discovered_session(const JsonValue& value);

// Stored texts: exactly one JSON value with optional JSON white space around it, no key
// repeated in any object.
ReadResult<JsonValue> parse_stored_json(std::string_view text);
ReadResult<SourceRef> parse_source_ref(std::string_view text);
ReadResult<ImageRef> parse_image_ref(std::string_view text);
ReadResult<std::optional<DestinationRef>> parse_destination_ref(std::string_view text);
ReadResult<PendingDecision> parse_pending_decision(std::string_view text);
ReadResult<PlannedOperation> parse_planned_operation(std::string_view text);
ReadResult<ApplyBatch> parse_apply_batch(std::string_view text);

}  // namespace brisvale::pairing
