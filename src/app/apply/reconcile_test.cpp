/*
 * Runs reconcile_history_entry against files on disk and a journal, with entries that
 * interrupted() leaves claimed but never finished. A table of cases prepares the disk and compares
 * the reply, the journal entry and the files before and after; separate tests take a completed
 * move, the error replies and a journal read during a long hash. A test that changes a.jpg does so
 * after interrupted(), because the fingerprint taken there is what the later look is compared
 * with.
 */
#include "app/apply/reconcile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/host/session_requests.h"
#include "app/store/statements.h"
#include "app/test_support/apply_fixture.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/operations/operation_outcome.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using desktop::IntentActionKind;
using desktop::OperationState;

// Starts with a.jpg in an open photo folder and a Keep folder under the same root, which the copy
// and the rename need as an existing parent. interrupted() and busy_ are public because the
// table's cases reach them through a ReconcileTest reference.
class ReconcileTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    fs::create_directory(root_ / "Keep");
    open_photos({{"a.jpg", "photo a"}});
  }

  // A change of a.jpg that an apply claimed and then left in flight, as a killed process leaves
  // it; `intent_folder` is the folder the intent record is written for.
  std::string interrupted(IntentActionKind kind, std::optional<std::string> destination,
                          std::optional<desktop::AuthorizedFolder> intent_folder = std::nullopt) {
    const std::string id = folder_id_ + ":op-" + platform::uuid_v4();
    auto fingerprint = desktop::hash_file_stable(folder(), "a.jpg");
    const desktop::OperationIntent intent{*fingerprint, desktop::IntentAction{kind, std::move(destination)}};
    {
      // The entry goes through record, approve and claim in that order and stops there, so it
      // stays in flight. The scope ends the journal lock before the history lock is taken.
      auto journal = workspace_->journal.lock();
      auto& db = **journal;
      auto entry = desktop::record_intent(db, id, desktop::encode_intent(intent, intent_folder.value_or(folder())));
      const desktop::ApprovalKey key = desktop::approval_key(*entry);
      EXPECT_TRUE(desktop::approve_batch(db, std::span(&key, 1)).has_value());
      EXPECT_TRUE(desktop::claim_operation(db, id).has_value());
    }
    auto history = workspace_->history.lock();
    // The row says 'trash' with no destination for every kind; the decision rests on the stored
    // intent, not on these columns. Batch id 'b' is the one the batch_status test asks for.
    EXPECT_TRUE(run_statement(**history,
                              "INSERT INTO history_v1(journal_id,operation_id,root,filename,kind,destination,batch_id,"
                              "origin,created_at) VALUES(?1,'op',?2,'a.jpg','trash',NULL,'b','desktop',1)",
                              id, folder_path_text(root_)));
    return id;
  }

  std::optional<desktop::BusyGuard> busy_;
};

struct ReconcileCase {
  const char* name;
  std::function<std::string(ReconcileTest&)> prepare;
  ActionOutcome expected;
  OperationState state_after;
  std::optional<std::string> stored_text;
};

TEST_F(ReconcileTest, DecisionTable) {
  constexpr const char* kRetryable = "The photo was untouched. The change is approved again and can be retried.";
  // The reply puts this sentence before the reason while the journal stores the reason alone, so
  // the cases use the same text with and without it.
  const std::string unclear = "Still unclear, so both files were left exactly as found. ";
  const std::string trash_gone = "the file is gone but no Trash receipt was recorded; it was not assumed deleted";
  const std::string mismatch = "the source and destination do not match what was reviewed; neither was touched";
  const std::string released = "recovered: nothing had changed, so it is safe to retry";
  const auto trash = [](ReconcileTest& t) { return t.interrupted(IntentActionKind::Trash, std::nullopt); };
  const auto organise = [](ReconcileTest& t) { return t.interrupted(IntentActionKind::Organise, "Keep"); };
  const ReconcileCase cases[] = {
      {"trash, photo untouched", trash, {"retryable", kRetryable}, OperationState::Approved, released},
      {"trash, photo gone",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         fs::remove(t.root_ / "a.jpg");
         return id;
       },
       {"needs_attention", unclear + trash_gone}, OperationState::NeedsAttention, trash_gone},
      {"trash, photo edited",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         test_support::write_file_bytes(t.root_ / "a.jpg", "edited");
         return id;
       },
       {"needs_attention", unclear + trash_gone}, OperationState::NeedsAttention, trash_gone},
      {"move, still at the source", organise, {"retryable", kRetryable}, OperationState::Approved, released},
      {"move, in both places",
       [&](ReconcileTest& t) {
         const auto id = organise(t);
         // The source still matches, but so does the destination: this fits neither a retry nor a
         // completed move, so the entry is parked.
         fs::copy_file(t.root_ / "a.jpg", t.root_ / "Keep" / "a.jpg");
         return id;
       },
       {"needs_attention", unclear + mismatch}, OperationState::NeedsAttention, mismatch},
      {"move, in neither place",
       [&](ReconcileTest& t) {
         const auto id = organise(t);
         fs::remove(t.root_ / "a.jpg");
         return id;
       },
       {"needs_attention", unclear + mismatch}, OperationState::NeedsAttention, mismatch},
      {"organise without destination, photo edited",
       [](ReconcileTest& t) {
         // No destination means no target, so decide() settles this by the source alone, without a
         // Trash search.
         const auto id = t.interrupted(IntentActionKind::Organise, std::nullopt);
         test_support::write_file_bytes(t.root_ / "a.jpg", "edited");
         return id;
       },
       {"needs_attention", unclear + "the file no longer matches what was reviewed"}, OperationState::NeedsAttention,
       "the file no longer matches what was reviewed"},
      {"intent of another folder",
       [](ReconcileTest& t) {
         // The intent is written for a different folder from the one reconciled, so parse_intent
         // refuses it and the entry is parked although the photo is unchanged.
         auto other = desktop::open_authorized_folder(t.temp_.path());
         return t.interrupted(IntentActionKind::Trash, std::nullopt, *other);
       },
       {"needs_attention", unclear + "stored intent cannot be verified: filesystem safety check failed: "
                                     "OutsideAuthorizedFolder"},
       OperationState::NeedsAttention,
       "stored intent cannot be verified: filesystem safety check failed: OutsideAuthorizedFolder"},
      {"busy",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         // Keeps the guard in the fixture so that it outlives prepare and is still held when the
         // reconciliation runs, which must then leave the entry in flight.
         t.busy_ = desktop::try_begin_operation(t.folder().path, id);
         return id;
       },
       {"busy", "This change is running right now."}, OperationState::InFlight, std::nullopt},
  };
  for (const ReconcileCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string id = c.prepare(*this);
    const auto files = photo_files();
    const auto result = reconcile_history_entry(*workspace_, id);
    // Released before the first ASSERT, which can leave the test early, and before the next case
    // starts.
    busy_.reset();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(photo_files(), files);
    const auto entry = journal_entry(id);
    EXPECT_EQ(entry->state, c.state_after);
    if (c.stored_text) {
      EXPECT_EQ(entry->outcome, c.stored_text);
    }
    // A settled entry is not reconciled again.
    if (c.state_after != OperationState::InFlight) {
      EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "not_in_flight");
    }
  }
}

TEST_F(ReconcileTest, CompletedMoveIsRecordedAsApplied) {
  const std::string id = interrupted(IntentActionKind::Organise, "Keep");
  // The same bytes now lie under Keep and the source is missing, the pair of findings that
  // decide() completes.
  fs::rename(root_ / "a.jpg", root_ / "Keep" / "a.jpg");
  EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
            (ActionOutcome{"applied", "The change had completed. It is now recorded as applied and can be undone."}));
  const auto entry = journal_entry(id);
  ASSERT_EQ(entry->state, OperationState::Applied);
  const auto outcome = desktop::parse_outcome(*entry->outcome);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->recovered);
  EXPECT_EQ(outcome->after_path, fs::path("Keep/a.jpg"));
  EXPECT_TRUE(history_row(id)->completed_at.has_value());
}

TEST_F(ReconcileTest, CommandFailuresAndClosedFolder) {
  EXPECT_EQ(reconcile_history_entry(*workspace_, "nothing").error(), "Unknown operation.");
  const std::string id = interrupted(IntentActionKind::Trash, std::nullopt);
  workspace_->journal.poison_for_test();
  EXPECT_EQ(reconcile_history_entry(*workspace_, id).error(),
            "The desktop workspace is unavailable. Restart the desktop app.");
  {
    auto browser = workspace_->browser.lock();
    desktop::remove_open_folder(**browser, folder_id_);
  }
  // The journal is still poisoned here, so this reply also shows that a closed folder is reported
  // ahead of the journal error.
  EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
            (ActionOutcome{"folder_closed", "Choose this photo folder again before reconciling. Nothing was changed."}));
}

// Hashing a large file keeps nobody from the journal: the phone's batch_status, which reads it,
// answers while the reconciliation is still looking at the disk (it still holds the change).
TEST_F(ReconcileTest, BatchStatusAnswersWhileALargeFileIsHashed) {
  const std::string id = interrupted(IntentActionKind::Organise, "Keep");
  // The source is now a large file (sparse: nothing is written), so the look at it takes a while.
  fs::resize_file(root_ / "a.jpg", std::uintmax_t{1} << 30);
  const auto claim_token = [&] {
    // The lock lasts for one query, so the polling below leaves gaps in which the reconciliation
    // can take the journal.
    auto journal = workspace_->journal.lock();
    auto statement = (**journal).prepare("SELECT claim_token FROM operations_v1 WHERE id=?1");
    EXPECT_TRUE(statement.has_value());
    EXPECT_TRUE(first_row(*statement, id).value_or(false));
    return statement->column_text(0);
  };
  // Read before the thread starts; read later it might already be the new token, and the wait
  // below would not end.
  const std::string interrupted_token = claim_token();

  pairing::ApplyBatch batch;
  batch.id = "b";
  batch.source = {pairing::SourceKind::Computer, folder_id_};
  // Drops the folder id and the colon from the journal id: with folder id 'f1', 'f1:op-7' gives
  // substr(3), which is 'op-7'.
  batch.operations.push_back({id.substr(folder_id_.size() + 1), decision_for("a.jpg", pairing::DecisionAction::Keep)});

  // launch::async is needed: a deferred task would not start until get(), and the loop below would
  // wait for ever.
  auto reconciling = std::async(std::launch::async, [&] { return reconcile_history_entry(*workspace_, id); });
  // The reconciliation has taken the entry over once its claim token changed.
  while (claim_token() == interrupted_token) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto asked = std::chrono::steady_clock::now();
  const pairing::SessionReply status = phone_batch_status(*workspace_, folder_id_, batch);
  const auto answered_after = std::chrono::steady_clock::now() - asked;
  // Sampled straight after the reply: failing to get the guard shows that the reconciliation still
  // holds it. Had it ended, the guard taken here is a temporary and is dropped at once.
  const bool still_reconciling = !desktop::try_begin_operation(folder().path, id).has_value();

  EXPECT_FALSE(std::holds_alternative<pairing::session_reply::Unavailable>(status));
  EXPECT_TRUE(still_reconciling) << "batch_status waited for the reconciliation to end";
  EXPECT_LT(answered_after, std::chrono::seconds(2));
  const auto result = reconciling.get();
  ASSERT_TRUE(result.has_value());
  // Growing the file from 7 bytes to 1 GiB changed its contents, so the source no longer matches,
  // and with nothing under Keep the move is neither retried nor completed.
  EXPECT_EQ(result->status, "needs_attention");
}

}  // namespace
}  // namespace brisvale::app
