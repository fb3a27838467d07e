/*
 * Turns a request's JSON object into a typed ClientBody and checks its values, in two steps that
 * callers run in order. deserialize_client_body uses "type" to find a row in kKinds and passes the
 * object, wrapped in Fields, to that row's reader, which settles keys and types.
 * validate_client_body then applies the rules on ids, ranges and lists, and may rewrite a folder
 * name. Row positions in kKinds match the variant's indexes, which is how client_body_tag gets
 * from a body back to its word.
 */
#include "pairing/protocol/client_body.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

#include "pairing/protocol/field_checks.h"
#include "pairing/protocol/record_read.h"
#include "platform/try.h"

namespace brisvale::pairing {

namespace {

template <typename T>
using BodyResult = std::expected<T, ClientBodyError>;

// One shared refusal for an unknown type, an unexpected or missing key and a badly typed value; it
// converts to the result type of whichever function returns it.
const auto kUnreadable = std::unexpected(ClientBodyError::Unreadable);

// Drops the record reader's details, so a caller learns only that the object was not readable.
ClientBodyError client_body_error_from_read(const RecordReadError&) { return ClientBodyError::Unreadable; }

// The keys of one request object, read by kind; texts and records are moved out of it.
// "type" has been read already.
class Fields {
 public:
  explicit Fields(JsonObject& object) : object_(object) {}

  // Every key besides "type" is one of `keys`.
  BodyResult<void> only(std::initializer_list<std::string_view> keys) const {
    // Finds only keys that should not be there. A missing key is noticed later, when its value is
    // asked for.
    for (const auto& [key, value] : std::as_const(object_)) {
      if (key == "type") continue;
      bool known = false;
      for (std::string_view k : keys) known = known || k == key;
      if (!known) return kUnreadable;
    }
    return {};
  }

  // Moves the string out of the object, so a key should be read only once.
  BodyResult<std::string> text(std::string_view key) const {
    return BRISVALE_TRY_MAP(read_string(std::move(*BRISVALE_TRY(required(key)))), client_body_error_from_read);
  }

  BodyResult<uint64_t> u64(std::string_view key) const {
    return BRISVALE_TRY_MAP(read_u64(*BRISVALE_TRY(required(key))), client_body_error_from_read);
  }

  BodyResult<uint32_t> u32(std::string_view key) const {
    const uint64_t n = BRISVALE_TRY(u64(key));
    // Checked before the cast, which would wrap: 4294967296 would turn into 0 and pass for a real
    // value.
    if (n > std::numeric_limits<uint32_t>::max()) return kUnreadable;
    return static_cast<uint32_t>(n);
  }

  // Required, and null reads as none.
  BodyResult<std::optional<std::string>> nullable_text(std::string_view key) const {
    // Asks the object directly because required() would refuse null. A missing key is still an
    // error here, unlike in optional_text.
    JsonValue* value = object_.find(key);
    if (value == nullptr) return kUnreadable;
    if (value->is_null()) return std::optional<std::string>();
    return std::optional<std::string>(BRISVALE_TRY_MAP(read_string(std::move(*value)), client_body_error_from_read));
  }

  // May be left out; null is refused.
  BodyResult<std::optional<std::string>> optional_text(std::string_view key) const {
    if (!object_.contains(key)) return std::optional<std::string>();
    // The key is present at this point, so text() does the rest, including the refusal of null.
    return std::optional<std::string>(BRISVALE_TRY(text(key)));
  }

  BodyResult<std::optional<int32_t>> optional_i32(std::string_view key) const {
    const JsonValue* value = object_.find(key);
    if (value == nullptr) return std::optional<int32_t>();
    // The number may be held as unsigned or signed, so both forms are tried. An offset such as
    // -300 cannot be held as unsigned and is picked up by the signed branch below.
    if (const uint64_t* n = value->as_unsigned(); n != nullptr && *n <= uint64_t{INT32_MAX}) {
      return std::optional<int32_t>(static_cast<int32_t>(*n));
    }
    if (const int64_t* n = value->as_signed(); n != nullptr && *n >= INT32_MIN) {
      return std::optional<int32_t>(static_cast<int32_t>(*n));
    }
    return kUnreadable;
  }

  // A record read by the strict record readers.
  template <typename Record>
  BodyResult<Record> record(std::string_view key, ReadResult<Record> (*read)(JsonValue&&)) const {
    // The value is handed over as an rvalue, so the reader can take the record's texts without
    // copying them.
    return BRISVALE_TRY_MAP(read(std::move(*BRISVALE_TRY(required(key)))), client_body_error_from_read);
  }

  // An enumeration, which has no texts to move.
  template <typename Enum>
  BodyResult<Enum> word(std::string_view key, ReadResult<Enum> (*read)(const JsonValue&)) const {
    return BRISVALE_TRY_MAP(read(*BRISVALE_TRY(required(key))), client_body_error_from_read);
  }

 private:
  // A present key whose value is not null.
  BodyResult<JsonValue*> required(std::string_view key) const {
    // An absent key and a null value give the same refusal. The pointer returned leads into the
    // object and is good only while the object lives.
    JsonValue* value = object_.find(key);
    if (value == nullptr || value->is_null()) return kUnreadable;
    return value;
  }

  // A reference, so the const methods can still move values out of what it refers to. The object
  // has to outlive this view.
  JsonObject& object_;
};

// Each reader reads its values into locals first: a value that fails must not leave a partly
// built record behind.
BodyResult<ClientBody> read_list_sessions(const Fields& f) {
  // An empty list means that "type" must be the only key.
  BRISVALE_TRY(f.only({}));
  return body::ListSessions{};
}

BodyResult<ClientBody> read_resume(const Fields& f) {
  // The key check comes first in each reader, so an object with a stray key is refused before its
  // values are moved out.
  BRISVALE_TRY(f.only({"sessionId", "knownRevision"}));
  body::Resume b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.known_revision = BRISVALE_TRY(f.u64("knownRevision"));
  return b;
}

BodyResult<ClientBody> read_list_images(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "cursor", "limit", "pile", "utcOffsetMinutes"}));
  body::ListImages b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  // The cursor has to be sent even for the first page, as null, whereas pile and utcOffsetMinutes
  // below may be left out.
  b.cursor = BRISVALE_TRY(f.nullable_text("cursor"));
  b.limit = BRISVALE_TRY(f.u32("limit"));
  b.pile = BRISVALE_TRY(f.optional_text("pile"));
  b.utc_offset_minutes = BRISVALE_TRY(f.optional_i32("utcOffsetMinutes"));
  return b;
}

BodyResult<ClientBody> read_list_months(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "utcOffsetMinutes"}));
  body::ListMonths b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.utc_offset_minutes = BRISVALE_TRY(f.optional_i32("utcOffsetMinutes"));
  return b;
}

BodyResult<ClientBody> read_list_decisions(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "expectedRevision", "cursor", "limit"}));
  body::ListDecisions b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.expected_revision = BRISVALE_TRY(f.u64("expectedRevision"));
  b.cursor = BRISVALE_TRY(f.nullable_text("cursor"));
  b.limit = BRISVALE_TRY(f.u32("limit"));
  return b;
}

BodyResult<ClientBody> read_preview(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "image", "resolution"}));
  body::Preview b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.image = BRISVALE_TRY(f.record("image", read_image_ref));
  b.resolution = BRISVALE_TRY(f.word("resolution", read_preview_resolution));
  return b;
}

BodyResult<ClientBody> read_set_decision(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "decision"}));
  body::SetDecision b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.decision = BRISVALE_TRY(f.record("decision", read_pending_decision));
  return b;
}

// apply_batch and batch_status carry the same record under "batch".
template <typename Kind>
BodyResult<ClientBody> read_batch_kind(const Fields& f) {
  // There is no sessionId beside the batch; the session's id is part of the batch record and is
  // checked in validate_batch.
  BRISVALE_TRY(f.only({"batch"}));
  Kind b;
  b.batch = BRISVALE_TRY(f.record("batch", read_apply_batch));
  return b;
}

BodyResult<ClientBody> read_undo_operation(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "operationId", "undoRequestId", "undoToken"}));
  body::UndoOperation b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.operation_id = BRISVALE_TRY(f.text("operationId"));
  b.undo_request_id = BRISVALE_TRY(f.text("undoRequestId"));
  b.undo_token = BRISVALE_TRY(f.text("undoToken"));
  return b;
}

BodyResult<ClientBody> read_create_folder(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "name"}));
  body::CreateFolder b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.name = BRISVALE_TRY(f.text("name"));
  return b;
}

BodyResult<ClientBody> read_reset_session(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "expectedRevision"}));
  body::ResetSession b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.expected_revision = BRISVALE_TRY(f.u64("expectedRevision"));
  return b;
}

BodyResult<ClientBody> read_open_subfolder(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "destinationId"}));
  body::OpenSubfolder b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.destination_id = BRISVALE_TRY(f.text("destinationId"));
  return b;
}

BodyResult<ClientBody> read_operation_preview(const Fields& f) {
  BRISVALE_TRY(f.only({"sessionId", "operationId"}));
  body::OperationPreview b;
  b.session_id = BRISVALE_TRY(f.text("sessionId"));
  b.operation_id = BRISVALE_TRY(f.text("operationId"));
  return b;
}

// One request kind: its "type" word and the reader for the rest. A new ClientBody alternative
// needs a row at the same position in the table below. A table with too few rows still compiles,
// and the missing ones at the end have an empty tag and a null reader.
struct KindEntry {
  std::string_view tag;
  BodyResult<ClientBody> (*read)(const Fields&);
};

// In the order of the ClientBody alternatives.
constexpr std::array<KindEntry, std::variant_size_v<ClientBody>> kKinds{{
    {body::ListSessions::kTag, read_list_sessions},
    {body::Resume::kTag, read_resume},
    {body::ListImages::kTag, read_list_images},
    {body::ListMonths::kTag, read_list_months},
    {body::ListDecisions::kTag, read_list_decisions},
    {body::Preview::kTag, read_preview},
    {body::SetDecision::kTag, read_set_decision},
    {body::ApplyBatch::kTag, read_batch_kind<body::ApplyBatch>},
    {body::BatchStatus::kTag, read_batch_kind<body::BatchStatus>},
    {body::UndoOperation::kTag, read_undo_operation},
    {body::CreateFolder::kTag, read_create_folder},
    {body::ResetSession::kTag, read_reset_session},
    {body::OpenSubfolder::kTag, read_open_subfolder},
    {body::OperationPreview::kTag, read_operation_preview},
}};

// ---- checks ----

bool within_revision_bound(uint64_t n) { return n <= kMaxRevision; }
// No cursor passes; a cursor that is present has to be plain text within the 2048 limit.
bool passes_cursor_rule(const std::optional<std::string>& cursor) { return !cursor || is_plain_text(*cursor, 2048); }
bool passes_limit_rule(uint32_t limit) { return limit >= 1 && limit <= 100; }
// 840 minutes are 14 hours, allowed in both directions and including the bounds; a missing offset
// passes.
bool passes_offset_rule(const std::optional<int32_t>& offset) { return !offset || (*offset >= -840 && *offset <= 840); }
bool is_computer_source(const SourceRef& source) {
  return source.kind == SourceKind::Computer && is_valid_source_id(source.id);
}

// Whether any text comes twice: one pass over an open-addressing table with at least twice as
// many slots as texts, cheaper than sorting a thousand ids.
bool has_repeats(const std::vector<std::string_view>& texts) {
  // A power of two lets the mask below stand in for a modulo. For 1000 texts, 2000 is rounded up
  // to 2048 slots; an empty list still gets 2. With at least half of the slots free, a probe
  // always reaches an empty one.
  const size_t capacity = std::bit_ceil(std::max<size_t>(texts.size() * 2, 2));
  std::vector<const std::string_view*> slots(capacity, nullptr);
  const std::hash<std::string_view> hash;
  for (const std::string_view& text : texts) {
    // The loop has no end condition of its own: it stops at a free slot, where the text is new, or
    // at an equal text. A different text in the slot is a collision and moves the probe on by one,
    // wrapping at the end.
    for (size_t at = hash(text) & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
      if (slots[at] == nullptr) {
        // Slots point at the elements of texts and null marks a free one, so an empty text still
        // counts as an entry.
        slots[at] = &text;
        break;
      }
      if (*slots[at] == text) return true;
    }
  }
  return false;
}

// Used for both apply_batch and batch_status, so a status query must carry a batch that would also
// pass as one to apply.
bool validate_batch(const pairing::ApplyBatch& batch) {
  if (!is_safe_id(batch.id) || !is_safe_id(batch.session_id)) return false;
  if (!is_computer_source(batch.source)) return false;
  if (!within_revision_bound(batch.expected_session_revision)) return false;
  if (!is_rfc3339_utc(batch.confirmed_at)) return false;
  // A batch holds from 1 to 1000 operations. The upper bound also limits the work and memory of
  // the loop and the repeat checks below.
  if (batch.operations.empty() || batch.operations.size() > 1000) return false;
  // Views into the batch's own strings, which nothing changes until the repeat checks are done.
  std::vector<std::string_view> operation_ids;
  std::vector<std::string_view> image_ids;
  operation_ids.reserve(batch.operations.size());
  image_ids.reserve(batch.operations.size());
  for (const PlannedOperation& operation : batch.operations) {
    const PendingDecision& decision = operation.decision;
    if (!is_safe_id(operation.id)) return false;
    if (!validate_pending_decision(decision)) return false;
    // Refused here on top of the decision's own checks; the set_decision branch of
    // validate_client_body has no such test.
    if (decision.action == DecisionAction::Skip) return false;
    // Each image has to come from the batch's one source. That is also why comparing image ids
    // alone is enough to find repeats: two equal ids here mean the same source as well.
    if (decision.image.source.kind != SourceKind::Computer || decision.image.source.id != batch.source.id) return false;
    operation_ids.push_back(operation.id);
    image_ids.push_back(decision.image.id);
  }
  // No operation id and no image may come twice.
  return !has_repeats(operation_ids) && !has_repeats(image_ids);
}

// Joins the lambdas into one callable that std::visit picks from by alternative. An alternative
// without a matching lambda does not compile, so a new request kind cannot go unchecked.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string display_client_body_error(ClientBodyError) { return "the request object is not a known request"; }

// The index returned is a position in kKinds and, as the rows follow the variant, the index of the
// matching alternative too.
std::expected<size_t, ClientBodyError> visit_client_body_tag(std::string_view tag) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].tag == tag) return i;
  }
  return kUnreadable;
}

// Takes the object by value because the readers move texts and records out of it; a caller that
// still needs it has to keep a copy.
std::expected<ClientBody, ClientBodyError> deserialize_client_body(JsonObject object) {
  const JsonValue* type = object.find("type");
  // A missing "type" and one that is not a string are refused alike, before the tag is looked up.
  if (type == nullptr || type->as_string() == nullptr) return kUnreadable;
  const size_t kind = BRISVALE_TRY(visit_client_body_tag(*type->as_string()));
  Fields fields(object);
  return kKinds[kind].read(fields);
}

// The body is not const because a folder name is replaced by its normalized form. Use the body
// afterwards only if the result is true.
bool validate_client_body(ClientBody& body) {
  return std::visit(
      Overloaded{
          [](body::ListSessions&) { return true; },
          [](body::Resume& b) { return is_safe_id(b.session_id) && within_revision_bound(b.known_revision); },
          [](body::ListImages& b) {
            return is_safe_id(b.session_id) && passes_cursor_rule(b.cursor) && passes_limit_rule(b.limit) &&
                   (!b.pile || is_valid_pile(*b.pile)) && passes_offset_rule(b.utc_offset_minutes);
          },
          [](body::ListMonths& b) { return is_safe_id(b.session_id) && passes_offset_rule(b.utc_offset_minutes); },
          [](body::ListDecisions& b) {
            return is_safe_id(b.session_id) && within_revision_bound(b.expected_revision) &&
                   passes_cursor_rule(b.cursor) && passes_limit_rule(b.limit);
          },
          [](body::Preview& b) {
            // The resolution needs no check, since reading already turned it into an enumeration
            // value.
            return is_safe_id(b.session_id) && is_computer_source(b.image.source) && is_safe_id(b.image.id);
          },
          [](body::SetDecision& b) { return is_safe_id(b.session_id) && validate_pending_decision(b.decision); },
          [](body::ApplyBatch& b) { return validate_batch(b.batch); },
          [](body::BatchStatus& b) { return validate_batch(b.batch); },
          [](body::UndoOperation& b) {
            return is_safe_id(b.session_id) && is_safe_id(b.operation_id) && is_safe_id(b.undo_request_id) &&
                   is_valid_undo_token(b.undo_token);
          },
          [](body::CreateFolder& b) {
            // Later code sees the normalized name, not the one sent. It is stored before the
            // session id is checked, so a body refused for its id may already have been changed.
            std::optional<std::string> name = normalize_folder_name(b.name);
            if (!name) return false;
            b.name = std::move(*name);
            return is_safe_id(b.session_id);
          },
          [](body::ResetSession& b) { return is_safe_id(b.session_id) && within_revision_bound(b.expected_revision); },
          [](body::OpenSubfolder& b) { return is_safe_id(b.session_id) && is_safe_id(b.destination_id); },
          [](body::OperationPreview& b) { return is_safe_id(b.session_id) && is_safe_id(b.operation_id); },
      },
      body);
}

// Looks the word up by the variant's index, which is right only while the rows of kKinds keep the
// order of the alternatives.
std::string_view client_body_tag(const ClientBody& body) { return kKinds[body.index()].tag; }

JsonValue preview_resolution_to_json(PreviewResolution resolution) {
  return JsonValue(preview_resolution_word(resolution));
}

}  // namespace brisvale::pairing
