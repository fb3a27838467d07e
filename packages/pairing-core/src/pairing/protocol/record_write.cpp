/*
 * Writes the records as compact text through a CompactJsonWriter, which emits members in the order
 * they are called for. The order of the calls is therefore the stored format: swapping two of them
 * changes the bytes even though the JSON means the same. Larger records call the writers of the
 * smaller ones, so a decision inside a batch has the same bytes as it has alone. Each compact_text
 * starts a new writer, runs one record writer on it and takes the finished text.
 */
#include "pairing/protocol/record_write.h"

namespace brisvale::pairing {

namespace {

// A source and a destination share one shape: their kind's word, then their id.
void write_kind_and_id(CompactJsonWriter& writer, std::string_view word, std::string_view id) {
  writer.begin_object();
  writer.key("kind");
  writer.string(word);
  writer.key("id");
  writer.string(id);
  writer.end_object();
}

}  // namespace

void write_source_ref(CompactJsonWriter& writer, const SourceRef& source) {
  write_kind_and_id(writer, source_kind_word(source.kind), source.id);
}

void write_source_field(CompactJsonWriter& writer, const SourceRef& source) {
  writer.key("source");
  write_source_ref(writer, source);
}

void write_image_ref(CompactJsonWriter& writer, const ImageRef& image) {
  writer.begin_object();
  write_source_field(writer, image.source);
  writer.key("id");
  writer.string(image.id);
  writer.end_object();
}

// Runs after the caller has written the "destination" key, so it must produce exactly one value in
// either case. An absent destination becomes null, since returning without a value would leave the
// key dangling.
void write_destination_ref(CompactJsonWriter& writer, const std::optional<DestinationRef>& destination) {
  if (!destination) {
    writer.null();
    return;
  }
  write_kind_and_id(writer, destination_kind_word(destination->kind), destination->id);
}

void write_pending_decision(CompactJsonWriter& writer, const PendingDecision& decision) {
  writer.begin_object();
  writer.key("image");
  write_image_ref(writer, decision.image);
  writer.key("revision");
  writer.u64(decision.revision);
  writer.key("expectedImageRevision");
  writer.string(decision.expected_image_revision);
  writer.key("action");
  writer.string(decision_action_word(decision.action));
  writer.key("destination");
  write_destination_ref(writer, decision.destination);
  writer.end_object();
}

void write_planned_operation(CompactJsonWriter& writer, const PlannedOperation& operation) {
  writer.begin_object();
  writer.key("id");
  writer.string(operation.id);
  writer.key("decision");
  write_pending_decision(writer, operation.decision);
  writer.end_object();
}

void write_apply_batch(CompactJsonWriter& writer, const ApplyBatch& batch) {
  writer.begin_object();
  writer.key("id");
  writer.string(batch.id);
  writer.key("sessionId");
  writer.string(batch.session_id);
  write_source_field(writer, batch.source);
  writer.key("expectedSessionRevision");
  writer.u64(batch.expected_session_revision);
  writer.key("confirmedAt");
  writer.string(batch.confirmed_at);
  writer.key("operations");
  writer.begin_array();
  // Operations keep their order in the vector, so the same operations in another order give a
  // different text; with none the result is [].
  for (const PlannedOperation& operation : batch.operations) write_planned_operation(writer, operation);
  writer.end_array();
  writer.end_object();
}

namespace {

// Record is deduced from both arguments, which must agree; that also picks the writer's type.
// write_destination_ref would deduce an optional as its record, and it has no compact_text
// overload here.
template <typename Record>
std::string text_of(const Record& record, void (*write)(CompactJsonWriter&, const Record&)) {
  CompactJsonWriter writer;
  write(writer, record);
  return writer.take();
}

}  // namespace

std::string compact_text(const SourceRef& source) { return text_of(source, write_source_ref); }
std::string compact_text(const ImageRef& image) { return text_of(image, write_image_ref); }
std::string compact_text(const PendingDecision& decision) { return text_of(decision, write_pending_decision); }
std::string compact_text(const PlannedOperation& operation) { return text_of(operation, write_planned_operation); }
std::string compact_text(const ApplyBatch& batch) { return text_of(batch, write_apply_batch); }

}  // namespace brisvale::pairing
