// The desktop's review records in their two JSON forms, under the names the desktop uses.
//
// The compact text form (a stored pending decision) and the value form (the decisions and
// sessions inside phone replies) are exactly the protocol's, so every writer and reader here is
// the protocol package's own; nothing is encoded twice.
#pragma once

#include <string>

#include "pairing/protocol/json_value.h"
#include "pairing/protocol/record_read.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/record_write.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

// Appends the compact text of a pending decision, as the folder memory stores it.
inline void write_pending_decision(std::string& out, const pairing::PendingDecision& decision) {
  out += pairing::compact_text(decision);
}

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

// The strict reader of a stored pending decision: shape and types only, no content checks.
using pairing::parse_pending_decision;

}  // namespace brisvale::app
