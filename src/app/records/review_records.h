// The desktop's review records in their two JSON forms, under the names the desktop uses.
//
// The compact text form (a stored pending decision, the pieces of an approval payload) and the
// value form (the decisions and sessions inside phone replies) are exactly the protocol's, so
// every writer and reader here is the protocol package's own; nothing is encoded twice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pairing/protocol/json_value.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/record_read.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/record_write.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

// Text writers: each appends the compact text of one record.
inline void write_pending_decision(std::string& out, const pairing::PendingDecision& decision) {
  out += pairing::compact_text(decision);
}
inline void write_planned_operation(std::string& out, const pairing::PlannedOperation& operation) {
  out += pairing::compact_text(operation);
}
using pairing::write_source_field;

// Value builders: objects whose members come out in ascending key order.
inline pairing::JsonValue pending_decision_to_value(const pairing::PendingDecision& decision) {
  return pairing::pending_decision_to_json(decision);
}
inline pairing::JsonValue discovered_session_to_value(const pairing::DiscoveredSession& session) {
  return pairing::discovered_session_to_json(session);
}
inline pairing::JsonValue destination_ref_to_value(const pairing::DestinationRef& destination) {
  return pairing::destination_ref_to_json(destination);
}
inline void source_ref_to_value(pairing::JsonObject& object, const pairing::SourceRef& source) {
  pairing::put_source_field(object, source);
}

// Strict readers: shape and types only, no content checks.
using pairing::match_source_kind;
using pairing::parse_pending_decision;
inline pairing::ReadResult<pairing::SourceRef> deserialize_source_ref_value(const pairing::JsonValue& value) {
  return pairing::read_source_ref(value);
}
inline pairing::ReadResult<std::vector<pairing::DiscoveredDestination>> deserialize_discovered_destination(
    const pairing::JsonValue& value) {
  return pairing::read_discovered_destinations(value);
}

}  // namespace brisvale::app
