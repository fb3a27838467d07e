/*
 * Pins the protocol records' two JSON forms and the strictness of their readers. The RecordWrite
 * tests compare compact_text with literal bytes, so a changed key order, escape or number format
 * fails there even if reader and writer still agree with each other. The RecordRead tests feed
 * written or handmade text and value trees back through the readers, both accepted and refused
 * shapes. The RecordValues test covers the reply form, whose keys come out sorted rather than in
 * declared order. Most tests start from one sample decision and change only the fields they are
 * about.
 */
#include <gtest/gtest.h>

#include <string>

#include "pairing/protocol/json_write.h"
#include "pairing/protocol/record_read.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/record_write.h"

namespace brisvale::pairing {
namespace {

// Serves as source id and as the tail of the batch's session id; the expected texts splice it in,
// so changing it here keeps both sides equal.
const std::string kFolder = "0123456789abcdef0123456789abcdef";

// Returns a fresh decision with every field set, destination included, so a test that needs the
// null form has to reset the destination itself. The image id and "rev-1" are repeated literally
// in the expected texts below and must change together with them.
PendingDecision sample_decision() {
  PendingDecision d;
  d.image = ImageRef{SourceRef{SourceKind::Computer, kFolder}, "fedcba9876543210fedcba9876543210"};
  d.revision = 3;
  d.expected_image_revision = "rev-1";
  d.action = DecisionAction::Keep;
  d.destination = DestinationRef{DestinationKind::Folder, "Holiday"};
  return d;
}

// Uses the null destination and the delete action; the batch test below covers the other shape,
// with a destination object inside an operation.
TEST(RecordWrite, DecisionTextIsExact) {
  PendingDecision d = sample_decision();
  d.destination.reset();
  d.action = DecisionAction::Delete;
  d.expected_image_revision = std::string("q\"\\/\x7f\x01\n\xC3\xA9", 9);
  EXPECT_EQ(compact_text(d),
            "{\"image\":{\"source\":{\"kind\":\"computer\",\"id\":\"" + kFolder +
                "\"},\"id\":\"fedcba9876543210fedcba9876543210\"},\"revision\":3,"
                "\"expectedImageRevision\":\"q\\\"\\\\/\x7f\\u0001\\n\xC3\xA9\",\"action\":\"delete\","
                "\"destination\":null}");
}

TEST(RecordWrite, BatchTextIsExact) {
  ApplyBatch batch;
  batch.id = "b-1";
  batch.session_id = "session-" + kFolder;
  batch.source = SourceRef{SourceKind::Computer, kFolder};
  // 2^64-1, the largest revision the readers accept; a detour through a signed or floating-point
  // number would change its digits.
  batch.expected_session_revision = 18446744073709551615ULL;
  batch.confirmed_at = "2024-05-01T10:00:00Z";
  batch.operations.push_back(PlannedOperation{"op-1", sample_decision()});
  EXPECT_EQ(compact_text(batch),
            "{\"id\":\"b-1\",\"sessionId\":\"session-" + kFolder + "\",\"source\":{\"kind\":\"computer\",\"id\":\"" +
                kFolder +
                "\"},\"expectedSessionRevision\":18446744073709551615,\"confirmedAt\":\"2024-05-01T10:00:00Z\","
                "\"operations\":[{\"id\":\"op-1\",\"decision\":{\"image\":{\"source\":{\"kind\":\"computer\",\"id\":\"" +
                kFolder +
                "\"},\"id\":\"fedcba9876543210fedcba9876543210\"},\"revision\":3,\"expectedImageRevision\":\"rev-1\","
                "\"action\":\"keep\",\"destination\":{\"kind\":\"folder\",\"id\":\"Holiday\"}}}]}");
  // Exact bytes alone do not show that the text can be read, so the same batch must also parse
  // back to an equal record.
  auto back = parse_apply_batch(compact_text(batch));
  ASSERT_TRUE(back.has_value()) << display_record_read_error(back.error());
  EXPECT_EQ(*back, batch);
}

// Checks that parsing undoes compact_text for each pairing of four revision texts with the
// smallest and largest number, 8 decisions in all. The texts cover plain letters, the characters
// with short escapes, bare control bytes, and UTF-8 of two and four bytes. The lengths 7 and 3 are
// spelled out because the third text starts with a zero byte, which would otherwise end the
// literal and leave an empty string.
TEST(RecordRead, TextRoundTripsEveryKindOfContent) {
  PendingDecision d = sample_decision();
  for (std::string revision : {std::string("plain"), std::string("\"\\\b\f\n\r\t", 7), std::string("\x00\x1f\x7f", 3),
                               std::string("\xF0\x9F\x98\x80 caf\xC3\xA9 /")}) {
    for (uint64_t number : {uint64_t{0}, uint64_t{18446744073709551615ULL}}) {
      d.expected_image_revision = revision;
      d.revision = number;
      auto back = parse_pending_decision(compact_text(d));
      ASSERT_TRUE(back.has_value()) << display_record_read_error(back.error());
      EXPECT_EQ(*back, d);
      // Wrapping the same decision checks that nesting it one level deeper changes nothing in its
      // text handling.
      PlannedOperation op{"op", d};
      EXPECT_EQ(*parse_planned_operation(compact_text(op)), op);
    }
  }
}

// Each case is a near copy of one valid decision, so a refusal can be put down to the single
// detail that differs.
TEST(RecordRead, StoredDecisionForms) {
  const std::string image = "{\"source\":{\"kind\":\"computer\",\"id\":\"s\"},\"id\":\"i\"}";
  // `members` must bring its own leading comma, since it is glued directly behind the image;
  // `tail` does so and stops short of "destination", which lets each case supply, spoil or omit
  // that key.
  auto decision = [&](std::string members) { return "{\"image\":" + image + members + "}"; };
  const std::string tail = ",\"revision\":1,\"expectedImageRevision\":\"r\",\"action\":\"keep\"";
  // The number cases turn on spelling as well as value: 3.0 and 1e0 are whole numbers but are
  // refused for their fraction and exponent, and 18446744073709551616 is refused for being one
  // above 2^64-1. The word cases differ only in a capital letter, as "Keep" against "keep".
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {decision(tail + ",\"destination\":null"), true},
      {" \n" + decision(tail + ",\"destination\":{\"kind\":\"album\",\"id\":\"x\"}") + "\t ", true},
      {"{\"destination\":null,\"action\":\"skip\",\"revision\":1,\"expectedImageRevision\":\"r\",\"image\":" + image + "}",
       true},
      {"[[[\"computer\",\"s\"],\"i\"],1,\"r\",\"keep\",null]", true},                   // array forms
      {decision(",\"revision\":1,\"expectedImageRevision\":\"r\",\"action\":{\"delete\":null},\"destination\":null"),
       true},                                                                          // word as one-key object
      {decision(tail), false},                                                         // destination missing
      {decision(tail + ",\"destination\":null,\"extra\":1"), false},
      {decision(tail + ",\"destination\":null,\"revision\":1"), false},                // repeated key
      {"{\"image\":" + image + ",\"image\":" + image + tail + ",\"destination\":null}", false},
      {decision(",\"revision\":3.0,\"expectedImageRevision\":\"r\",\"action\":\"keep\",\"destination\":null"), false},
      {decision(",\"revision\":1e0,\"expectedImageRevision\":\"r\",\"action\":\"keep\",\"destination\":null"), false},
      {decision(",\"revision\":-1,\"expectedImageRevision\":\"r\",\"action\":\"keep\",\"destination\":null"), false},
      {decision(",\"revision\":\"1\",\"expectedImageRevision\":\"r\",\"action\":\"keep\",\"destination\":null"), false},
      {decision(",\"revision\":18446744073709551616,\"expectedImageRevision\":\"r\",\"action\":\"keep\","
                "\"destination\":null"),
       false},
      {decision(",\"revision\":1,\"expectedImageRevision\":\"r\",\"action\":\"Keep\",\"destination\":null"), false},
      {decision(",\"revision\":1,\"expectedImageRevision\":7,\"action\":\"keep\",\"destination\":null"), false},
      {decision(",\"revision\":1,\"expectedImageRevision\":\"r\",\"action\":{\"keep\":1},\"destination\":null"), false},
      {decision(tail + ",\"destination\":{\"kind\":\"Folder\",\"id\":\"x\"}"), false},
      {decision(tail + ",\"destination\":{\"kind\":\"folder\"}"), false},
      {"{\"image\":{\"source\":{\"kind\":\"Computer\",\"id\":\"s\"},\"id\":\"i\"}" + tail + ",\"destination\":null}",
       false},
      {"{\"image\":{\"source\":{\"kind\":\"computer\",\"id\":\"s\",\"x\":0},\"id\":\"i\"}" + tail +
           ",\"destination\":null}",
       false},
      {"[[[\"computer\",\"s\"],\"i\"],1,\"r\",\"keep\"]", false},  // array one value short
      {decision(tail + ",\"destination\":null") + " {}", false},
      {decision(tail + ",\"destination\":null") + "x", false},
      {"\"just a string\"", false},
  };
  // Only success or failure is compared, not the error kind; the text is printed because the cases
  // carry no names.
  for (const auto& c : cases) EXPECT_EQ(parse_pending_decision(c.text).has_value(), c.ok) << c.text;
}

// The tree is parsed with LastWins, so "album" is already replaced by "folder" when the reader
// sees it. The same text given to parse_destination_ref would be refused for its repeated key.
TEST(RecordRead, ValueReadersTakeTheLastOfARepeatedKey) {
  auto tree = parse_json("{\"kind\":\"album\",\"id\":\"a\",\"kind\":\"folder\"}", JsonParseOptions{RepeatedKeys::LastWins});
  ASSERT_TRUE(tree.has_value());
  auto destination = read_destination_ref(*tree);
  ASSERT_TRUE(destination.has_value());
  EXPECT_EQ(destination->kind, DestinationKind::Folder);
}

TEST(RecordRead, BatchOperationsMustBeAnArrayOfOperations) {
  // Ends right after "operations":, so each line below appends one value and the closing brace. An
  // empty array is a valid batch; an object or null does not count as an empty list, and [{}]
  // fails because its one operation lacks both keys.
  const std::string head =
      "{\"id\":\"b\",\"sessionId\":\"s\",\"source\":{\"kind\":\"computer\",\"id\":\"f\"},"
      "\"expectedSessionRevision\":0,\"confirmedAt\":\"t\",\"operations\":";
  EXPECT_TRUE(parse_apply_batch(head + "[]}").has_value());
  EXPECT_FALSE(parse_apply_batch(head + "{}}").has_value());
  EXPECT_FALSE(parse_apply_batch(head + "[{}]}").has_value());
  EXPECT_FALSE(parse_apply_batch(head + "null}").has_value());
}

// Goes through the value tree, not through text: first with no destinations, then with two of
// different kinds, whose order must survive because vectors compare element by element.
TEST(RecordRead, SessionValuesReadBack) {
  DiscoveredSession session{"session-1", SourceRef{SourceKind::Computer, kFolder}, "Photos", {}};
  auto empty = read_discovered_session(discovered_session_to_json(session));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, session);
  session.destinations.push_back({DestinationRef{DestinationKind::Folder, "a"}, "A"});
  session.destinations.push_back({DestinationRef{DestinationKind::ImportGroup, "b"}, "B"});
  EXPECT_EQ(*read_discovered_session(discovered_session_to_json(session)), session);

  // The element is complete apart from the surplus "x", so the refusal of the list comes from that
  // key alone.
  JsonValue list = *parse_stored_json("[{\"destination\":{\"kind\":\"folder\",\"id\":\"a\"},\"name\":\"A\",\"x\":1}]");
  EXPECT_FALSE(read_discovered_destinations(list).has_value());
}

// Sorting applies at every depth: "id" comes before "source" in the image, and "id" before "kind"
// within the source, the reverse of the compact text.
TEST(RecordValues, RepliesListKeysSorted) {
  EXPECT_EQ(*write_json(image_ref_to_json(sample_decision().image)),
            "{\"id\":\"fedcba9876543210fedcba9876543210\",\"source\":{\"id\":\"" + kFolder + "\",\"kind\":\"computer\"}}");
  PendingDecision d = sample_decision();
  d.destination.reset();
  EXPECT_EQ(*write_json(pending_decision_to_json(d)),
            "{\"action\":\"keep\",\"destination\":null,\"expectedImageRevision\":\"rev-1\",\"image\":{\"id\":"
            "\"fedcba9876543210fedcba9876543210\",\"source\":{\"id\":\"" +
                kFolder + "\",\"kind\":\"computer\"}},\"revision\":3}");
  // Putting "k" twice leaves one member with the later value, so the field writers replace instead
  // of adding a duplicate. The number is the largest 32-bit value and must not turn negative.
  JsonObject object;
  put_string_field(object, "k", "first");
  put_string_field(object, "k", "second");
  put_container_field(object, std::nullopt);
  put_u32_field(object, "w", 4294967295u);
  EXPECT_EQ(*write_json(JsonValue(std::move(object))), "{\"container\":null,\"k\":\"second\",\"w\":4294967295}");
}

}  // namespace
}  // namespace brisvale::pairing
