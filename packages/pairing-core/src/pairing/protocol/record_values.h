// The value forms of the protocol records inside reply objects, and the field writers that put
// one field into a reply object under construction.
//
// Reply objects are JsonValue trees, so their keys come out sorted: an image written by
// image_ref_to_json lists "id" before "source", and a source "id" before "kind". Absent optional
// record fields are null here (a decision's "destination"); the reply encoders decide which
// optional reply fields are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/protocol/json_value.h"
#include "pairing/protocol/records.h"

namespace brisvale::pairing {

JsonValue source_ref_to_json(const SourceRef& source);
JsonValue image_ref_to_json(const ImageRef& image);
JsonValue destination_ref_to_json(const DestinationRef& destination);
JsonValue pending_decision_to_json(const PendingDecision& decision);
JsonValue discovered_destination_to_json(const DiscoveredDestination& destination);
JsonValue discovered_session_to_json(const DiscoveredSession& session);

void put_string_field(JsonObject& object, std::string key, std::string_view text);
void put_u64_field(JsonObject& object, std::string key, uint64_t n);
void put_u32_field(JsonObject& object, std::string key, uint32_t n);
// "container": the text, or null when there is none.
void put_container_field(JsonObject& object, const std::optional<std::string>& container);
// "source": the source's object.
void put_source_field(JsonObject& object, const SourceRef& source);
// "image": the object of image_ref_to_json.
void put_image_field(JsonObject& object, const ImageRef& image);

}  // namespace brisvale::pairing
