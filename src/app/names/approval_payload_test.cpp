/*
 * Pins the exact JSON text that the approval encoder produces, so a change in field order,
 * escaping or number format fails here. One fixed batch feeds the tests, which compare it with
 * literal text, empty it of operations, encode it twice, or put a byte in it that is not UTF-8.
 * The expected batch text is built from the same two literals that the per-operation texts are
 * compared with, which holds both forms to each other.
 */
#include "app/names/approval_payload.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::app {
namespace {

using pairing::ApplyBatch;
using pairing::DecisionAction;
using pairing::DestinationKind;
using pairing::PlannedOperation;
using pairing::SourceKind;

ApplyBatch golden_batch() {
  ApplyBatch batch;
  batch.id = "batch-7";
  batch.session_id = "session-f00d";
  batch.source = {SourceKind::Computer, "f00d"};
  batch.expected_session_revision = 42;
  batch.confirmed_at = "2024-05-01T10:00:00.250Z";
  PlannedOperation trash;
  trash.id = "op-1";
  trash.decision.image = {{SourceKind::Computer, "f00d"}, "img-1"};
  trash.decision.revision = 3;
  trash.decision.expected_image_revision = "v1-10-20";
  trash.decision.action = DecisionAction::Delete;
  PlannedOperation move;
  move.id = "op-2";
  move.decision.image = {{SourceKind::Computer, "f00d"}, "img-\"2\""};
  // This is 2^53 - 1, the largest integer up to which a double holds every whole number exactly;
  // the expected text has all sixteen digits.
  move.decision.revision = 9007199254740991ULL;
  // A two-byte UTF-8 character followed by a newline: the character is expected unescaped in the
  // JSON, the newline as a backslash and an n.
  move.decision.expected_image_revision = "\xc3\xa9\n";
  move.decision.action = DecisionAction::Keep;
  // The other operation leaves its destination unset, so the pair covers both the object form and
  // null.
  move.decision.destination = pairing::DestinationRef{DestinationKind::Folder, "x-612062"};
  batch.operations = {trash, move};
  return batch;
}

// These texts are stored in approval rows and compared byte for byte with later requests; they
// must never change.
constexpr const char* kGoldenOperation1 =
    R"({"id":"op-1","decision":{"image":{"source":{"kind":"computer","id":"f00d"},"id":"img-1"},)"
    R"("revision":3,"expectedImageRevision":"v1-10-20","action":"delete","destination":null}})";
// The middle piece is not a raw literal because \xc3\xa9 has to become two bytes; a raw literal
// would keep the backslashes as text.
constexpr const char* kGoldenOperation2 =
    R"({"id":"op-2","decision":{"image":{"source":{"kind":"computer","id":"f00d"},"id":"img-\"2\""},)"
    "\"revision\":9007199254740991,\"expectedImageRevision\":\"\xc3\xa9\\n\",\"action\":\"keep\","
    R"("destination":{"kind":"folder","id":"x-612062"}}})";

TEST(ApprovalPayloadTest, GoldenTexts) {
  auto payload = encode_approval_payload(golden_batch());
  ASSERT_TRUE(payload.has_value());
  const std::string expected_batch =
      std::string(R"({"id":"batch-7","sessionId":"session-f00d","source":{"kind":"computer","id":"f00d"},)") +
      R"("expectedSessionRevision":42,"confirmedAt":"2024-05-01T10:00:00.250Z","operations":[)" +
      kGoldenOperation1 + "," + kGoldenOperation2 + "]}";
  EXPECT_EQ(payload->batch_json, expected_batch);
  ASSERT_EQ(payload->operations.size(), 2u);
  EXPECT_EQ(payload->operations[0], (OperationPayload{"op-1", kGoldenOperation1}));
  EXPECT_EQ(payload->operations[1], (OperationPayload{"op-2", kGoldenOperation2}));
}

TEST(ApprovalPayloadTest, EmptyBatchAndSameBatchTwice) {
  ApplyBatch batch = golden_batch();
  batch.operations.clear();
  auto payload = encode_approval_payload(batch);
  ASSERT_TRUE(payload.has_value());
  // With no operations the key stays and its array is empty.
  EXPECT_TRUE(payload->batch_json.ends_with(R"("operations":[]})"));
  EXPECT_TRUE(payload->operations.empty());
  EXPECT_EQ(encode_approval_payload(golden_batch()), encode_approval_payload(golden_batch()));
}

TEST(ApprovalPayloadTest, TextThatIsNotUtf8IsRefused) {
  ApplyBatch batch = golden_batch();
  // The byte 0xff occurs nowhere in valid UTF-8, and one such operation refuses the whole batch.
  batch.operations[1].decision.expected_image_revision = "\xff";
  EXPECT_EQ(encode_approval_payload(batch), std::nullopt);
}

}  // namespace
}  // namespace brisvale::app
