/*
 * Turns JSON into the typed records of the pairing protocol and refuses whatever does not match a
 * record exactly. Text goes through parse_stored_json and then, as an rvalue, to the reader of its
 * record. Each record's members come from record_fields in declared order, and the *_from
 * templates fill the record from them, calling each other for nested records. One template serves
 * both overloads of a reader: it copies texts out of a const value and moves them out of a mutable
 * one. The first error ends the whole read, so a caller gets a complete record or none.
 */
#include "pairing/protocol/record_read.h"

#include <array>
#include <type_traits>

#include "platform/try.h"

namespace brisvale::pairing {

namespace {

// The detail is copied into the error, so callers may pass a view into a JSON value that ends
// before the error does.
RecordReadError fail(RecordReadErrorKind kind, std::string_view detail) {
  return RecordReadError{kind, std::string(detail)};
}

// The members of a record in declared order, from its object form or its array form.
// `V` is JsonValue (the texts are moved out) or const JsonValue (they are copied).
template <size_t N, typename V>
ReadResult<std::array<V*, N>> record_fields(V& value, std::string_view record,
                                            const std::array<std::string_view, N>& keys) {
  // The pointers lead into `value`, so it must outlive them and keep its members in place. Moving
  // a text out of one member does not disturb the others.
  std::array<V*, N> fields{};
  // In the array form only count and position matter, and the keys are not looked at: a record of
  // 5 members needs exactly 5 values, and 4 or 6 give WrongLength.
  if (auto* array = value.as_array()) {
    if (array->size() != N) return std::unexpected(fail(RecordReadErrorKind::WrongLength, record));
    for (size_t i = 0; i < N; ++i) fields[i] = &(*array)[i];
    return fields;
  }
  auto* object = value.as_object();
  if (object == nullptr) return std::unexpected(fail(RecordReadErrorKind::WrongType, record));
  for (size_t i = 0; i < N; ++i) {
    // Missing keys are looked for before unknown ones. An object with "kind" and "name" where
    // "kind" and "id" are declared therefore reports the missing "id", not the unknown "name".
    fields[i] = object->find(keys[i]);
    if (fields[i] == nullptr) return std::unexpected(fail(RecordReadErrorKind::MissingKey, keys[i]));
  }
  // Every declared key is present and an object holds each key once, so any further member is
  // one the record does not know.
  if (object->size() != N) {
    // The size has already shown that there is a surplus member; the loop only finds its name for
    // the error. With 2 declared keys and 3 members it stops at the first key that is not
    // declared.
    for (const auto& [key, member] : std::as_const(*object)) {
      bool known = false;
      for (std::string_view k : keys) known = known || k == key;
      if (!known) return std::unexpected(fail(RecordReadErrorKind::UnknownKey, key));
    }
  }
  return fields;
}

// An enumeration: its word as a string, or a one-member object {"word": null}.
template <typename Enum, typename Match>
ReadResult<Enum> read_word(const JsonValue& value, std::string_view what, Match match) {
  // A view into `value`, whether the word is the string itself or the object's only key; it is
  // copied only if it ends up in an error.
  std::string_view word;
  if (const std::string* text = value.as_string()) {
    word = *text;
  } else if (const JsonObject* object = value.as_object();
             object != nullptr && object->size() == 1 && object->begin()->second.is_null()) {
    word = object->begin()->first;
  } else {
    // An object with two members, or with one that is not null, also ends here: {"word": 1} is a
    // WrongType, not an UnknownWord.
    return std::unexpected(fail(RecordReadErrorKind::WrongType, what));
  }
  std::optional<Enum> matched = match(word);
  // The detail here is the word that was found, whereas a WrongType names what was expected.
  if (!matched) return std::unexpected(fail(RecordReadErrorKind::UnknownWord, word));
  return *matched;
}

// The type of `read` picks the JsonValue&& overload when the name of an overloaded reader is
// passed, so texts move out of the value parsed here. That value ends with this function, so a
// reader's result must own its data.
template <typename T>
ReadResult<T> parse_text_as(std::string_view text, ReadResult<T> (*read)(JsonValue&&)) {
  JsonValue value = BRISVALE_TRY(parse_stored_json(text));
  return read(std::move(value));
}

// With a mutable V the string is moved from and its old content is gone, so a member must be read
// only once.
template <typename V>
ReadResult<std::string> string_from(V& value) {
  auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(fail(RecordReadErrorKind::WrongType, "string"));
  if constexpr (std::is_const_v<V>) {
    return *text;
  } else {
    return std::move(*text);
  }
}

}  // namespace

// Gives the phrase for the kind and, if there is one, the detail: a MissingKey with detail "id"
// becomes "missing key: id". There is no default case, so a new kind needs its own line here or
// its phrase stays empty.
std::string display_record_read_error(const RecordReadError& error) {
  std::string_view what;
  switch (error.kind) {
    case RecordReadErrorKind::Syntax: what = "unreadable JSON"; break;
    case RecordReadErrorKind::WrongType: what = "wrong JSON type"; break;
    case RecordReadErrorKind::MissingKey: what = "missing key"; break;
    case RecordReadErrorKind::UnknownKey: what = "unknown key"; break;
    case RecordReadErrorKind::WrongLength: what = "wrong number of values"; break;
    case RecordReadErrorKind::UnknownWord: what = "unknown word"; break;
  }
  std::string text(what);
  if (!error.detail.empty()) text += ": " + error.detail;
  return text;
}

ReadResult<std::string> read_string(const JsonValue& value) { return string_from(value); }
// Inside the function the named parameter is an lvalue of type JsonValue, so string_from deduces a
// non-const V and moves the text. The other JsonValue&& overloads in this file work the same way.
ReadResult<std::string> read_string(JsonValue&& value) { return string_from(value); }

ReadResult<uint64_t> read_u64(const JsonValue& value) {
  const uint64_t* n = value.as_unsigned();
  if (n == nullptr) return std::unexpected(fail(RecordReadErrorKind::WrongType, "unsigned integer"));
  return *n;
}

// The enumeration readers have no JsonValue&& form, because their result holds no text that could
// be moved.
ReadResult<SourceKind> read_source_kind(const JsonValue& value) {
  return read_word<SourceKind>(value, "source kind", match_source_kind);
}
ReadResult<DestinationKind> read_destination_kind(const JsonValue& value) {
  return read_word<DestinationKind>(value, "destination kind", match_destination_kind);
}
ReadResult<DecisionAction> read_decision_action(const JsonValue& value) {
  return read_word<DecisionAction>(value, "decision action", match_decision_action);
}
ReadResult<PreviewResolution> read_preview_resolution(const JsonValue& value) {
  return read_word<PreviewResolution>(value, "preview resolution", match_preview_resolution);
}

namespace {

// A source and a destination share one shape: "kind" (a word) and "id".
template <typename Ref, typename Kind, typename V>
ReadResult<Ref> read_kind_and_id(V& value, std::string_view record, ReadResult<Kind> (*read_kind)(const JsonValue&)) {
  // The order is part of the format: it fixes the positions in the array form and the indexes f[0]
  // and f[1] below, so these must change together.
  static constexpr std::array<std::string_view, 2> kKeys{"kind", "id"};
  auto f = BRISVALE_TRY(record_fields(value, record, kKeys));
  Ref ref;
  ref.kind = BRISVALE_TRY(read_kind(*f[0]));
  ref.id = BRISVALE_TRY(string_from(*f[1]));
  return ref;
}

template <typename V>
ReadResult<SourceRef> source_ref_from(V& value) {
  // The record name becomes the detail when the shape is wrong, as in "wrong number of values:
  // SourceRef".
  return read_kind_and_id<SourceRef>(value, "SourceRef", read_source_kind);
}

template <typename V>
ReadResult<DestinationRef> destination_ref_from(V& value) {
  return read_kind_and_id<DestinationRef>(value, "DestinationRef", read_destination_kind);
}

template <typename V>
ReadResult<std::optional<DestinationRef>> optional_destination_ref_from(V& value) {
  // Null has to be caught before record_fields, which would answer WrongType for it. It is a
  // successful read of "no destination", not an error.
  if (value.is_null()) return std::optional<DestinationRef>();
  return std::optional<DestinationRef>(BRISVALE_TRY(destination_ref_from(value)));
}

template <typename V>
ReadResult<ImageRef> image_ref_from(V& value) {
  static constexpr std::array<std::string_view, 2> kKeys{"source", "id"};
  auto f = BRISVALE_TRY(record_fields(value, "ImageRef", kKeys));
  ImageRef image;
  // A nested record chooses its form by itself, so an ImageRef written as an object may hold its
  // source as an array, and the other way round.
  image.source = BRISVALE_TRY(source_ref_from(*f[0]));
  image.id = BRISVALE_TRY(string_from(*f[1]));
  return image;
}

template <typename V>
ReadResult<PendingDecision> pending_decision_from(V& value) {
  static constexpr std::array<std::string_view, 5> kKeys{"image", "revision", "expectedImageRevision",
                                                         "action", "destination"};
  auto f = BRISVALE_TRY(record_fields(value, "PendingDecision", kKeys));
  PendingDecision decision;
  decision.image = BRISVALE_TRY(image_ref_from(*f[0]));
  decision.revision = BRISVALE_TRY(read_u64(*f[1]));
  decision.expected_image_revision = BRISVALE_TRY(string_from(*f[2]));
  decision.action = BRISVALE_TRY(read_decision_action(*f[3]));
  // The destination may be null but not left out: an object without the key gives MissingKey, and
  // an array of 4 values gives WrongLength.
  decision.destination = BRISVALE_TRY(optional_destination_ref_from(*f[4]));
  return decision;
}

template <typename V>
ReadResult<PlannedOperation> planned_operation_from(V& value) {
  static constexpr std::array<std::string_view, 2> kKeys{"id", "decision"};
  auto f = BRISVALE_TRY(record_fields(value, "PlannedOperation", kKeys));
  PlannedOperation operation;
  operation.id = BRISVALE_TRY(string_from(*f[0]));
  // An error inside the decision comes up unchanged; its detail names the inner key or record, not
  // the operation around it.
  operation.decision = BRISVALE_TRY(pending_decision_from(*f[1]));
  return operation;
}

template <typename V>
ReadResult<ApplyBatch> apply_batch_from(V& value) {
  static constexpr std::array<std::string_view, 6> kKeys{
      "id", "sessionId", "source", "expectedSessionRevision", "confirmedAt", "operations"};
  auto f = BRISVALE_TRY(record_fields(value, "ApplyBatch", kKeys));
  ApplyBatch batch;
  batch.id = BRISVALE_TRY(string_from(*f[0]));
  batch.session_id = BRISVALE_TRY(string_from(*f[1]));
  batch.source = BRISVALE_TRY(source_ref_from(*f[2]));
  batch.expected_session_revision = BRISVALE_TRY(read_u64(*f[3]));
  // Kept as plain text; whether it is a valid time is not checked here.
  batch.confirmed_at = BRISVALE_TRY(string_from(*f[4]));
  // The pointer is const or not as V is, so the operations below are copied or moved like the
  // other members.
  auto* operations = f[5]->as_array();
  if (operations == nullptr) return std::unexpected(fail(RecordReadErrorKind::WrongType, "operations"));
  batch.operations.reserve(operations->size());
  // One bad operation fails the whole batch, and the error does not say at which position it
  // stood. An empty array is accepted and gives a batch without operations.
  for (auto& element : *operations) batch.operations.push_back(BRISVALE_TRY(planned_operation_from(element)));
  return batch;
}

}  // namespace

ReadResult<SourceRef> read_source_ref(const JsonValue& value) { return source_ref_from(value); }
// Texts are taken while the read goes on, so after an error the passed value may already have lost
// some of them and should not be read again.
ReadResult<SourceRef> read_source_ref(JsonValue&& value) { return source_ref_from(value); }
ReadResult<ImageRef> read_image_ref(const JsonValue& value) { return image_ref_from(value); }
ReadResult<ImageRef> read_image_ref(JsonValue&& value) { return image_ref_from(value); }
ReadResult<DestinationRef> read_destination_ref(const JsonValue& value) { return destination_ref_from(value); }
ReadResult<DestinationRef> read_destination_ref(JsonValue&& value) { return destination_ref_from(value); }
ReadResult<std::optional<DestinationRef>> read_optional_destination_ref(const JsonValue& value) {
  return optional_destination_ref_from(value);
}
ReadResult<std::optional<DestinationRef>> read_optional_destination_ref(JsonValue&& value) {
  return optional_destination_ref_from(value);
}
ReadResult<PendingDecision> read_pending_decision(const JsonValue& value) { return pending_decision_from(value); }
ReadResult<PendingDecision> read_pending_decision(JsonValue&& value) { return pending_decision_from(value); }
ReadResult<PlannedOperation> read_planned_operation(const JsonValue& value) { return planned_operation_from(value); }
ReadResult<PlannedOperation> read_planned_operation(JsonValue&& value) { return planned_operation_from(value); }
ReadResult<ApplyBatch> read_apply_batch(const JsonValue& value) { return apply_batch_from(value); }
ReadResult<ApplyBatch> read_apply_batch(JsonValue&& value) { return apply_batch_from(value); }

// Only a const form exists for the discovered records. The members reached through `f` are const
// as well, so the copying overloads are chosen.
ReadResult<DiscoveredDestination> read_discovered_destination(const JsonValue& value) {
  static constexpr std::array<std::string_view, 2> kKeys{"destination", "name"};
  auto f = BRISVALE_TRY(record_fields(value, "DiscoveredDestination", kKeys));
  DiscoveredDestination destination;
  destination.destination = BRISVALE_TRY(read_destination_ref(*f[0]));
  destination.name = BRISVALE_TRY(read_string(*f[1]));
  return destination;
}

ReadResult<std::vector<DiscoveredDestination>> read_discovered_destinations(const JsonValue& value) {
  const JsonArray* array = value.as_array();
  // An empty array gives an empty list, but null does not stand for one and is a WrongType.
  if (array == nullptr) return std::unexpected(fail(RecordReadErrorKind::WrongType, "destinations"));
  std::vector<DiscoveredDestination> destinations;
  destinations.reserve(array->size());
  for (const JsonValue& element : *array) {
    destinations.push_back(BRISVALE_TRY(read_discovered_destination(element)));
  }
  return destinations;
}

ReadResult<DiscoveredSession> read_discovered_session(const JsonValue& value) {
  static constexpr std::array<std::string_view, 4> kKeys{"sessionId", "source", "name", "destinations"};
  auto f = BRISVALE_TRY(record_fields(value, "DiscoveredSession", kKeys));
  DiscoveredSession session;
  session.session_id = BRISVALE_TRY(read_string(*f[0]));
  session.source = BRISVALE_TRY(read_source_ref(*f[1]));
  session.name = BRISVALE_TRY(read_string(*f[2]));
  // A single malformed destination makes the whole session unreadable; none is skipped.
  session.destinations = BRISVALE_TRY(read_discovered_destinations(*f[3]));
  return session;
}

ReadResult<JsonValue> parse_stored_json(std::string_view text) {
  // Refusing repeated keys at this point keeps a doubled "id" from being settled silently in
  // favour of one of its values. It is reported as Syntax, with the parser's own message as the
  // detail.
  auto parsed = parse_json(text, JsonParseOptions{RepeatedKeys::Refuse});
  if (!parsed) return std::unexpected(fail(RecordReadErrorKind::Syntax, display_json_parse_error(parsed.error())));
  // The explicit move is needed: `parsed` is not of the returned type, and returning *parsed alone
  // would copy the whole tree.
  return std::move(*parsed);
}

ReadResult<SourceRef> parse_source_ref(std::string_view text) { return parse_text_as(text, read_source_ref); }
ReadResult<ImageRef> parse_image_ref(std::string_view text) { return parse_text_as(text, read_image_ref); }
// Uses the optional reader, unlike the source and image forms: the text `null` gives an empty
// optional instead of an error.
ReadResult<std::optional<DestinationRef>> parse_destination_ref(std::string_view text) {
  return parse_text_as(text, read_optional_destination_ref);
}
ReadResult<PendingDecision> parse_pending_decision(std::string_view text) {
  return parse_text_as(text, read_pending_decision);
}
ReadResult<PlannedOperation> parse_planned_operation(std::string_view text) {
  return parse_text_as(text, read_planned_operation);
}
// The texts of every operation in the batch are moved out of the parsed tree and not copied a
// second time.
ReadResult<ApplyBatch> parse_apply_batch(std::string_view text) { return parse_text_as(text, read_apply_batch); }

}  // namespace brisvale::pairing
