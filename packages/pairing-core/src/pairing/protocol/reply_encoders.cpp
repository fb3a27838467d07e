/*
 * Builds the JSON replies for image pages, months and sessions, and checks a batch status against
 * the batch it answers for. The encoders test the list's length, then each element, and only then
 * assemble the reply and close it with wrap_envelope; the first failed check ends the call with an
 * error. Image pages have a second route that writes text directly and shares is_listable with the
 * tree route, so a changed field must be changed in both. The status check validates entries in
 * order, collects their states and compares the aggregate with the stated one. Nothing is kept
 * between calls.
 */
#include "pairing/protocol/reply_encoders.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "pairing/protocol/error_reply.h"
#include "pairing/protocol/field_checks.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/request_envelope.h"
#include "platform/utf8.h"

namespace brisvale::pairing {

namespace {

// From 2^53 on, a reader that holds JSON numbers as doubles can no longer tell neighbours apart:
// 2^53 and 2^53 + 1 become the same value.
constexpr uint64_t kMaxSizeBytes = 9007199254740991;  // below 2^53
constexpr size_t kMaxMonths = 600;
constexpr size_t kMaxSessions = 8;
constexpr size_t kMaxDestinations = 32;
// Compared with the finished JSON text in bytes, so escapes and multi-byte characters count at
// their written length.
constexpr size_t kMaxReplyBytes = 262144;

// std::unexpected converts to an std::expected of whatever value type, so one constant serves the
// encoders that return an object and the one that returns text.
const auto kInvalid = std::unexpected(ReplyEncodeError::InvalidElement);

// Accepts one to eight lowercase ASCII letters or digits: "mp4" passes, "MP4" does not. The ranges
// are spelled out so that neither the locale nor a negative char value affects the result.
bool is_container_word(std::string_view word) {
  return !word.empty() && word.size() <= 8 &&
         std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool is_listable(const ListedImage& image, std::string_view source_id) {
  if (image.image.source.kind != SourceKind::Computer || image.image.source.id != source_id) return false;
  if (!is_safe_id(image.image.id)) return false;
  if (!is_listed_file_name(image.filename)) return false;
  if (!is_reply_text(image.revision, 256)) return false;
  if (!is_listed_image_side(image.width) || !is_listed_image_side(image.height)) return false;
  // An empty optional never equals a value, so an image without a kind takes the branch below and
  // is held to the rules of a photo.
  if (image.kind == ImageKind::Video) {
    // Tests whether playable is present, not whether it is true: a video marked as not playable is
    // still listed.
    if (!image.container || !is_container_word(*image.container) || !image.playable) return false;
    // The duration may be missing even for a video; only a present one is checked.
    if (image.duration_ms && !is_listed_duration(*image.duration_ms)) return false;
  } else if (image.container || image.playable || image.duration_ms) {
    // A field that belongs to videos refuses an image of another kind instead of being dropped
    // silently.
    return false;
  }
  return !image.size_bytes || *image.size_bytes <= kMaxSizeBytes;
}

// Expects an image that has passed is_listable and checks nothing itself. Absent optionals leave
// their key out rather than writing null, and append_listed_image must make the same choice for
// each field.
JsonValue listed_image_to_json(const ListedImage& image) {
  JsonObject object;
  put_image_field(object, image.image);
  put_string_field(object, "filename", image.filename);
  put_string_field(object, "revision", image.revision);
  put_u32_field(object, "width", image.width);
  put_u32_field(object, "height", image.height);
  if (image.kind) put_string_field(object, "kind", image_kind_word(*image.kind));
  if (image.container) put_container_field(object, image.container);
  if (image.playable) object.put("playable", JsonValue::boolean(*image.playable));
  if (image.duration_ms) put_u64_field(object, "durationMs", *image.duration_ms);
  if (image.size_bytes) put_u64_field(object, "sizeBytes", *image.size_bytes);
  return object;
}

bool is_offered_destination(const DiscoveredDestination& d) {
  return d.destination.kind == DestinationKind::Folder && is_safe_id(d.destination.id) && is_safe_display_name(d.name);
}

// Gives one null for both a missing key and a value that is not text, so callers need a single
// test before they dereference.
const std::string* string_member(const JsonObject& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value == nullptr ? nullptr : value->as_string();
}

// These literals live as long as the program. parse_operation_state returns views of them, so a
// state stays valid after the JSON it was read from is gone.
constexpr std::array<std::string_view, 6> kOperationStates{"unknown",     "applied",     "conflict",
                                                           "in_flight",   "not_applied", "needs_attention"};

// Checks one entry against the operation planned at the same position. state_out is written only
// on success, so the caller must not use it after a false result.
bool validate_status_entry(const JsonValue& value, const PlannedOperation& planned, std::string_view& state_out) {
  static constexpr std::array<std::string_view, 5> kEntryKeys{"operationId", "state", "completedAt", "undoToken",
                                                              "undone"};
  const JsonObject* entry = value.as_object();
  // Equal size plus all five keys present means that there is no extra key. It also makes the
  // later find("undone") certain to give a value.
  if (entry == nullptr || entry->size() != kEntryKeys.size() || !has_all_keys(kEntryKeys, *entry)) return false;
  const std::string* state_text = string_member(*entry, "state");
  const std::optional<std::string_view> state =
      parse_operation_state(state_text ? std::optional<std::string_view>(*state_text) : std::nullopt);
  if (!state) return false;
  const std::string* operation_id = string_member(*entry, "operationId");
  if (operation_id == nullptr || *operation_id != planned.id) return false;
  const bool applied = *state == "applied";
  // Time and undo token go together with the state: an applied entry needs both as valid texts,
  // and in another state both must be null.
  if (!check_applied_field(*entry, applied, "completedAt", is_rfc3339_utc)) return false;
  if (!check_applied_field(*entry, applied, "undoToken", is_valid_undo_token)) return false;
  const bool* undone = entry->find("undone")->as_bool();
  // Only an applied operation can have been undone, so undone may be true or false there and must
  // be false in the other states.
  if (undone == nullptr || (*undone && !applied)) return false;
  state_out = *state;
  return true;
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new enumerator is left out; the
// last return covers a value outside the enumeration.
std::string display_reply_encode_error(ReplyEncodeError error) {
  switch (error) {
    case ReplyEncodeError::InvalidElement: return "reply element outside the protocol's limits";
    case ReplyEncodeError::TooLarge: return "reply too large";
  }
  return "reply refused";
}

std::expected<JsonObject, ReplyEncodeError> encode_images_reply(std::string_view request_id,
                                                                std::string_view session_id,
                                                                std::string_view source_id, const ImagePage& page,
                                                                uint32_t limit) {
  // A page longer than the limit is refused, not cut, since cutting would drop images that the
  // cursor has already passed.
  if (page.images.size() > limit) return kInvalid;
  JsonArray images;
  images.reserve(page.images.size());
  for (const ListedImage& image : page.images) {
    if (!is_listable(image, source_id)) return kInvalid;
    images.push_back(listed_image_to_json(image));
  }
  if (page.next_cursor && !is_reply_text(*page.next_cursor, 2048)) return kInvalid;
  JsonObject reply;
  reply.put("type", "images");
  reply.put("sessionId", session_id);
  reply.put("images", std::move(images));
  // The key is written even without a cursor, then as null, while totalCount below is left out
  // when unknown. write_images_reply keeps the same difference.
  reply.put("nextCursor", page.next_cursor ? JsonValue(*page.next_cursor) : JsonValue());
  if (page.total_count) put_u32_field(reply, "totalCount", *page.total_count);
  return wrap_envelope(std::move(reply), request_id);
}

namespace {

// Appends the text as a JSON string, refusing text that is not UTF-8 as write_json does.
bool append_text(std::string& out, std::string_view text) {
  if (!platform::is_valid_utf8(text)) return false;
  append_json_string(out, text);
  return true;
}

// The largest uint64_t, 18446744073709551615, has 20 digits, so 24 characters suffice and to_chars
// cannot run out of room. It adds no terminator; the returned end pointer bounds the append.
void append_number(std::string& out, uint64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// One listed image with its members in ascending byte order of their keys, as write_json
// orders an object's members.
bool append_listed_image(std::string& out, const ListedImage& image) {
  // The filename is required and is the pivot for commas: optional members that sort before it
  // write a comma after themselves, later members write one in front. So neither a leading nor a
  // doubled comma can appear, whichever optionals are set.
  out += '{';
  if (image.container) {
    out += "\"container\":";
    if (!append_text(out, *image.container)) return false;
    out += ',';
  }
  if (image.duration_ms) {
    out += "\"durationMs\":";
    append_number(out, *image.duration_ms);
    out += ',';
  }
  out += "\"filename\":";
  if (!append_text(out, image.filename)) return false;
  out += ",\"height\":";
  append_number(out, image.height);
  out += ",\"image\":{\"id\":";
  if (!append_text(out, image.image.id)) return false;
  out += ",\"source\":{\"id\":";
  if (!append_text(out, image.image.source.id)) return false;
  out += ",\"kind\":";
  if (!append_text(out, source_kind_word(image.image.source.kind))) return false;
  // Closes the source object and then the image object around it.
  out += "}}";
  if (image.kind) {
    out += ",\"kind\":";
    if (!append_text(out, image_kind_word(*image.kind))) return false;
  }
  if (image.playable) out += *image.playable ? ",\"playable\":true" : ",\"playable\":false";
  out += ",\"revision\":";
  if (!append_text(out, image.revision)) return false;
  if (image.size_bytes) {
    out += ",\"sizeBytes\":";
    append_number(out, *image.size_bytes);
  }
  out += ",\"width\":";
  append_number(out, image.width);
  out += '}';
  return true;
}

}  // namespace

std::expected<std::string, ReplyEncodeError> write_images_reply(std::string_view request_id,
                                                                std::string_view session_id,
                                                                std::string_view source_id, const ImagePage& page,
                                                                uint32_t limit) {
  // The checks and their error match encode_images_reply. A refusal halfway through the page
  // simply discards the partly written local string.
  if (page.images.size() > limit) return kInvalid;
  if (page.next_cursor && !is_reply_text(*page.next_cursor, 2048)) return kInvalid;
  std::string out;
  // Most listed images take about 250 bytes.
  out.reserve(160 + page.images.size() * 256);
  // The order of the members is fixed by hand from here on: images, nextCursor, requestId,
  // sessionId, totalCount, type, version. A new member must go in at its sorted place or the text
  // differs from the tree's.
  out += "{\"images\":[";
  for (size_t i = 0; i < page.images.size(); ++i) {
    const ListedImage& image = page.images[i];
    if (!is_listable(image, source_id)) return kInvalid;
    if (i > 0) out += ',';
    if (!append_listed_image(out, image)) return kInvalid;
  }
  out += "],\"nextCursor\":";
  if (page.next_cursor) {
    if (!append_text(out, *page.next_cursor)) return kInvalid;
  } else {
    out += "null";
  }
  out += ",\"requestId\":";
  // The request id and session id get no other check in this function; text that is not UTF-8 is
  // refused at this point.
  if (!append_text(out, request_id)) return kInvalid;
  out += ",\"sessionId\":";
  if (!append_text(out, session_id)) return kInvalid;
  if (page.total_count) {
    out += ",\"totalCount\":";
    append_number(out, *page.total_count);
  }
  out += ",\"type\":\"images\",\"version\":";
  append_number(out, kProtocolVersion);
  out += '}';
  // Measured last, so a page with an invalid element reports InvalidElement even if it would also
  // have been too large.
  if (out.size() > kMaxReplyBytes) return std::unexpected(ReplyEncodeError::TooLarge);
  return out;
}

std::expected<JsonObject, ReplyEncodeError> encode_months_reply(std::string_view request_id,
                                                                std::string_view session_id,
                                                                const std::vector<std::string>& months) {
  if (months.size() > kMaxMonths) return kInvalid;
  JsonArray list;
  list.reserve(months.size());
  for (size_t i = 0; i < months.size(); ++i) {
    // Borrows the check for pile names by adding its "month:" prefix, so the entry itself must
    // come without one.
    if (!is_valid_pile("month:" + months[i])) return kInvalid;
    // Comparing text compares dates here because year and month have fixed widths: "2024-04" sorts
    // before "2024-05". Requiring each month to be strictly smaller than the one before also rules
    // out repeats anywhere in the list.
    if (i > 0 && !(months[i] < months[i - 1])) return kInvalid;
    list.emplace_back(months[i]);
  }
  JsonObject reply;
  reply.put("type", "months");
  reply.put("sessionId", session_id);
  reply.put("months", std::move(list));
  return wrap_envelope(std::move(reply), request_id);
}

std::expected<JsonObject, ReplyEncodeError> encode_sessions_reply(std::string_view request_id,
                                                                  const std::set<std::string>& allowed_source_ids,
                                                                  const std::vector<DiscoveredSession>& sessions) {
  if (sessions.size() > kMaxSessions) return kInvalid;
  // Both sets hold views into the caller's sessions, which outlive them, so no id is copied.
  std::unordered_set<std::string_view> session_ids;
  std::unordered_set<std::string_view> source_ids;
  JsonArray list;
  list.reserve(sessions.size());
  for (const DiscoveredSession& session : sessions) {
    if (session.source.kind != SourceKind::Computer || !is_valid_source_id(session.source.id)) return kInvalid;
    if (!allowed_source_ids.contains(session.source.id)) return kInvalid;
    if (!is_safe_id(session.session_id) || !is_safe_display_name(session.name)) return kInvalid;
    if (!session_ids.insert(session.session_id).second) return kInvalid;
    // A source may appear only once, even under a different session id.
    if (!source_ids.insert(session.source.id).second) return kInvalid;
    if (session.destinations.size() > kMaxDestinations) return kInvalid;
    // Created anew for each session: a destination id must be unique within its session but may
    // occur again in another.
    std::unordered_set<std::string_view> destination_ids;
    for (const DiscoveredDestination& destination : session.destinations) {
      if (!is_offered_destination(destination)) return kInvalid;
      if (!destination_ids.insert(destination.destination.id).second) return kInvalid;
    }
    list.push_back(discovered_session_to_json(session));
  }
  JsonObject reply;
  reply.put("type", "sessions");
  reply.put("sessions", std::move(list));
  JsonObject wrapped = wrap_envelope(std::move(reply), request_id);
  // Written only to test the text and measure it; the caller gets the object. The JsonValue is
  // made from a copy, which leaves wrapped intact for the return.
  auto text = write_json(JsonValue(wrapped));
  if (!text) return kInvalid;
  if (text->size() > kMaxReplyBytes) return std::unexpected(ReplyEncodeError::TooLarge);
  return wrapped;
}

bool validate_batch_result(const JsonObject& status, const ApplyBatch& batch) {
  static constexpr std::array<std::string_view, 5> kKeys{"type", "sessionId", "batchId", "state", "operations"};
  if (status.size() != kKeys.size() || !has_all_keys(kKeys, status)) return false;
  const std::string* session_id = string_member(status, "sessionId");
  if (session_id == nullptr || *session_id != batch.session_id) return false;
  const std::string* batch_id = string_member(status, "batchId");
  if (batch_id == nullptr || *batch_id != batch.id) return false;
  const JsonArray* operations = status.find("operations")->as_array();
  // The counts must agree before the loop, which uses the same index for the entries and for the
  // batch's operations.
  if (operations == nullptr || operations->size() != batch.operations.size()) return false;
  std::vector<std::string_view> states(operations->size());
  for (size_t i = 0; i < operations->size(); ++i) {
    if (!validate_status_entry((*operations)[i], batch.operations[i], states[i])) return false;
  }
  const std::string* state = string_member(status, "state");
  // The stated batch state is not taken as given but derived again: with one operation applied and
  // one not applied only "partial" passes, and "complete" is refused.
  return state != nullptr && *state == aggregate_batch_state(states);
}

std::optional<std::string_view> parse_operation_state(std::optional<std::string_view> state) {
  if (!state) return std::nullopt;
  for (std::string_view known : kOperationStates) {
    // Returns the table's own text, not the argument, so the result does not depend on the
    // caller's buffer.
    if (*state == known) return known;
  }
  return std::nullopt;
}

std::string_view aggregate_batch_state(std::span<const std::string_view> states) {
  auto any = [&](std::string_view s) { return std::find(states.begin(), states.end(), s) != states.end(); };
  auto all = [&](std::string_view s) {
    return std::all_of(states.begin(), states.end(), [&](std::string_view x) { return x == s; });
  };
  if (states.empty()) return "unknown";
  // The order of these tests is the ranking: one conflict outweighs all else, then needs_attention
  // comes before in_flight. Moving a line changes the result for mixed batches.
  if (any("conflict")) return "conflict";
  if (all("unknown")) return "unknown";
  if (any("needs_attention")) return "needs_attention";
  if (any("in_flight")) return "in_flight";
  // "complete" and "partial" exist only for batches; parse_operation_state does not accept them
  // for a single operation.
  if (all("applied")) return "complete";
  if (all("not_applied")) return "not_applied";
  // Of the known states, only mixtures of applied, not_applied and unknown get this far. One
  // applied operation makes the batch partial; not_applied mixed with unknown falls through to
  // "unknown".
  if (any("applied")) return "partial";
  return "unknown";
}

// Extra keys do not make this false, so callers that want an exact set of keys compare the sizes
// as well.
bool has_all_keys(std::span<const std::string_view> keys, const JsonObject& object) {
  if (object.empty()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

bool check_applied_field(const JsonObject& entry, bool applied, std::string_view key,
                         bool (*check)(std::string_view)) {
  const JsonValue* value = entry.find(key);
  if (value == nullptr) return false;
  // Text settles the answer at once, and check runs only for an applied entry. A value that is
  // neither text nor null, such as a number, fails on the last line in both cases.
  if (const std::string* text = value->as_string()) return applied && check(*text);
  return value->is_null() && !applied;
}

}  // namespace brisvale::pairing
