/*
 * Drives a journal entry through its states against a real database file: recorded as pending,
 * approved by id and digest, claimed in flight under a token, then applied, released back to
 * approved or parked for attention. Around that path it checks the undo receipts, the names a
 * change records and the errors for calls made in the wrong state. The token ties these together:
 * a step that ends or extends a claim must carry the one stored in the row, and reclaiming or
 * reopening replaces it. Refused calls are mostly followed by a look at the rows, which must stand
 * as before.
 */
#include "desktop/journal/journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/journal/journal_names.h"
#include "desktop/journal/journal_schema.h"
#include "platform/temp_dir.h"

namespace brisvale::desktop {
namespace {

// The names as recorded, without the time each was recorded at.
std::vector<ChangeName> undated(std::vector<ChangeName> names) {
  // The date comes from the wall clock during the test, so it cannot be part of an expected value.
  // The vector is taken by value, which leaves the caller's names dated.
  for (ChangeName& name : names) name.reserve_began_ns.reset();
  return names;
}

using platform::Database;

// Opens a new journal in a directory of its own for each test. The helpers that return a value
// cannot use the ASSERT macros, which return nothing, so they report a failure and hand back a
// stand-by value; the test then fails without reading an empty result.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::create("journal-");
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
    auto db = open_operation_journal(path());
    ASSERT_TRUE(db.has_value()) << display_journal_error(db.error());
    db_.emplace(std::move(*db));
  }

  std::filesystem::path path() const { return dir_->path() / "operations.sqlite3"; }
  Database& db() { return *db_; }

  JournalEntry record(const std::string& id, const std::string& intent = "intent") {
    auto entry = record_intent(db(), id, intent);
    EXPECT_TRUE(entry.has_value());
    return entry.value_or(JournalEntry{});
  }

  void approve(const JournalEntry& entry) {
    // The key pairs the id with the digest of the recorded intent, so an approval holds for the
    // exact text that was recorded and not for the id alone.
    const ApprovalKey keys[] = {approval_key(entry)};
    ASSERT_TRUE(approve_batch(db(), keys).has_value());
  }

  OperationClaim claim(const std::string& id) {
    // A successful call still need not be a claim: the answer may also be AlreadyApplied or
    // NotClaimable, so both the result and the alternative it holds are checked before the claim
    // is taken out.
    auto outcome = claim_operation(db(), id);
    EXPECT_TRUE(outcome.has_value());
    if (!outcome || !std::holds_alternative<OperationClaim>(*outcome)) {
      ADD_FAILURE() << "not claimed";
      return {};
    }
    return std::get<OperationClaim>(*outcome);
  }

  // A row recorded, approved and claimed.
  OperationClaim in_flight(const std::string& id) {
    // The approval cannot be skipped: claiming a row that is still pending is refused with
    // InvalidTransition.
    approve(record(id));
    return claim(id);
  }

  OperationState state_of(const std::string& id) {
    auto entry = load_operation(db(), id);
    EXPECT_TRUE(entry.has_value() && entry->has_value());
    // Pending is only a fallback. A test that expects Pending still fails for a missing row,
    // through the check on the line before.
    return entry && *entry ? (*entry)->state : OperationState::Pending;
  }

  std::optional<std::string> stored_token(const std::string& id) {
    // Reads the column itself, so that a test compares the token a claim carries with the one the
    // row really holds. None means the column is NULL, as after a release.
    auto statement = db().prepare("SELECT claim_token FROM operations_v1 WHERE id=?1");
    EXPECT_TRUE(statement && statement->bind_all(id) && statement->step().value_or(false));
    if (!statement || statement->column_is_null(0)) return std::nullopt;
    return statement->column_text(0);
  }

  int64_t count(const std::string& table) {
    // A failed query gives -1, which no row count can equal.
    return db().query_int("SELECT count(*) FROM " + table).value_or(-1);
  }

  // Declared before db_, because members are destroyed in reverse order: the connection has to go
  // before the directory that holds its file.
  std::optional<platform::TempDir> dir_;
  std::optional<Database> db_;
};

template <typename T>
JournalErrorKind error_kind(const JournalResult<T>& result) {
  // A result that unexpectedly succeeded has already failed the test here; the kind returned after
  // that only avoids reading an error that is not there.
  EXPECT_FALSE(result.has_value());
  return result ? JournalErrorKind::Database : result.error().kind;
}

TEST_F(JournalTest, RecordIntentChecksBoundsBeforeWriting) {
  struct Case {
    size_t id_bytes, intent_bytes;
    // Ids take 1 to 256 bytes and intents 1 to 1,048,576 bytes, both ends included. The refused
    // cases lie one byte outside a bound, the accepted ones on it.
    bool accepted;
  } cases[] = {
      {0, 10, false}, {257, 10, false}, {5, 0, false}, {5, 1'048'577, false},
      {256, 10, true}, {5, 1'048'576, true}, {1, 1, true},
  };
  int64_t rows = 0;
  for (const auto& c : cases) {
    // The letter follows the number of rows accepted so far, so the three accepted ids are 256
    // times a, five times b and a single c.
    const std::string id(c.id_bytes, static_cast<char>('a' + rows));
    auto entry = record_intent(db(), id, std::string(c.intent_bytes, 'x'));
    SCOPED_TRACE(std::to_string(c.id_bytes) + "/" + std::to_string(c.intent_bytes));
    if (c.accepted) {
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->state, OperationState::Pending);
      EXPECT_EQ(entry->intent.size(), c.intent_bytes);
      ++rows;
    } else {
      EXPECT_EQ(error_kind(entry), JournalErrorKind::InvalidInput);
    }
    // Checked after every case: the count stays 0 through the four refusals and then rises to 1, 2
    // and 3, so a refused call leaves no row behind.
    EXPECT_EQ(count("operations_v1"), rows);
  }
}

TEST_F(JournalTest, DigestIsThePlainBlake3OfTheIntent) {
  EXPECT_EQ(intent_digest(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  const auto entry = record("src:op", "brisvale-intent-v1\n");
  EXPECT_EQ(entry.digest, intent_digest("brisvale-intent-v1\n"));
  // A digest of 32 bytes written as hexadecimal digits takes 64 characters.
  EXPECT_EQ(entry.digest.size(), 64u);
}

TEST_F(JournalTest, FullCycleStoresOutcomeAndKeepsToken) {
  const auto claim_result = in_flight("src:op");
  EXPECT_EQ(claim_result.entry.state, OperationState::InFlight);
  EXPECT_EQ(claim_result.token.size(), 64u);
  EXPECT_EQ(claim_result.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(stored_token("src:op"), claim_result.token);

  ASSERT_TRUE(complete_operation(db(), claim_result, "done").has_value());
  auto entry = load_operation(db(), "src:op");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->state, OperationState::Applied);
  EXPECT_EQ((*entry)->outcome, "done");
  // Completion leaves the token in the row. The table demands one for an applied row, and a
  // repeated completion is told from a stranger's by it, as the next calls show.
  EXPECT_EQ(stored_token("src:op"), claim_result.token);

  // Completing again is harmless only with the same outcome and the same token.
  EXPECT_TRUE(complete_operation(db(), claim_result, "done").has_value());
  EXPECT_EQ(error_kind(complete_operation(db(), claim_result, "other")), JournalErrorKind::InvalidTransition);
  OperationClaim stranger = claim_result;
  stranger.token = std::string(64, '0');
  // The outcome is the right one here, so the refusal rests on the token alone.
  EXPECT_EQ(error_kind(complete_operation(db(), stranger, "done")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(complete_operation(db(), claim_result, "")), JournalErrorKind::InvalidInput);
  EXPECT_EQ((*load_operation(db(), "src:op"))->outcome, "done");
}

TEST_F(JournalTest, RecordingAgainReturnsTheRowAsItStands) {
  const auto claim_result = in_flight("src:op");
  ASSERT_TRUE(complete_operation(db(), claim_result, "done").has_value());

  // A caller that starts over records the same intent and learns from the returned row how far the
  // change has come. The state is not set back to pending, which would let an applied change run a
  // second time.
  auto again = record_intent(db(), "src:op", "intent");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->state, OperationState::Applied);
  EXPECT_EQ(again->outcome, "done");

  // An id stands for one intent for good. The refusal must also leave the stored text alone, since
  // the digest that was approved belongs to it.
  EXPECT_EQ(error_kind(record_intent(db(), "src:op", "another intent")),
            JournalErrorKind::IdReusedWithDifferentIntent);
  auto stored = load_operation(db(), "src:op");
  EXPECT_EQ((*stored)->intent, "intent");
  EXPECT_EQ((*stored)->state, OperationState::Applied);
}

TEST_F(JournalTest, ApprovalIsAllOrNothing) {
  const auto a = record("a"), b = record("b"), c = record("c");
  const auto flying = in_flight("d");

  EXPECT_EQ(error_kind(approve_batch(db(), std::vector<ApprovalKey>{})), JournalErrorKind::InvalidInput);
  struct Case {
    const char* name;
    std::vector<ApprovalKey> keys;
    JournalErrorKind expected;
  } cases[] = {
      {"wrong last digest", {approval_key(a), approval_key(b), {c.id, intent_digest("other")}},
       JournalErrorKind::ApprovalMismatch},
      {"unknown id", {approval_key(a), {"missing", c.digest}}, JournalErrorKind::UnknownOperation},
      {"in flight row", {approval_key(a), approval_key(flying.entry)}, JournalErrorKind::InvalidTransition},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(error_kind(approve_batch(db(), test_case.keys)), test_case.expected) << test_case.name;
    for (const char* id : {"a", "b", "c"}) EXPECT_EQ(state_of(id), OperationState::Pending) << test_case.name;
  }

  // Approving twice, and naming a key twice, is harmless.
  const std::vector<ApprovalKey> keys = {approval_key(a), approval_key(a), approval_key(b)};
  ASSERT_TRUE(approve_batch(db(), keys).has_value());
  ASSERT_TRUE(approve_batch(db(), keys).has_value());
  EXPECT_EQ(state_of("a"), OperationState::Approved);
  EXPECT_EQ(state_of("c"), OperationState::Pending);
}

TEST_F(JournalTest, ApprovalTakesAtMostTenThousandKeys) {
  // Rows are written directly in one transaction to keep the test fast.
  std::vector<ApprovalKey> keys;
  {
    auto transaction = db().begin_immediate();
    ASSERT_TRUE(transaction.has_value());
    auto insert = db().prepare("INSERT INTO operations_v1(id,intent,digest,state) VALUES(?1,'intent',?2,'pending')");
    ASSERT_TRUE(insert.has_value());
    for (int i = 0; i < 10'000; ++i) {
      // The digest has to be the true one of the inserted intent, because the approval compares it
      // with the key's.
      keys.push_back({"op-" + std::to_string(i), intent_digest("intent")});
      // SQLite does not accept new values for a statement that has run until it is reset. On the
      // first pass the reset has nothing to undo.
      insert->reset();
      ASSERT_TRUE(insert->bind_all(keys.back().id, keys.back().digest) && insert->run());
    }
    ASSERT_TRUE(transaction->commit().has_value());
  }
  auto too_many = keys;
  // The extra key repeats the first one, so the limit counts keys and not different operations:
  // 10,001 keys for 10,000 rows are refused, and exactly 10,000 are taken.
  too_many.push_back(keys.front());
  EXPECT_EQ(error_kind(approve_batch(db(), too_many)), JournalErrorKind::InvalidInput);
  EXPECT_EQ(state_of("op-0"), OperationState::Pending);
  ASSERT_TRUE(approve_batch(db(), keys).has_value());
  EXPECT_EQ(state_of("op-9999"), OperationState::Approved);
}

TEST_F(JournalTest, ClaimAnswersByState) {
  record("pending");
  const auto applied = in_flight("applied");
  ASSERT_TRUE(complete_operation(db(), applied, "done").has_value());
  const auto parked = in_flight("parked");
  ASSERT_TRUE(park_operation(db(), parked, "unclear").has_value());
  const auto flying = in_flight("flying");

  // A row that was not approved or does not exist is an error, while applied, parked and in flight
  // rows are ordinary answers inside a successful result. Callers must look at both levels.
  EXPECT_EQ(error_kind(claim_operation(db(), "pending")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(claim_operation(db(), "missing")), JournalErrorKind::UnknownOperation);

  auto already = claim_operation(db(), "applied");
  ASSERT_TRUE(already && std::holds_alternative<AlreadyApplied>(*already));
  EXPECT_EQ(std::get<AlreadyApplied>(*already).entry.outcome, "done");
  for (const char* id : {"parked", "flying"}) {
    auto refused = claim_operation(db(), id);
    ASSERT_TRUE(refused && std::holds_alternative<NotClaimable>(*refused)) << id;
  }
  EXPECT_EQ(state_of("pending"), OperationState::Pending);
  // A refused claim must not have replaced the token, or the worker that holds the row could no
  // longer finish it.
  EXPECT_EQ(stored_token("flying"), flying.token);
  EXPECT_EQ(stored_token("parked"), parked.token);
  EXPECT_EQ(state_of("parked"), OperationState::NeedsAttention);
}

TEST_F(JournalTest, ReleaseClearsTokenAndAllowsANewClaim) {
  const auto first = in_flight("op");
  // An empty text is refused before the row is touched, so the claim is still good for the release
  // that follows.
  EXPECT_EQ(error_kind(release_operation(db(), first, "")), JournalErrorKind::InvalidInput);
  ASSERT_TRUE(release_operation(db(), first, "left untouched").has_value());
  auto entry = load_operation(db(), "op");
  // Release goes back to approved and not to pending, so the change can be claimed again without a
  // new approval. The text of the release stays in the row as its outcome.
  EXPECT_EQ((*entry)->state, OperationState::Approved);
  EXPECT_EQ((*entry)->outcome, "left untouched");
  EXPECT_EQ(stored_token("op"), std::nullopt);

  // The released row is approved: releasing or parking it again is refused.
  EXPECT_EQ(error_kind(release_operation(db(), first, "again")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(park_operation(db(), first, "again")), JournalErrorKind::InvalidTransition);

  // Each claim draws a new token. If the first one came back, a worker that had already released
  // the row could act on the second claim.
  const auto second = claim("op");
  EXPECT_NE(second.token, first.token);
  ASSERT_TRUE(complete_operation(db(), second, "done").has_value());
}

TEST_F(JournalTest, ReclaimFencesOffThePreviousClaimant) {
  const auto old_claim = in_flight("op");
  auto reclaimed = reclaim_operation(db(), "op");
  // Two levels again: the call succeeded, and there was a row in flight to take over. For a row in
  // another state the inner value is empty.
  ASSERT_TRUE(reclaimed && reclaimed->has_value());
  const auto& new_claim = **reclaimed;
  EXPECT_NE(new_claim.token, old_claim.token);
  EXPECT_EQ(new_claim.entry.state, OperationState::InFlight);

  // The row is in flight just as it was when the old claim was made, so only the changed token can
  // stop these three calls. The new claim then finishes normally.
  EXPECT_EQ(error_kind(release_operation(db(), old_claim, "stale")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(park_operation(db(), old_claim, "stale")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(complete_operation(db(), old_claim, "stale")), JournalErrorKind::InvalidTransition);
  ASSERT_TRUE(release_operation(db(), new_claim, "reconciled").has_value());
  EXPECT_EQ(state_of("op"), OperationState::Approved);
}

TEST_F(JournalTest, ReclaimIgnoresEveryStateButInFlight) {
  approve(record("approved"));
  ASSERT_TRUE(complete_operation(db(), in_flight("applied"), "done").has_value());
  ASSERT_TRUE(park_operation(db(), in_flight("parked"), "unclear").has_value());
  for (const char* id : {"approved", "applied", "parked"}) {
    // Entry and token are both compared, since a token replaced on a row that is not in flight
    // would shut out its holder without changing the state.
    const auto before = load_operation(db(), id).value();
    const auto token_before = stored_token(id);
    auto reclaimed = reclaim_operation(db(), id);
    ASSERT_TRUE(reclaimed.has_value()) << id;
    EXPECT_FALSE(reclaimed->has_value()) << id;
    EXPECT_EQ(load_operation(db(), id).value(), before) << id;
    EXPECT_EQ(stored_token(id), token_before) << id;
  }
  EXPECT_EQ(error_kind(reclaim_operation(db(), "missing")), JournalErrorKind::UnknownOperation);
}

// A parked row gets a new token and stays parked, with its park text, until its new decision is
// written; the worker that parked it can no longer finish it. Every other state is left alone.
TEST_F(JournalTest, ReopeningAParkedRowFencesOffItsParkerAndIgnoresOtherStates) {
  const auto parker = in_flight("parked");
  ASSERT_TRUE(park_operation(db(), parker, "unclear").has_value());
  auto reopened = reopen_parked_operation(db(), "parked");
  ASSERT_TRUE(reopened && reopened->has_value());
  const auto& claim = **reopened;
  EXPECT_NE(claim.token, parker.token);
  // Reopening changes the token but not the state. A stop before the new decision is written
  // therefore leaves the row parked, with the reason it was parked for.
  EXPECT_EQ(claim.entry.state, OperationState::NeedsAttention);
  EXPECT_EQ(claim.entry.outcome, "unclear");
  EXPECT_EQ(state_of("parked"), OperationState::NeedsAttention);
  EXPECT_EQ(error_kind(complete_operation(db(), parker, "stale")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(park_operation(db(), parker, "stale")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(release_operation(db(), parker, "stale")), JournalErrorKind::InvalidTransition);
  // Under the new token the row may be parked again with another text or completed straight from
  // its parked state; it does not pass through in_flight in between.
  ASSERT_TRUE(park_operation(db(), claim, "still unclear").has_value());
  EXPECT_EQ(load_operation(db(), "parked").value()->outcome, "still unclear");
  ASSERT_TRUE(complete_operation(db(), claim, "done").has_value());
  EXPECT_EQ(state_of("parked"), OperationState::Applied);

  approve(record("approved"));
  in_flight("in_flight");
  // The row named parked has been applied by now, so it stands for the applied state in this list.
  for (const char* id : {"approved", "in_flight", "parked"}) {
    const auto before = load_operation(db(), id).value();
    const auto token_before = stored_token(id);
    auto again = reopen_parked_operation(db(), id);
    ASSERT_TRUE(again.has_value()) << id;
    EXPECT_FALSE(again->has_value()) << id;
    EXPECT_EQ(load_operation(db(), id).value(), before) << id;
    EXPECT_EQ(stored_token(id), token_before) << id;
  }
  EXPECT_EQ(error_kind(reopen_parked_operation(db(), "missing")), JournalErrorKind::UnknownOperation);
}

// Only applied rows count, and never the asking row itself.
TEST_F(JournalTest, AppliedOutcomesWithLooksAtOtherAppliedRows) {
  using Texts = std::vector<std::string>;
  // The searched text has a line break on both sides, so it matches a whole line: held=1 would not
  // be found in a line held=10. The line before it in the outcome supplies the first break.
  ASSERT_TRUE(complete_operation(db(), in_flight("a"), "x\nheld=1\n").has_value());
  ASSERT_TRUE(park_operation(db(), in_flight("p"), "x\nparked=1\n").has_value());
  EXPECT_EQ(applied_outcomes_with(db(), "b", "\nheld=1\n").value(), Texts{"x\nheld=1\n"});
  // The row that holds the line is itself the one asking, so it is left out and the list is empty.
  EXPECT_EQ(applied_outcomes_with(db(), "a", "\nheld=1\n").value(), Texts{});
  EXPECT_EQ(applied_outcomes_with(db(), "b", "\nparked=1\n").value(), Texts{});
  EXPECT_EQ(applied_outcomes_with(db(), "b", "\nheld=2\n").value(), Texts{});
  EXPECT_EQ(error_kind(applied_outcomes_with(db(), "b", "")), JournalErrorKind::InvalidInput);
}

TEST_F(JournalTest, UndoReceiptsAreOnePerOperationAndRequest) {
  ASSERT_TRUE(complete_operation(db(), in_flight("a"), "done").has_value());
  ASSERT_TRUE(complete_operation(db(), in_flight("b"), "done").has_value());
  approve(record("c"));

  EXPECT_EQ(error_kind(record_undo_receipt(db(), "", "a", "undone")), JournalErrorKind::InvalidInput);
  EXPECT_EQ(error_kind(record_undo_receipt(db(), std::string(257, 'r'), "a", "undone")),
            JournalErrorKind::InvalidInput);
  EXPECT_EQ(error_kind(record_undo_receipt(db(), "req-1", "a", "")), JournalErrorKind::InvalidInput);
  EXPECT_EQ(error_kind(record_undo_receipt(db(), "req-1", "missing", "undone")), JournalErrorKind::UnknownOperation);
  // Only an applied change can be undone; c is approved but has not run, so there is nothing to
  // give a receipt for.
  EXPECT_EQ(error_kind(record_undo_receipt(db(), "req-1", "c", "undone")), JournalErrorKind::InvalidTransition);

  ASSERT_TRUE(record_undo_receipt(db(), "req-1", "a", "moved back").has_value());
  // Operation and request are each unique among the receipts. The first call brings a new request
  // for an operation already undone, the second an old request for another operation, and neither
  // adds a row.
  EXPECT_EQ(error_kind(record_undo_receipt(db(), "req-2", "a", "again")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(record_undo_receipt(db(), "req-1", "b", "reused")), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(count("undo_receipts_v1"), 1);
  // The receipt is kept beside the entry, whose state stays applied after the undo.
  EXPECT_EQ(state_of("a"), OperationState::Applied);

  const UndoReceipt expected{"a", "req-1", "moved back"};
  // Either id is enough to find the receipt: here the request matches and the operation does not,
  // in the next call it is the other way round.
  EXPECT_EQ(find_undo_receipt(db(), "req-1", "other").value(), std::optional(expected));
  EXPECT_EQ(find_undo_receipt(db(), "req-9", "a").value(), std::optional(expected));
  EXPECT_EQ(find_undo_receipt(db(), "req-9", "b").value(), std::optional<UndoReceipt>());
  EXPECT_EQ(load_operation(db(), "missing").value(), std::optional<JournalEntry>());
}

TEST_F(JournalTest, WriteLockHeldElsewhereFailsWithDatabaseAndChangesNothing) {
  approve(record("op"));
  auto other = Database::open(path().string(), platform::OpenMode::ReadWriteExisting);
  ASSERT_TRUE(other.has_value());
  auto held = other->begin_immediate();
  ASSERT_TRUE(held.has_value());
  // Without this the claim would wait the journal's full 5 seconds for the lock before it fails.
  db().set_busy_timeout(0);

  auto claimed = claim_operation(db(), "op");
  ASSERT_EQ(error_kind(claimed), JournalErrorKind::Database);
  EXPECT_TRUE(claimed.error().sqlite.is_busy());
  EXPECT_EQ(error_kind(record_intent(db(), "new", "intent")), JournalErrorKind::Database);
  ASSERT_TRUE(held->commit().has_value());

  EXPECT_EQ(state_of("op"), OperationState::Approved);
  EXPECT_EQ(load_operation(db(), "new").value(), std::optional<JournalEntry>());
  // The failed calls left no transaction open behind them.
  EXPECT_TRUE(std::holds_alternative<OperationClaim>(claim_operation(db(), "op").value()));
}

TEST_F(JournalTest, UnknownStoredStateIsADatabaseError) {
  // The table's own CHECK would refuse the state, so it is switched off for this connection to get
  // such a row in. Reading it must give an error and not pass for one of the known states.
  ASSERT_TRUE(db().exec("PRAGMA ignore_check_constraints=ON").has_value());
  ASSERT_TRUE(db().exec("INSERT INTO operations_v1(id,intent,digest,state) VALUES('odd','i','d','lost')").has_value());
  EXPECT_EQ(error_kind(load_operation(db(), "odd")), JournalErrorKind::Database);
}

// The undo of an applied change records the names of its move back, a photo's old place right in
// the folder as well, and the empty file that reserves one, which a retry keeps; no other change
// records them so.
TEST_F(JournalTest, AnUndoRecordsItsNamesOnlyForAnAppliedChange) {
  // An empty place means the folder itself, so the location below the root is just the file name.
  const ChangeName original{ChangeNameKind::Destination, "", "a.jpg", "a.jpg", {}};
  const ChangeName names[] = {original};
  const OperationClaim claim = in_flight("f:op");
  // While the change is in flight its names belong to the claim, so this path is refused although
  // the entry exists; an unknown id gives an error of its own.
  EXPECT_EQ(error_kind(record_undo_names(db(), "f:op", "/d/Photos", names)), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(error_kind(record_undo_names(db(), "f:none", "/d/Photos", names)), JournalErrorKind::UnknownOperation);
  ASSERT_TRUE(complete_operation(db(), claim, "done").has_value());
  ASSERT_TRUE(record_undo_names(db(), "f:op", "/d/Photos", names).has_value());
  const PlaceholderIdentity made{7, 1, 2};
  ASSERT_TRUE(record_undo_placeholder(db(), "f:op", original, made).has_value());
  ChangeName reserved = original;
  reserved.placeholder = made;
  EXPECT_EQ(undated(load_change_names(db(), "f:op").value()), (std::vector<ChangeName>{reserved}));
  // The undo tried again keeps what its first try recorded of the empty file it left.
  ASSERT_TRUE(record_undo_names(db(), "f:op", "/d/Photos", names).has_value());
  EXPECT_EQ(undated(load_change_names(db(), "f:op").value()), (std::vector<ChangeName>{reserved}));
}

// Names are written only under a claim in flight, a placeholder only under a name already
// recorded; recording a name again keeps its placeholder; a sweep reads a folder's names with
// their change's state, intent and outcome, and drops them one by one; a completion drops the one
// at its receipt's location.
TEST_F(JournalTest, ChangeNamesAreRecordedUnderAClaimInFlight) {
  const ChangeName trash{
      ChangeNameKind::TrashName, "volume_trash", "$Rab12cd.jpg", "/d/.Trash-0/files/$Rab12cd.jpg", {}};
  const ChangeName destination{ChangeNameKind::Destination, "Sorted", "a.jpg", "Sorted/a.jpg", {}};
  const OperationClaim claim = in_flight("f:op");
  const ChangeName both[] = {trash, destination};
  ASSERT_TRUE(record_change_names(db(), claim, "/d/Photos", both).has_value());
  EXPECT_EQ(undated(load_change_names(db(), "f:op").value()), (std::vector<ChangeName>{trash, destination}));

  // Values at the edges of the columns: 1 << 63 is one more than the largest signed 64-bit integer
  // SQLite stores, the seconds lie before 1970, and the nanoseconds are the highest below a full
  // second. All three must come back unchanged.
  const PlaceholderIdentity made{1ULL << 63, -2, 999999999};
  ASSERT_TRUE(record_reserved_placeholder(db(), claim, destination, made).has_value());
  ChangeName reserved = destination;
  reserved.placeholder = made;
  EXPECT_EQ(undated(load_change_names(db(), "f:op").value()), (std::vector<ChangeName>{trash, reserved}));
  const ChangeName again[] = {destination};
  ASSERT_TRUE(record_change_names(db(), claim, "/d/Photos", again).has_value());
  // The order holds as well: recording the destination again does not move it, and the Trash name,
  // which was not in the second call, is still there.
  EXPECT_EQ(undated(load_change_names(db(), "f:op").value()), (std::vector<ChangeName>{trash, reserved}));
  const ChangeName unrecorded{ChangeNameKind::Destination, "Other", "a.jpg", "Other/a.jpg", {}};
  EXPECT_EQ(error_kind(record_reserved_placeholder(db(), claim, unrecorded, made)),
            JournalErrorKind::InvalidTransition);

  // Another token, or a row that is no longer in flight, records nothing.
  OperationClaim stale = claim;
  stale.token = "stale";
  const ChangeName other[] = {unrecorded};
  EXPECT_EQ(error_kind(record_change_names(db(), stale, "/d/Photos", other)), JournalErrorKind::InvalidTransition);
  ASSERT_TRUE(park_operation(db(), claim, "parked").has_value());
  // The token is still the right one, but the row is parked. Token and state must both fit before
  // a name is written.
  EXPECT_EQ(error_kind(record_change_names(db(), claim, "/d/Photos", other)), JournalErrorKind::InvalidTransition);
  EXPECT_EQ(load_change_names(db(), "f:op").value().size(), 2u);

  // The same name under another root, which the sweep of /d/Photos must not return.
  const OperationClaim elsewhere = in_flight("g:op");
  ASSERT_TRUE(record_change_names(db(), elsewhere, "/e/Photos", other).has_value());
  const auto folder = load_folder_change_names(db(), "/d/Photos");
  ASSERT_TRUE(folder.has_value());
  ASSERT_EQ(folder->size(), 2u);
  EXPECT_EQ((*folder)[0].operation_id, "f:op");
  EXPECT_EQ((*folder)[0].state, OperationState::NeedsAttention);
  EXPECT_EQ((*folder)[0].intent, claim.entry.intent);
  EXPECT_EQ((*folder)[0].outcome, "parked");
  EXPECT_EQ(undated({(*folder)[1].name}), (std::vector<ChangeName>{reserved}));
  ASSERT_TRUE(forget_change_name(db(), "f:op", trash).has_value());
  EXPECT_EQ(undated(load_change_names(db(), "f:op").value()), (std::vector<ChangeName>{reserved}));
  EXPECT_EQ(undated(load_change_names(db(), "g:op").value()), (std::vector<ChangeName>{unrecorded}));
  // The location fits but the kind does not, so nothing is dropped. The call still succeeds:
  // having nothing to forget is no error.
  ASSERT_TRUE(forget_change_names_at(db(), "g:op", ChangeNameKind::TrashName, "Other/a.jpg").has_value());
  EXPECT_EQ(undated(load_change_names(db(), "g:op").value()), (std::vector<ChangeName>{unrecorded}));
  ASSERT_TRUE(forget_change_names_at(db(), "g:op", ChangeNameKind::Destination, "Other/a.jpg").has_value());
  EXPECT_TRUE(load_change_names(db(), "g:op").value().empty());
  EXPECT_EQ(undated(load_change_names(db(), "f:op").value()), (std::vector<ChangeName>{reserved}));
}

// Each name is dated when it is recorded, right before the move that may reserve it. A name
// recorded again keeps its date while no identity of a reserve is recorded under it (an empty file
// the earlier try made is dated by it alone), and takes the new one once an identity is.
TEST_F(JournalTest, ANameIsDatedWhenItIsFirstRecordedUntilItsReserveIsKnown) {
  const ChangeName destination{ChangeNameKind::Destination, "Sorted", "a.jpg", "Sorted/a.jpg", {}};
  const ChangeName names[] = {destination};
  const OperationClaim claim = in_flight("f:op");
  const auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Only one name is recorded in this test, so the first row is the one meant; at() throws if it
  // is missing.
  const auto dated = [this] { return load_change_names(db(), "f:op").value().at(0).reserve_began_ns; };
  const int64_t before = now_ns();
  ASSERT_TRUE(record_change_names(db(), claim, "/d/Photos", names).has_value());
  const int64_t after = now_ns();
  const std::optional<int64_t> first = dated();
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(*first, before);
  EXPECT_LE(*first, after);
  // Far enough apart for the clock to tell the two records apart.
  ASSERT_TRUE(db().exec("UPDATE operation_names_v1 SET reserve_began_ns=reserve_began_ns-1000000000").has_value());
  ASSERT_TRUE(record_change_names(db(), claim, "/d/Photos", names).has_value());
  EXPECT_EQ(dated(), *first - 1000000000);
  ASSERT_TRUE(record_reserved_placeholder(db(), claim, destination, PlaceholderIdentity{7, 1, 2}).has_value());
  ASSERT_TRUE(record_change_names(db(), claim, "/d/Photos", names).has_value());
  // The stored date was a second older than the first record, so a value at or after that record
  // can only have been written by the last call. A missing date counts as 0 and fails.
  EXPECT_GE(dated().value_or(0), after);
  // A row of the build that did not date its names reads undated.
  ASSERT_TRUE(db().exec("UPDATE operation_names_v1 SET reserve_began_ns=NULL").has_value());
  EXPECT_EQ(dated(), std::nullopt);
}

TEST(JournalError, DisplayTexts) {
  EXPECT_EQ(display_journal_error(JournalError::of(JournalErrorKind::InvalidTransition)),
            "operation journal error: InvalidTransition");
  EXPECT_EQ(display_journal_error(JournalError::of(JournalErrorKind::IdReusedWithDifferentIntent)),
            "operation journal error: IdReusedWithDifferentIntent");
  // A database error shows SQLite's message and its code, here 5 for a locked database, inside the
  // name of the kind; the other kinds show their name alone.
  EXPECT_EQ(display_journal_error(journal_error_from_sqlite({5, "database is locked"})),
            "operation journal error: Database(database is locked (sqlite code 5))");
}

}  // namespace
}  // namespace brisvale::desktop
