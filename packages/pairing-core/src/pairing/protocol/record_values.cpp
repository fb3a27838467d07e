/*
 * Builds JsonValue trees for the records, to be placed in replies. The larger records are composed
 * from the smaller ones: a decision holds an image, an image holds a source, and a session holds
 * its source and a list of destinations. The put functions add one member to an object the caller
 * is still filling, and the record builders here use some of them too, so a nested record looks
 * the same wherever it is embedded. Because objects sort their keys, the order of the put calls
 * does not show in the output.
 */
#include "pairing/protocol/record_values.h"

namespace brisvale::pairing {

namespace {

// A source and a destination share one shape: their kind's word and their id.
JsonValue kind_and_id(std::string_view word, std::string_view id) {
  JsonObject object;
  object.put("kind", word);
  object.put("id", id);
  return object;
}

}  // namespace

JsonValue source_ref_to_json(const SourceRef& source) { return kind_and_id(source_kind_word(source.kind), source.id); }

JsonValue image_ref_to_json(const ImageRef& image) {
  JsonObject object;
  put_source_field(object, image.source);
  object.put("id", image.id);
  return object;
}

JsonValue destination_ref_to_json(const DestinationRef& destination) {
  return kind_and_id(destination_kind_word(destination.kind), destination.id);
}

JsonValue pending_decision_to_json(const PendingDecision& decision) {
  JsonObject object;
  put_image_field(object, decision.image);
  put_u64_field(object, "revision", decision.revision);
  object.put("expectedImageRevision", decision.expected_image_revision);
  object.put("action", decision_action_word(decision.action));
  // The key is put even without a destination, since the decision reader refuses an object that
  // lacks it; a default JsonValue is null.
  object.put("destination", decision.destination ? destination_ref_to_json(*decision.destination) : JsonValue());
  return object;
}

JsonValue discovered_destination_to_json(const DiscoveredDestination& destination) {
  JsonObject object;
  object.put("destination", destination_ref_to_json(destination.destination));
  object.put("name", destination.name);
  return object;
}

JsonValue discovered_session_to_json(const DiscoveredSession& session) {
  JsonObject object;
  object.put("sessionId", session.session_id);
  put_source_field(object, session.source);
  object.put("name", session.name);
  // Stays an empty array when the session has no destinations, so the key is still present, as the
  // strict reader requires.
  JsonArray destinations;
  destinations.reserve(session.destinations.size());
  for (const DiscoveredDestination& d : session.destinations) {
    destinations.push_back(discovered_destination_to_json(d));
  }
  object.put("destinations", std::move(destinations));
  return object;
}

void put_string_field(JsonObject& object, std::string key, std::string_view text) {
  object.put(std::move(key), text);
}

void put_u64_field(JsonObject& object, std::string key, uint64_t n) {
  object.put(std::move(key), JsonValue::u64(n));
}

// Widens to 64 bits, which loses nothing, so both integer writers produce the same kind of JSON
// number.
void put_u32_field(JsonObject& object, std::string key, uint32_t n) {
  object.put(std::move(key), JsonValue::u64(n));
}

// Tests for presence, not for content: a container holding an empty string is written as "", and
// only an unset one as null.
void put_container_field(JsonObject& object, const std::optional<std::string>& container) {
  object.put("container", container ? JsonValue(*container) : JsonValue());
}

void put_source_field(JsonObject& object, const SourceRef& source) {
  object.put("source", source_ref_to_json(source));
}

void put_image_field(JsonObject& object, const ImageRef& image) {
  object.put("image", image_ref_to_json(image));
}

}  // namespace brisvale::pairing
