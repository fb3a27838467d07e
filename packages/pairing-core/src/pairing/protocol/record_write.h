// The compact text form of the protocol records, as stored and compared byte for byte.
//
// Every key is written, in declared order, without white space; an absent destination is written
// as null; enumerations as their words; numbers in plain decimal; strings with the escapes of
// json_write.h. A batch or operation recorded once must encode to exactly the same bytes when it
// is sent again, so this form must never vary. Texts are taken to be UTF-8, as every reader
// produces them.
#pragma once

#include <string>

#include "pairing/protocol/json_write.h"
#include "pairing/protocol/records.h"

namespace brisvale::pairing {

// Each writes one record as the next value of `writer`.
void write_source_ref(CompactJsonWriter& writer, const SourceRef& source);
void write_image_ref(CompactJsonWriter& writer, const ImageRef& image);
void write_destination_ref(CompactJsonWriter& writer, const std::optional<DestinationRef>& destination);
void write_pending_decision(CompactJsonWriter& writer, const PendingDecision& decision);
void write_planned_operation(CompactJsonWriter& writer, const PlannedOperation& operation);
void write_apply_batch(CompactJsonWriter& writer, const ApplyBatch& batch);

// Writes the member "source" into the object being written.
void write_source_field(CompactJsonWriter& writer, const SourceRef& source);

// The whole compact text of one record.
std::string compact_text(const SourceRef& source);
std::string compact_text(const ImageRef& image);
std::string compact_text(const PendingDecision& decision);
std::string compact_text(const PlannedOperation& operation);
std::string compact_text(const ApplyBatch& batch);

}  // namespace brisvale::pairing
