/*
 * Pins down what the apply engine answers when an operation cannot be applied or its bookkeeping
 * breaks, and which journal state is left behind. The table test sends a reviewed batch through
 * the fixture's apply, after disturbing files, journal or history. The second test calls
 * apply_approved_batch with contexts altered by hand, and the third covers an operation that
 * history assigns to another batch and one held by a busy guard. Messages are compared literally,
 * so rewording one in the engine means changing it here.
 */
#include "app/apply/apply_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/store/statements.h"
#include "app/test_support/apply_fixture.h"
#include "desktop/busy/busy_registry.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using desktop::OperationState;
using pairing::DecisionAction;
using test_support::as_applied;
using test_support::as_failed;

// The helpers are public because the lambdas in the failure table call them through an
// ApplyEngineTest&, and C++ gives the derived test class no protected access through a reference
// to its base.
class ApplyEngineTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    // Keep is the destination of the F23 collision row; F12 names Nowhere, which is left
    // uncreated.
    fs::create_directory(root_ / "Keep");
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"aux.jpg", "reserved name"}, {"v.mp4", "video"}});
  }

  // Records the approval rows of the batch as `record_approval` would, and its context.
  ApplyContext bind_approval(const pairing::ApplyBatch& batch) {
    auto payload = encode_approval_payload(batch);
    auto db = workspace_->history.lock();
    EXPECT_TRUE(run_statement(**db, "INSERT INTO approvals_v2(source_id,batch_id,payload,origin,created_at) "
                                    "VALUES(?1,?2,?3,'phone',1)", folder_id_, batch.id, payload->batch_json));
    for (const auto& operation : payload->operations) {
      EXPECT_TRUE(run_statement(**db, "INSERT INTO approval_ops_v2(source_id,operation_id,batch_id,payload) "
                                      "VALUES(?1,?2,?3,?4)", folder_id_, operation.operation_id, batch.id,
                                operation.json));
    }
    // The last member says whether the approval had finished before this run; F7 is the row that
    // sets it to true.
    return ApplyContext{payload->operations, session().decisions, false};
  }

  std::vector<ApplyOutcome> run_engine(const pairing::ApplyBatch& batch, const ApplyContext& context,
                                       std::string_view source = {}) {
    // record_approval is bypassed, so the context is whatever the test passes in. An empty source
    // means the opened folder; F1 passes an id that is not open.
    return apply_approved_batch(*workspace_, source.empty() ? std::string_view(folder_id_) : source, batch.id, "phone",
                                batch.operations, context);
  }

  // Leaves a journal entry in the given state under the id, as an earlier run would have.
  void leave_entry(const std::string& id, OperationState state) {
    // The entry goes through the journal's own calls in order: intent, approval by key, claim,
    // then park or complete with that claim. A state other than the two tested below leaves it
    // claimed. A failed ASSERT returns from this helper alone, and the calling test goes on.
    auto journal = workspace_->journal.lock();
    auto& db = **journal;
    auto entry = desktop::record_intent(db, id, "an earlier intent");
    ASSERT_TRUE(entry.has_value());
    const desktop::ApprovalKey key = desktop::approval_key(*entry);
    ASSERT_TRUE(desktop::approve_batch(db, std::span(&key, 1)).has_value());
    auto claimed = desktop::claim_operation(db, id);
    const auto& claim = std::get<desktop::OperationClaim>(*claimed);
    if (state == OperationState::NeedsAttention) {
      ASSERT_TRUE(desktop::park_operation(db, claim, "unclear").has_value());
    }
    if (state == OperationState::Applied) {
      ASSERT_TRUE(desktop::complete_operation(db, claim, "done").has_value());
    }
  }
};

// One row: decision builds the choice, the batch is reviewed, before_apply spoils something, and
// the batch is applied. The spoiling comes after the review, so that the engine meets a folder or
// database that no longer matches what was reviewed.
struct FailureCase {
  const char* row;
  std::function<pairing::PendingDecision(ApplyEngineTest&)> decision;
  std::function<void(ApplyEngineTest&, const pairing::ApplyBatch&)> before_apply;
  FailedOutcome expected;  // operation id left empty
  // Empty means that the journal must hold no entry for the operation, not that the state goes
  // unchecked.
  std::optional<OperationState> state_after;
};

TEST_F(ApplyEngineTest, FailureRows) {
  const auto del = [](const char* name) {
    return [=](ApplyEngineTest& t) { return t.decision_for(name, DecisionAction::Delete); };
  };
  const auto nothing = [](ApplyEngineTest&, const pairing::ApplyBatch&) {};
  constexpr const char* kNeedsAttention = "This change needs attention on the desktop before it can be retried.";
  // The last column shows how far a run got. Empty is a refusal before an intent was recorded,
  // Pending a stop before approval, Approved an approved change that was not carried out, InFlight
  // a change that ran without being marked, and Applied one that was marked. F4, F5 and F17
  // differ: before_apply puts their entry there, and the run must leave its state alone.
  const FailureCase cases[] = {
      {"F4", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch& b) { t.leave_entry(t.journal_id(b.operations[0]), OperationState::NeedsAttention); },
       {"", "a.jpg", kNeedsAttention, "unavailable", false}, OperationState::NeedsAttention},
      {"F5", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch& b) { t.leave_entry(t.journal_id(b.operations[0]), OperationState::Applied); },
       {"", "a.jpg", "This change was applied, but its completion record is missing. Check the history on the desktop.",
        "unknown", false}, OperationState::Applied},
      {"F9",
       [](ApplyEngineTest& t) {
         auto decision = t.decision_for("a.jpg", DecisionAction::Delete);
         decision.image.id = "00000000000000000000000000000000";
         return decision;
       },
       nothing, {"", "photo", "The photo is no longer in the open folder.", "missing", false}, std::nullopt},
      {"F10", del("a.jpg"), [](ApplyEngineTest& t, const pairing::ApplyBatch&) { fs::remove(t.root_ / "a.jpg"); },
       {"", "a.jpg", "The photo is no longer there.", "missing", false}, std::nullopt},
      {"F11", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) { test_support::write_file_bytes(t.root_ / "a.jpg", "edited"); },
       {"", "a.jpg", "The photo changed after it was reviewed.", "modified", false}, std::nullopt},
      {"F11 video", del("v.mp4"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) { test_support::write_file_bytes(t.root_ / "v.mp4", "longer video"); },
       {"", "v.mp4", "The photo changed after it was reviewed.", "modified", false}, std::nullopt},
      {"F12", [](ApplyEngineTest& t) { return t.decision_for("a.jpg", DecisionAction::Keep, "Nowhere"); }, nothing,
       {"", "a.jpg", "That destination folder does not exist on the desktop.", "unsupported", false}, std::nullopt},
      {"F13", [](ApplyEngineTest& t) { return t.decision_for("a.jpg", DecisionAction::Skip); }, nothing,
       {"", "a.jpg", "skipped photos are not applied", "unsupported", false}, std::nullopt},
      {"F14", [](ApplyEngineTest& t) { return t.decision_for("a.jpg", DecisionAction::Keep); }, nothing,
       {"", "a.jpg", "There is nothing to change for this photo.", "unsupported", false}, std::nullopt},
      {"F15", del("aux.jpg"), nothing,
       {"", "aux.jpg", "This photo cannot be changed safely. Nothing was changed.", "unsupported", false}, std::nullopt},
      {"F17", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch& b) {
         // The journal id is taken beforehand with a different intent text, so the engine's own
         // intent clashes with it. The lock ends with the lambda, before apply runs.
         auto journal = t.workspace_->journal.lock();
         ASSERT_TRUE(desktop::record_intent(**journal, t.journal_id(b.operations[0]), "another intent"));
       },
       {"", "a.jpg", "This operation ID was already used for a different change.", "idempotency_conflict", false},
       OperationState::Pending},
      {"F18", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) {
         // A TEMP trigger belongs to the connection that made it, so it has to be created on the
         // workspace's own history connection. RAISE(ABORT) makes the insert fail; by then the
         // intent is in the journal, hence Pending.
         t.exec_on(t.workspace_->history, "CREATE TEMP TRIGGER no_rows BEFORE INSERT ON history_v1 "
                                          "BEGIN SELECT RAISE(ABORT, 'full'); END");
       },
       {"", "a.jpg", "The desktop could not record this change. Nothing was changed.", "unavailable", true},
       OperationState::Pending},
      {"F19", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) {
         // Blocks updates but not inserts: the intent still goes in, and the update that would
         // approve it fails, so the entry stays Pending.
         t.exec_on(t.workspace_->journal, "CREATE TEMP TRIGGER no_approval BEFORE UPDATE ON operations_v1 "
                                          "BEGIN SELECT RAISE(ABORT, 'full'); END");
       },
       {"", "photo", "The desktop could not approve this batch. Nothing was changed.", "unavailable", true},
       OperationState::Pending},
      {"F23 collision", [](ApplyEngineTest& t) { return t.decision_for("a.jpg", DecisionAction::Keep, "Keep"); },
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) { test_support::write_file_bytes(t.root_ / "Keep" / "a.jpg", "other"); },
       {"", "a.jpg", "A file with that name already exists in the destination folder.", "collision", false},
       OperationState::Approved},
      {"F24", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) {
         // The history row can be inserted but not updated, so the failure strikes after the
         // change ran and the journal marked it Applied.
         t.exec_on(t.workspace_->history, "CREATE TEMP TRIGGER no_completion BEFORE UPDATE ON history_v1 "
                                          "BEGIN SELECT RAISE(ABORT, 'full'); END");
       },
       {"", "a.jpg", "The change ran but its completion could not be recorded. Check the history on the desktop.",
        "unknown", false}, OperationState::Applied},
      {"completion not journalled", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) {
         // The WHEN clause lets approval and claim update the row and stops just the move to
         // applied, so the entry stays InFlight although the change ran.
         t.exec_on(t.workspace_->journal, "CREATE TEMP TRIGGER no_applied BEFORE UPDATE ON operations_v1 "
                                          "WHEN NEW.state = 'applied' BEGIN SELECT RAISE(ABORT, 'full'); END");
       },
       {"", "a.jpg", "The change ran but could not be recorded. Check the history on the desktop.", "unknown", false},
       OperationState::InFlight},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.row);
    reset();
    const auto batch = reviewed_batch({c.decision(*this)});
    c.before_apply(*this, batch);
    const auto outcomes = apply(batch);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_NE(as_failed(outcomes[0]), nullptr);
    FailedOutcome expected = c.expected;
    expected.operation_id = batch.operations[0].id;
    EXPECT_EQ(*as_failed(outcomes[0]), expected);
    const auto entry = journal_entry(journal_id(batch.operations[0]));
    // A missing entry becomes nullopt, so one comparison checks both the state and the absence of
    // an entry.
    EXPECT_EQ(entry ? std::optional(entry->state) : std::nullopt, c.state_after);
  }
}

TEST_F(ApplyEngineTest, RowsOfTheEngineAlone) {
  // One batch can serve all the rows here, because the refusals before F3 must leave neither a
  // journal entry nor a changed file.
  auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  const auto failed_with = [&](const std::vector<ApplyOutcome>& outcomes, std::string_view code,
                               std::string_view message) {
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_NE(as_failed(outcomes[0]), nullptr);
    EXPECT_EQ(as_failed(outcomes[0])->code, code);
    EXPECT_EQ(as_failed(outcomes[0])->message, message);
  };
  const ApplyContext context = bind_approval(batch);
  // F1: the folder is not open; nothing is written.
  failed_with(run_engine(batch, context, "ffffffffffffffffffffffffffffffff"), "unavailable",
              "This folder is no longer open on the desktop.");
  // F2: no binding for the operation, or one of other content.
  failed_with(run_engine(batch, ApplyContext{{}, context.decisions, false}), "idempotency_conflict",
              "This operation ID was already used for a different change.");
  auto other_payload = context;
  // A trailing space keeps the JSON's meaning, yet a conflict is expected: the binding has to
  // match as text.
  other_payload.op_payloads[0].json += " ";
  failed_with(run_engine(batch, other_payload), "idempotency_conflict",
              "This operation ID was already used for a different change.");
  // F7: the approval finished earlier without applying this one.
  failed_with(run_engine(batch, ApplyContext{context.op_payloads, context.decisions, true}), "unavailable",
              "This approval already finished without applying this change. Review it again to try once more. "
              "Nothing was changed.");
  // F8: the decision is not in the snapshot.
  failed_with(run_engine(batch, ApplyContext{context.op_payloads, {}, false}), "modified",
              "This choice changed on the desktop after it was approved. Nothing was changed.");
  // These checks cover the refusals above together and have to come before the journal is
  // poisoned, since journal_entry reads it.
  EXPECT_FALSE(journal_entry(journal_id(batch.operations[0])).has_value());
  EXPECT_TRUE(fs::exists(root_ / "a.jpg"));

  // F3: the journal cannot be read.
  workspace_->journal.poison_for_test();
  failed_with(run_engine(batch, context), "unavailable", "The desktop could not read its operation journal.");
}

TEST_F(ApplyEngineTest, AppliedInAnotherBatchAndBusy) {
  const auto first = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  ASSERT_NE(as_applied(apply(first)[0]), nullptr);
  // F6: the journal id's history row belongs to another batch.
  {
    // The braces release the history lock before apply is called again on the same workspace.
    auto db = workspace_->history.lock();
    // Changing the batch id alone keeps the row findable by its journal id. F5 is the neighbouring
    // case, where the journal says Applied but the history has no matching row.
    ASSERT_TRUE(run_statement(**db, "UPDATE history_v1 SET batch_id='batch-elsewhere' WHERE journal_id=?1",
                              journal_id(first.operations[0])));
  }
  const auto replay = apply(first);
  ASSERT_NE(as_failed(replay[0]), nullptr);
  EXPECT_EQ(*as_failed(replay[0]), (FailedOutcome{first.operations[0].id, "a.jpg",
                                                 "This operation ID was already used in a different batch.",
                                                 "idempotency_conflict", false}));

  // F21: another worker holds the operation.
  const auto busy_batch = reviewed_batch({decision_for("b.jpg", DecisionAction::Delete)});
  // The guard is keyed by folder path and journal id, and it has to stay alive through apply for
  // the engine to find the operation taken.
  auto guard = desktop::try_begin_operation(folder().path, journal_id(busy_batch.operations[0]));
  ASSERT_TRUE(guard.has_value());
  const auto outcomes = apply(busy_batch);
  ASSERT_NE(as_failed(outcomes[0]), nullptr);
  EXPECT_EQ(as_failed(outcomes[0])->message, "This change needs attention on the desktop before it can be retried.");
  EXPECT_FALSE(as_failed(outcomes[0])->retryable);
  EXPECT_EQ(journal_entry(journal_id(busy_batch.operations[0]))->state, OperationState::Approved);
  EXPECT_TRUE(fs::exists(root_ / "b.jpg"));
}

}  // namespace
}  // namespace brisvale::app
