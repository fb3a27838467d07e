/*
 * Builds control requests as JSON text and compares what decode_request_envelope makes of them
 * with an expected outcome. The builders nest, from image to decision to operation to batch, and
 * request() puts the envelope around the result. Tables of bodies go through run(), which turns an
 * Outcome into the exact error expected; other request ids and decoded field values are checked
 * directly. The builders write no white space and keep a fixed key order, because the last test
 * compares a decoded batch, written out again, with the text that was sent.
 */
#include "pairing/protocol/request_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "pairing/protocol/record_write.h"

namespace brisvale::pairing {
namespace {

// Both the images and the batch default to this source id. They have to agree, since a batch whose
// source differs from that of its images is refused.
const std::string kFolder = "0123456789abcdef0123456789abcdef";
// Has to stay below kFolder: strings at namespace scope in one file are constructed in order of
// definition, and this one reads the other.
const std::string kSession = "session-" + kFolder;

// A version-2 request with request id "r-1" and the given members after them.
std::string request(const std::string& members) {
  // The comma is written only when members follow. With a trailing comma the "no type" row would
  // be refused for broken JSON instead of for its missing type.
  return "{\"version\":2,\"requestId\":\"r-1\"" + (members.empty() ? "" : "," + members) + "}";
}

// Adds the quotes but escapes nothing, so the argument must already be valid inside a JSON string.
// A quote or backslash in it would change the JSON around it.
std::string text(const std::string& s) { return "\"" + s + "\""; }

// Each argument can be spoiled alone while the others keep values that decode, so a refused row
// points at a single field.
std::string image_json(const std::string& source_kind = "computer", const std::string& source_id = kFolder,
                       const std::string& id = "img-1") {
  return "{\"source\":{\"kind\":" + text(source_kind) + ",\"id\":" + text(source_id) + "},\"id\":" + text(id) + "}";
}

// The action is quoted by the builder, but destination and revision are inserted as raw JSON. That
// lets a row pass null, a whole object or 0; a bare word there would break the body instead of
// testing the field.
std::string decision_json(const std::string& image_id, const std::string& action = "delete",
                          const std::string& destination = "null", const std::string& revision = "1") {
  // The image's source is fixed, so two decisions name the same image exactly when their image ids
  // match. The duplicate rows of the batch test rely on this.
  return "{\"image\":" + image_json("computer", kFolder, image_id) + ",\"revision\":" + revision +
         ",\"expectedImageRevision\":\"rev\",\"action\":" + text(action) + ",\"destination\":" + destination + "}";
}

// Operation id and image id are separate arguments so that a batch can repeat one of them while
// the other stays distinct.
std::string operation_json(const std::string& id, const std::string& image_id, const std::string& action = "delete") {
  return "{\"id\":" + text(id) + ",\"decision\":" + decision_json(image_id, action) + "}";
}

// The operations text is the inside of the array: an empty string gives [], and several entries
// must bring their own commas. Passing source_id changes the batch's source only and leaves the
// images under kFolder, which produces the mismatch of the "other source" row.
std::string batch_json(const std::string& operations, const std::string& source_id = kFolder) {
  return "{\"id\":\"batch-1\",\"sessionId\":" + text(kSession) + ",\"source\":{\"kind\":\"computer\",\"id\":" +
         text(source_id) + "},\"expectedSessionRevision\":4,\"confirmedAt\":\"2024-05-01T10:00:00Z\",\"operations\":[" +
         operations + "]}";
}

// Entry i pairs op-i with img-i, so neither ids nor images repeat. operations(2) gives op-0 with
// img-0, a comma, then op-1 with img-1; operations(0) gives empty text.
std::string operations(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ",";
    out += operation_json("op-" + std::to_string(i), "img-" + std::to_string(i));
  }
  return out;
}

// Two values stand for the same error kind and differ in whether the error carries the request id,
// because the id is part of the answer under test.
enum class Outcome { Ok, Invalid, VersionMismatch, VersionMismatchNoId, TooLarge };

// The name goes into the failure message, as all rows are checked by the same lines of run(). The
// body is a std::string so that the row with a trailing NUL is sent at its full length.
struct Case {
  const char* name;
  std::string body;
  Outcome outcome;
};

// Errors are compared as whole values, so an Invalid or TooLarge answer that carried a request id
// would fail as well. Rows expecting Ok or VersionMismatch must use the id "r-1", which is fixed
// here; use VersionMismatchNoId when the body has no usable id.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto result = decode_request_envelope(c.body);
    switch (c.outcome) {
      case Outcome::Ok:
        EXPECT_TRUE(result.has_value()) << c.name;
        // EXPECT_TRUE records a failure and carries on, so the id may be read only behind this
        // check: a result that holds an error has no value to read.
        if (result) {
          EXPECT_EQ(result->request_id, "r-1") << c.name;
        }
        break;
      case Outcome::Invalid:
        EXPECT_EQ(result, std::unexpected(EnvelopeError{EnvelopeErrorKind::Invalid, {}})) << c.name;
        break;
      case Outcome::VersionMismatch:
        EXPECT_EQ(result, std::unexpected(EnvelopeError{EnvelopeErrorKind::VersionMismatch, "r-1"})) << c.name;
        break;
      case Outcome::VersionMismatchNoId:
        EXPECT_EQ(result, std::unexpected(EnvelopeError{EnvelopeErrorKind::VersionMismatch, std::nullopt})) << c.name;
        break;
      case Outcome::TooLarge:
        EXPECT_EQ(result, std::unexpected(EnvelopeError{EnvelopeErrorKind::TooLarge, {}})) << c.name;
        break;
    }
  }
}

// A list_sessions request padded with white space to exactly `size` bytes.
std::string padded(size_t size) {
  std::string body = request("\"type\":\"list_sessions\"");
  // The unpadded request is 54 bytes, so the exact limit of 262144 takes 262090 spaces. A size
  // below 54 would wrap the unsigned subtraction to a huge count, and append would throw.
  body.append(size - body.size(), ' ');
  return body;
}

TEST(RequestEnvelope, BodyAndEnvelopeRules) {
  // Exactly at the id limit; the row for 257 units appends one more letter to it.
  const std::string units256 = std::string(256, 'u');
  std::string astral128;
  // Each round adds one character above U+FFFF, which takes four UTF-8 bytes but two UTF-16 units.
  // The result is 512 bytes and 128 characters, yet exactly 256 units, so it tells the three ways
  // of counting apart.
  for (int i = 0; i < 128; ++i) astral128 += "\xF0\x9F\x98\x80";
  const std::string sessions = "\"type\":\"list_sessions\"";
  // Several rows fix the order of the checks. "no version, unknown kind" is a mismatch because the
  // kind is not read yet, while "no id" is Invalid because version 2 has already passed. In "too
  // deep" the 127 arrays sit inside the request object, which makes 128 levels against a limit of
  // 127. The id with a tab uses the JSON escape, so the body parses and it is the id check that
  // refuses it. With a repeated version only the last value counts: 3 then 2 decodes, 2 then 3
  // does not.
  run({
      {"exact limit", padded(262144), Outcome::Ok},
      {"over limit", padded(262145), Outcome::TooLarge},
      {"over limit, garbage", std::string(262145, 'x'), Outcome::TooLarge},
      {"trailing line feed", request(sessions) + "\n", Outcome::Ok},
      {"leading white space", " \t\r\n" + request(sessions), Outcome::Ok},
      {"second object", request(sessions) + "{}", Outcome::Invalid},
      {"trailing letter", request(sessions) + "x", Outcome::Invalid},
      {"trailing NUL", request(sessions) + std::string(1, '\0'), Outcome::Invalid},
      {"byte-order mark", "\xEF\xBB\xBF" + request(sessions), Outcome::Invalid},
      {"empty body", "", Outcome::Invalid},
      {"array", "[" + request(sessions) + "]", Outcome::Invalid},
      {"string", "\"x\"", Outcome::Invalid},
      {"not UTF-8", "{\"version\":2,\"requestId\":\"r\xFF\",\"type\":\"list_sessions\"}", Outcome::Invalid},
      {"too deep", request(sessions + ",\"x\":" + std::string(127, '[') + std::string(127, ']')), Outcome::Invalid},
      {"version 3", "{\"version\":3,\"requestId\":\"r-1\"," + sessions + "}", Outcome::VersionMismatch},
      {"version 2.0", "{\"version\":2.0,\"requestId\":\"r-1\"," + sessions + "}", Outcome::VersionMismatch},
      {"version string", "{\"version\":\"2\",\"requestId\":\"r-1\"," + sessions + "}", Outcome::VersionMismatch},
      {"version null", "{\"version\":null,\"requestId\":\"r-1\"," + sessions + "}", Outcome::VersionMismatch},
      {"no version", "{\"requestId\":\"r-1\"," + sessions + "}", Outcome::VersionMismatch},
      {"no version, unknown kind", "{\"requestId\":\"r-1\",\"type\":\"nope\",\"x\":1}", Outcome::VersionMismatch},
      {"version 3, empty id", "{\"version\":3,\"requestId\":\"\"," + sessions + "}", Outcome::VersionMismatchNoId},
      {"version 3, no id", "{\"version\":3," + sessions + "}", Outcome::VersionMismatchNoId},
      {"no id", "{\"version\":2," + sessions + "}", Outcome::Invalid},
      {"empty id", "{\"version\":2,\"requestId\":\"\"," + sessions + "}", Outcome::Invalid},
      {"numeric id", "{\"version\":2,\"requestId\":7," + sessions + "}", Outcome::Invalid},
      {"id of 257 units", "{\"version\":2,\"requestId\":\"" + units256 + "u\"," + sessions + "}", Outcome::Invalid},
      {"id with tab", "{\"version\":2,\"requestId\":\"r\\t1\"," + sessions + "}", Outcome::Invalid},
      {"version repeated, last wins", "{\"version\":3,\"version\":2,\"requestId\":\"r-1\"," + sessions + "}",
       Outcome::Ok},
      {"version repeated, last 3", "{\"version\":2,\"version\":3,\"requestId\":\"r-1\"," + sessions + "}",
       Outcome::VersionMismatch},
      {"no type", request(""), Outcome::Invalid},
      {"numeric type", request("\"type\":1"), Outcome::Invalid},
      {"capital tag", request("\"type\":\"LIST_SESSIONS\""), Outcome::Invalid},
      {"list_sessions with extra key", request(sessions + ",\"sessionId\":" + text(kSession)), Outcome::Invalid},
  });
  // These ids differ from "r-1", so they cannot go through run(). The third contains U+0085, a
  // control character that is still usable because only characters below U+0020 and DEL are ruled
  // out.
  for (const std::string& id : {units256, astral128, std::string("r\xC2\x85")}) {
    auto ok = decode_request_envelope("{\"version\":2,\"requestId\":\"" + id + "\"," + sessions + "}");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->request_id, id);
  }
  // One more such character makes 258 units and is refused, although it is only 129 characters
  // long.
  EXPECT_FALSE(decode_request_envelope("{\"version\":2,\"requestId\":\"" + astral128 + "\xF0\x9F\x98\x80\"," + sessions +
                                       "}")
                   .has_value());
}

// Numbers are tried on both sides of their limits. Revisions end at 9007199254740991, which is
// 2^53 - 1, offsets run from -840 to 840 minutes, and page limits from 1 to 100. The offset
// 4294967296 is 2^32: cut to 32 bits it would become 0 and pass, so the range has to be checked
// before any narrowing. Integers must also be written as such, which is why a limit of 10.0 is
// refused.
TEST(RequestEnvelope, KindsMinimalMaximalAndBroken) {
  const std::string sid = "\"sessionId\":" + text(kSession);
  // This fragment and the next stop after the session id, so that each row spells out the cursor,
  // limit or revision it is about and can leave a required key out.
  const std::string images = "\"type\":\"list_images\"," + sid;
  const std::string decisions = "\"type\":\"list_decisions\"," + sid;
  // The longest cursor accepted; the "images cursor 2049" row adds one character to it.
  const std::string cursor2048 = std::string(2048, 'c');
  // Missing and null are different things here. A cursor must be present and may be null, whereas
  // pile and utcOffsetMinutes may be absent but not null. A decision likewise needs its
  // destination key even when the value is null, and a delete may not name a folder although a
  // keep may. A key that belongs to another kind, such as limit in a resume, is refused and not
  // ignored. The line feed in the undo token is a JSON escape, so the refusal comes from the
  // token's own check and not from the parser.
  run({
      {"resume", request("\"type\":\"resume\"," + sid + ",\"knownRevision\":0"), Outcome::Ok},
      {"resume max revision", request("\"type\":\"resume\"," + sid + ",\"knownRevision\":9007199254740991"),
       Outcome::Ok},
      {"resume revision 2^53", request("\"type\":\"resume\"," + sid + ",\"knownRevision\":9007199254740992"),
       Outcome::Invalid},
      {"resume revision -1", request("\"type\":\"resume\"," + sid + ",\"knownRevision\":-1"), Outcome::Invalid},
      {"resume missing revision", request("\"type\":\"resume\"," + sid), Outcome::Invalid},
      {"resume unsafe session", request("\"type\":\"resume\",\"sessionId\":\"../x\",\"knownRevision\":0"),
       Outcome::Invalid},
      {"resume null session", request("\"type\":\"resume\",\"sessionId\":null,\"knownRevision\":0"), Outcome::Invalid},
      {"resume other kind's key", request("\"type\":\"resume\"," + sid + ",\"knownRevision\":0,\"limit\":1"),
       Outcome::Invalid},

      {"images minimal", request(images + ",\"cursor\":null,\"limit\":1"), Outcome::Ok},
      {"images maximal",
       request(images + ",\"cursor\":" + text(cursor2048) +
               ",\"limit\":100,\"pile\":\"month:2024-05\",\"utcOffsetMinutes\":-840"),
       Outcome::Ok},
      {"images offset 840", request(images + ",\"cursor\":null,\"limit\":1,\"utcOffsetMinutes\":840"), Outcome::Ok},
      {"images offset 330", request(images + ",\"cursor\":null,\"limit\":1,\"utcOffsetMinutes\":330"), Outcome::Ok},
      {"images offset 841", request(images + ",\"cursor\":null,\"limit\":1,\"utcOffsetMinutes\":841"),
       Outcome::Invalid},
      {"images offset -841", request(images + ",\"cursor\":null,\"limit\":1,\"utcOffsetMinutes\":-841"),
       Outcome::Invalid},
      {"images offset huge", request(images + ",\"cursor\":null,\"limit\":1,\"utcOffsetMinutes\":4294967296"),
       Outcome::Invalid},
      {"images offset null", request(images + ",\"cursor\":null,\"limit\":1,\"utcOffsetMinutes\":null"),
       Outcome::Invalid},
      {"images pile null", request(images + ",\"cursor\":null,\"limit\":1,\"pile\":null"), Outcome::Invalid},
      {"images bad pile", request(images + ",\"cursor\":null,\"limit\":1,\"pile\":\"month:2024-13\""),
       Outcome::Invalid},
      {"images no cursor", request(images + ",\"limit\":1"), Outcome::Invalid},
      {"images empty cursor", request(images + ",\"cursor\":\"\",\"limit\":1"), Outcome::Invalid},
      {"images cursor 2049", request(images + ",\"cursor\":" + text(cursor2048 + "c") + ",\"limit\":1"),
       Outcome::Invalid},
      {"images cursor DEL", request(images + ",\"cursor\":\"a\x7f\",\"limit\":1"), Outcome::Invalid},
      {"images limit 0", request(images + ",\"cursor\":null,\"limit\":0"), Outcome::Invalid},
      {"images limit 101", request(images + ",\"cursor\":null,\"limit\":101"), Outcome::Invalid},
      {"images limit 10.0", request(images + ",\"cursor\":null,\"limit\":10.0"), Outcome::Invalid},
      {"images limit string", request(images + ",\"cursor\":null,\"limit\":\"10\""), Outcome::Invalid},
      {"images limit 2^32", request(images + ",\"cursor\":null,\"limit\":4294967296"), Outcome::Invalid},

      {"months minimal", request("\"type\":\"list_months\"," + sid), Outcome::Ok},
      {"months with offset", request("\"type\":\"list_months\"," + sid + ",\"utcOffsetMinutes\":-60"), Outcome::Ok},
      {"months offset fraction", request("\"type\":\"list_months\"," + sid + ",\"utcOffsetMinutes\":1.5"),
       Outcome::Invalid},

      {"decisions", request(decisions + ",\"expectedRevision\":3,\"cursor\":null,\"limit\":100"), Outcome::Ok},
      {"decisions cursor", request(decisions + ",\"expectedRevision\":3,\"cursor\":\"c\",\"limit\":1"), Outcome::Ok},
      {"decisions revision 2^53",
       request(decisions + ",\"expectedRevision\":9007199254740992,\"cursor\":null,\"limit\":1"), Outcome::Invalid},
      {"decisions no limit", request(decisions + ",\"expectedRevision\":3,\"cursor\":null"), Outcome::Invalid},

      {"preview", request("\"type\":\"preview\"," + sid + ",\"image\":" + image_json() + ",\"resolution\":\"full\""),
       Outcome::Ok},
      {"preview phone source",
       request("\"type\":\"preview\"," + sid + ",\"image\":" + image_json("phone_library") +
               ",\"resolution\":\"detail\""),
       Outcome::Invalid},
      {"preview source id 129",
       request("\"type\":\"preview\"," + sid + ",\"image\":" + image_json("computer", std::string(129, 'a')) +
               ",\"resolution\":\"detail\""),
       Outcome::Invalid},
      {"preview unsafe image",
       request("\"type\":\"preview\"," + sid + ",\"image\":" + image_json("computer", kFolder, ".x") +
               ",\"resolution\":\"thumbnail\""),
       Outcome::Invalid},
      {"preview capital resolution",
       request("\"type\":\"preview\"," + sid + ",\"image\":" + image_json() + ",\"resolution\":\"Full\""),
       Outcome::Invalid},

      {"set decision", request("\"type\":\"set_decision\"," + sid + ",\"decision\":" + decision_json("i")),
       Outcome::Ok},
      {"set decision keep into folder",
       request("\"type\":\"set_decision\"," + sid + ",\"decision\":" +
               decision_json("i", "keep", "{\"kind\":\"folder\",\"id\":\"Trips\"}")),
       Outcome::Ok},
      {"set decision delete into folder",
       request("\"type\":\"set_decision\"," + sid + ",\"decision\":" +
               decision_json("i", "delete", "{\"kind\":\"folder\",\"id\":\"Trips\"}")),
       Outcome::Invalid},
      {"set decision revision 0",
       request("\"type\":\"set_decision\"," + sid + ",\"decision\":" + decision_json("i", "keep", "null", "0")),
       Outcome::Invalid},
      {"set decision without destination key",
       request("\"type\":\"set_decision\"," + sid +
               ",\"decision\":{\"image\":" + image_json() +
               ",\"revision\":1,\"expectedImageRevision\":\"r\",\"action\":\"keep\"}"),
       Outcome::Invalid},

      {"undo", request("\"type\":\"undo_operation\"," + sid +
                       ",\"operationId\":\"op-1\",\"undoRequestId\":\"u-1\",\"undoToken\":\"tok\""),
       Outcome::Ok},
      {"undo empty token", request("\"type\":\"undo_operation\"," + sid +
                                   ",\"operationId\":\"op-1\",\"undoRequestId\":\"u-1\",\"undoToken\":\"\""),
       Outcome::Invalid},
      {"undo token with line feed", request("\"type\":\"undo_operation\"," + sid +
                                            ",\"operationId\":\"op-1\",\"undoRequestId\":\"u-1\",\"undoToken\":\"a\\nb\""),
       Outcome::Invalid},
      {"undo unsafe request id", request("\"type\":\"undo_operation\"," + sid +
                                         ",\"operationId\":\"op-1\",\"undoRequestId\":\"u/1\",\"undoToken\":\"t\""),
       Outcome::Invalid},

      {"create folder", request("\"type\":\"create_folder\"," + sid + ",\"name\":\"Trips\""), Outcome::Ok},
      {"create folder spaces only", request("\"type\":\"create_folder\"," + sid + ",\"name\":\"   \""),
       Outcome::Invalid},
      {"create folder unsafe session", request("\"type\":\"create_folder\",\"sessionId\":\"a b\",\"name\":\"x\""),
       Outcome::Invalid},

      {"reset", request("\"type\":\"reset_session\"," + sid + ",\"expectedRevision\":1"), Outcome::Ok},
      {"reset revision string", request("\"type\":\"reset_session\"," + sid + ",\"expectedRevision\":\"1\""),
       Outcome::Invalid},
      {"open subfolder", request("\"type\":\"open_subfolder\"," + sid + ",\"destinationId\":\"x-6162\""), Outcome::Ok},
      {"open subfolder unsafe", request("\"type\":\"open_subfolder\"," + sid + ",\"destinationId\":\"C:x\""),
       Outcome::Invalid},
      {"operation preview", request("\"type\":\"operation_preview\"," + sid + ",\"operationId\":\"op-1\""),
       Outcome::Ok},
      {"operation preview missing id", request("\"type\":\"operation_preview\"," + sid), Outcome::Invalid},
  });
}

TEST(RequestEnvelope, BatchRules) {
  // Both kinds carry the same batch object and must accept and refuse the same ones, so every row
  // runs once for each.
  for (const char* kind : {"apply_batch", "batch_status"}) {
    const std::string type = std::string("\"type\":\"") + kind + "\",\"batch\":";
    // Mixes a delete with a keep, to show that operations of one batch need not share an action.
    const std::string ok_ops = operation_json("op-1", "img-1") + "," + operation_json("op-2", "img-2", "keep");
    // Operation ids and images must each be unique within a batch, and ids are compared by exact
    // case, so op-1 and OP-1 may stand together. In the far-apart rows operations(999) covers 0 to
    // 998 and the last entry repeats only one half of the first: op-0 comes with the new img-999,
    // or the new op-999 with img-0. Either rule is thus tested alone at the full size of 1000. The
    // "extra batch key" row cuts the closing brace off a valid batch and writes one more member
    // before closing it again.
    run({
        {"one operation", request(type + batch_json(operations(1))), Outcome::Ok},
        {"1000 operations", request(type + batch_json(operations(1000))), Outcome::Ok},
        {"1001 operations", request(type + batch_json(operations(1001))), Outcome::Invalid},
        {"no operations", request(type + batch_json("")), Outcome::Invalid},
        {"two operations", request(type + batch_json(ok_ops)), Outcome::Ok},
        {"same operation id", request(type + batch_json(operation_json("op-1", "img-1") + "," +
                                                        operation_json("op-1", "img-2"))),
         Outcome::Invalid},
        {"operation ids differ in case", request(type + batch_json(operation_json("op-1", "img-1") + "," +
                                                                   operation_json("OP-1", "img-2"))),
         Outcome::Ok},
        {"same image", request(type + batch_json(operation_json("op-1", "img-1") + "," +
                                                 operation_json("op-2", "img-1"))),
         Outcome::Invalid},
        // A full batch, distinct or with one repeat far apart (the first and the last entries).
        {"1000 operations", request(type + batch_json(operations(1000))), Outcome::Ok},
        {"1000 operations, the last id repeats the first",
         request(type + batch_json(operations(999) + "," + operation_json("op-0", "img-999"))), Outcome::Invalid},
        {"1000 operations, the last image repeats the first",
         request(type + batch_json(operations(999) + "," + operation_json("op-999", "img-0"))), Outcome::Invalid},
        {"skip", request(type + batch_json(operation_json("op-1", "img-1", "skip"))), Outcome::Invalid},
        {"other source", request(type + batch_json(operations(1), "ffffffffffffffffffffffffffffffff")),
         Outcome::Invalid},
        {"extra batch key", request(type + batch_json(operations(1)).substr(0, batch_json(operations(1)).size() - 1) +
                                    ",\"x\":1}"),
         Outcome::Invalid},
        {"batch null", request(std::string("\"type\":\"") + kind + "\",\"batch\":null"), Outcome::Invalid},
    });
  }
}

// Looks at the decoded values themselves, which run() does not do beyond the request id.
TEST(RequestEnvelope, DecodedValuesArriveAsSent) {
  // The name is sent with a space, an escaped tab and a space in front and a space behind. It
  // arrives trimmed at both ends, with the space between its words kept.
  auto folder = decode_request_envelope(
      request("\"type\":\"create_folder\",\"sessionId\":" + text(kSession) + ",\"name\":\" \\t Trips 2024 \""));
  // ASSERT_TRUE leaves the test on failure, which keeps the lines below from reading the value of
  // a failed result.
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(std::get<body::CreateFolder>(folder->body).name, "Trips 2024");

  auto images = decode_request_envelope(request("\"type\":\"list_images\",\"sessionId\":" + text(kSession) +
                                                ",\"cursor\":null,\"limit\":7,\"utcOffsetMinutes\":-60"));
  ASSERT_TRUE(images.has_value());
  // A null cursor and an absent pile both arrive as nullopt; the negative offset keeps its sign.
  EXPECT_EQ(images->body, ClientBody(body::ListImages{kSession, std::nullopt, 7, std::nullopt, -60}));

  auto batch = decode_request_envelope(request("\"type\":\"apply_batch\",\"batch\":" + batch_json(operations(2))));
  ASSERT_TRUE(batch.has_value());
  const pairing::ApplyBatch& b = std::get<body::ApplyBatch>(batch->body).batch;
  // Writing the batch back must give the sent text byte for byte. Changing the key order or
  // spacing in batch_json or the builders it uses would break this comparison even if decoding
  // were right.
  EXPECT_EQ(compact_text(b), batch_json(operations(2)));
  // The "type" key is not stored as text: the tag is derived from which alternative the body
  // holds, and must equal the name that was sent.
  EXPECT_EQ(client_body_tag(batch->body), "apply_batch");
}

}  // namespace
}  // namespace brisvale::pairing
