/*
 * Runs approvals against real files and a real History database, checking each result in the
 * outcomes, on the disk and in the stored rows. A test usually reviews decisions, builds a batch
 * from them, and sends it through the fixture's `apply`; where the refusal itself matters, it
 * calls `record_approval` directly. Sending a batch a second time exercises replay, while changed
 * ids or decisions exercise conflict and refusal. SQLite triggers hold an approval unfinished, and
 * poisoned locks and competing threads cover the remaining paths.
 */
#include "app/apply/approval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "app/test_support/apply_fixture.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using test_support::as_applied;
using test_support::as_failed;

// Gives every test three undecided photos whose contents differ, so a photo can be recognised by
// its bytes after it has moved, and an empty subfolder to keep photos in.
class ApprovalTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    fs::create_directory(root_ / "Keep");
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"c.jpg", "photo c"}});
  }

  // Reads the single integer that the query gives. The connection stays locked through `db` until
  // the value has been read.
  int64_t count(StoreConnection& connection, const std::string& sql) {
    auto db = connection.lock();
    return *(**db).query_int(sql);
  }
};

TEST_F(ApprovalTest, AppliesOnceAndAReplayRunsNothingTwice) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete),
                                     decision_for("b.jpg", DecisionAction::Keep, "Keep")});
  // Taken after the review and before the apply, so that the later comparison measures only what
  // the apply adds.
  const uint64_t revision = session().revision;
  const auto first = apply(batch);
  ASSERT_EQ(first.size(), 2u);
  for (const auto& outcome : first) {
    // The streamed message is evaluated only when the assertion fails, which is when the outcome
    // does hold a failure to read.
    ASSERT_NE(as_applied(outcome), nullptr) << as_failed(outcome)->message;
    EXPECT_FALSE(as_applied(outcome)->already_applied);
  }
  EXPECT_EQ(as_applied(first[0])->filename, "a.jpg");
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
  EXPECT_EQ(test_support::read_file_bytes(root_ / "Keep" / "b.jpg"), "photo b");
  EXPECT_EQ(journal_entry(journal_id(batch.operations[0]))->state, desktop::OperationState::Applied);
  // The undo token handed to the caller is the digest the journal stores for the change.
  EXPECT_EQ(as_applied(first[0])->undo_token, journal_entry(journal_id(batch.operations[0]))->digest);
  EXPECT_TRUE(history_row(journal_id(batch.operations[1]))->completed_at.has_value());
  // The applied photos left the session, which grew by exactly one revision.
  EXPECT_EQ(session().revision, revision + 1);
  EXPECT_TRUE(session().decisions.empty());
  // Two layers are checked: the outer one says the read worked, the inner one that a row for this
  // batch exists.
  auto stored = read_approval(workspace_->history, folder_id_, batch.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->finished_at.has_value());

  // Snapshot after the first apply; the replay must leave the paths and contents exactly like
  // this.
  const auto files = photo_files();
  const auto replay = apply(batch);
  ASSERT_EQ(replay.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(as_applied(replay[i]), nullptr);
    EXPECT_TRUE(as_applied(replay[i])->already_applied);
    // An equal completion time and undo token show that the answer comes from the first run's
    // record, not from a second change.
    EXPECT_EQ(as_applied(replay[i])->completed_at, as_applied(first[i])->completed_at);
    EXPECT_EQ(as_applied(replay[i])->undo_token, as_applied(first[i])->undo_token);
  }
  EXPECT_EQ(photo_files(), files);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approvals_v2"), 1);
}

// A replay of a finished batch answers what ran from the journal, and does not run again what
// was released: that needs a new review.
TEST_F(ApprovalTest, ReplayOfAFinishedBatchDoesNotRetryAReleasedChange) {
  // Occupies the destination name, so that the second operation fails while the first one still
  // applies.
  test_support::write_file_bytes(root_ / "Keep" / "b.jpg", "already there");
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete),
                                     decision_for("b.jpg", DecisionAction::Keep, "Keep")});
  const auto first = apply(batch);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_NE(as_applied(first[0]), nullptr);
  ASSERT_NE(as_failed(first[1]), nullptr);
  EXPECT_EQ(as_failed(first[1])->code, "collision");
  // The failed move is released back to Approved, a state that `change_still_to_run` counts as
  // still to run. Only the finished approval keeps the replay from trying it.
  EXPECT_EQ(journal_entry(journal_id(batch.operations[1]))->state, desktop::OperationState::Approved);

  fs::remove(root_ / "Keep" / "b.jpg");  // the way is free now, but the approval has finished
  const auto files = photo_files();
  const auto replay = apply(batch);
  ASSERT_EQ(replay.size(), 2u);
  ASSERT_NE(as_applied(replay[0]), nullptr);
  EXPECT_TRUE(as_applied(replay[0])->already_applied);
  ASSERT_NE(as_failed(replay[1]), nullptr);
  // The code is now "unavailable" instead of "collision": the move was not attempted again,
  // although the name is free.
  EXPECT_EQ(*as_failed(replay[1]),
            (FailedOutcome{batch.operations[1].id, "b.jpg",
                           "This approval already finished without applying this change. Review it again to try once "
                           "more. Nothing was changed.",
                           "unavailable", false}));
  EXPECT_EQ(photo_files(), files);
  EXPECT_EQ(journal_entry(journal_id(batch.operations[1]))->state, desktop::OperationState::Approved);
}

TEST_F(ApprovalTest, ReusedIdsWithOtherContentRunNothing) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  ASSERT_NE(as_applied(apply(batch)[0]), nullptr);

  // Each batch is made only when its turn comes, so a batch that reviews anew is sent while that
  // review is still the current one.
  const std::function<pairing::ApplyBatch()> conflicting_batches[] = {
      [&] {
        // Keeps both ids and changes only the confirmation time. The first apply has already
        // raised the session revision, yet the expected answer is a conflict and not
        // ReviewChanged, so the stored ids must be compared before the review is.
        auto changed_time = batch;
        changed_time.confirmed_at = "2024-05-01T10:00:01Z";
        return changed_time;
      },
      [&] {
        auto reused_operation = reviewed_batch({decision_for("b.jpg", DecisionAction::Delete)});
        reused_operation.operations[0].id = batch.operations[0].id;
        return reused_operation;
      },
      [&] {
        // The reused id stands second, behind a fresh operation for c.jpg. Both must fail, which
        // shows that the whole batch is checked before its first file is touched.
        auto second_reused = reviewed_batch({decision_for("c.jpg", DecisionAction::Delete),
                                             decision_for("b.jpg", DecisionAction::Delete)});
        second_reused.operations[1].id = batch.operations[0].id;
        return second_reused;
      },
  };
  for (const auto& make : conflicting_batches) {
    const auto conflicting = make();
    const auto files = photo_files();
    const auto outcomes = apply(conflicting);
    ASSERT_EQ(outcomes.size(), conflicting.operations.size());
    for (const auto& outcome : outcomes) {
      ASSERT_NE(as_failed(outcome), nullptr);
      // The operation id is copied from the outcome, so the comparison is about the other fields,
      // among them the general name "photo" in place of the file's own.
      EXPECT_EQ(*as_failed(outcome),
                (FailedOutcome{as_failed(outcome)->operation_id, "photo",
                               "This batch or operation ID was already used for a different approved change. "
                               "Nothing was changed.",
                               "idempotency_conflict", false}));
    }
    EXPECT_EQ(photo_files(), files);
  }
  // One batch row, one operation row and one History row, all from the first apply: the three
  // conflicts left none.
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approvals_v2"), 1);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approval_ops_v2"), 1);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM history_v1"), 1);
}

TEST_F(ApprovalTest, ChangedReviewIsRefusedUnlessReplayed) {
  auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  auto stale = batch;
  stale.expected_session_revision -= 1;
  EXPECT_EQ(record_approval(*workspace_, folder_id_, "phone", stale).error(), ApprovalError::ReviewChanged);
  auto other_decision = batch;
  // The revision is right here, and only the action differs from the pending decision.
  other_decision.operations[0].decision.action = DecisionAction::Skip;
  EXPECT_EQ(record_approval(*workspace_, folder_id_, "phone", other_decision).error(), ApprovalError::ReviewChanged);
  auto missing = reviewed_batch({decision_for("b.jpg", DecisionAction::Delete)});
  // No pending decision has this image id, so a current revision alone does not let the batch
  // through.
  missing.operations[0].decision.image.id = "0000";
  EXPECT_EQ(record_approval(*workspace_, folder_id_, "phone", missing).error(), ApprovalError::ReviewChanged);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approvals_v2"), 0);
  EXPECT_TRUE(fs::exists(root_ / "a.jpg"));

  // Recorded once (and released, since the name is taken), a replay skips the review check.
  fs::create_directory(root_ / "Full");
  test_support::write_file_bytes(root_ / "Full" / "c.jpg", "taken");
  // The trigger aborts every update of an approval row, so the finish cannot be written and the
  // approval stays open. Otherwise the replay below would answer "unavailable" as a finished one.
  exec_on(workspace_->history, "CREATE TEMP TRIGGER keep_open BEFORE UPDATE ON approvals_v2 "
                               "BEGIN SELECT RAISE(ABORT, 'kept open'); END");
  auto collision = reviewed_batch({decision_for("c.jpg", DecisionAction::Keep, "Full")});
  EXPECT_EQ(as_failed(apply(collision)[0])->code, "collision");
  review({});
  EXPECT_NE(session().revision, collision.expected_session_revision);
  // A second "collision" means the open operation really ran again, past a review that no longer
  // matches.
  EXPECT_EQ(as_failed(apply(collision)[0])->code, "collision");
}

TEST_F(ApprovalTest, ClosedFolderIsNotRecordedEvenForAReplay) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  ASSERT_NE(as_applied(apply(batch)[0]), nullptr);
  // The guard is a temporary that ends with this statement, so the next call can lock the sessions
  // itself.
  workspace_->sessions.lock().value()->erase(folder_id_);
  EXPECT_EQ(record_approval(*workspace_, folder_id_, "desktop", batch).error(), ApprovalError::NotRecorded);
  workspace_->sessions.poison_for_test();
  EXPECT_EQ(record_approval(*workspace_, folder_id_, "desktop", batch).error(), ApprovalError::SessionsUnavailable);
}

TEST_F(ApprovalTest, FailedFinishIsWrittenAtTheNextApproval) {
  // Blocks only the finish, which is an update; recording the approval inserts its rows and still
  // works.
  exec_on(workspace_->history, "CREATE TEMP TRIGGER no_finish BEFORE UPDATE ON approvals_v2 "
                               "BEGIN SELECT RAISE(ABORT, 'not now'); END");
  const auto first = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  ASSERT_NE(as_applied(apply(first)[0]), nullptr);
  auto stored = read_approval(workspace_->history, folder_id_, first.id);
  EXPECT_FALSE((*stored)->finished_at.has_value());
  // The batch no longer counts as being applied, even though its finish is still owed.
  EXPECT_TRUE(workspace_->applying_batches.lock().value()->empty());

  exec_on(workspace_->history, "DROP TRIGGER no_finish");
  const auto second = reviewed_batch({decision_for("b.jpg", DecisionAction::Delete)});
  ASSERT_NE(as_applied(apply(second)[0]), nullptr);
  // Applying the second batch also wrote the finish owed to the first.
  EXPECT_TRUE((*read_approval(workspace_->history, folder_id_, first.id))->finished_at.has_value());
  EXPECT_TRUE((*read_approval(workspace_->history, folder_id_, second.id))->finished_at.has_value());
}

TEST_F(ApprovalTest, LockWorkspaceWithinWaitsAtMostTwoSeconds) {
  {
    auto held = workspace_->workspace_lock.lock();
    bool late = true;
    // `late` starts as true, so only the waiter giving up can make it false.
    std::thread waiter([&] { late = lock_workspace_within(*workspace_).has_value(); });
    waiter.join();
    EXPECT_FALSE(late);
  }
  bool taken = false;
  {
    // Held in an optional so that it can be released while the waiter is still trying. The release
    // comes after 300 ms, well inside the 2 s limit.
    std::optional<WorkspaceLockGuard> held(workspace_->workspace_lock.lock().value());
    std::thread waiter([&] { taken = lock_workspace_within(*workspace_).has_value(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
    waiter.join();
  }
  EXPECT_TRUE(taken);
  workspace_->workspace_lock.poison_for_test();
  EXPECT_FALSE(lock_workspace_within(*workspace_).has_value());
  // Poisoned, rather than held, shows that the refused attempt let go of the lock.
  EXPECT_EQ(workspace_->workspace_lock.try_lock().error(), platform::LockRefusal::Poisoned);
}

// Two applies of the same decisions at once, each its own batch with its own ids, from the desktop
// twice, the desktop and the phone, or two phones: whichever comes second finds each photo changed
// already (or held by the first one's change), so each photo is changed once, on the disk and in
// the History, and the other apply answers a failure for it.
TEST_F(ApprovalTest, TwoAppliesOfTheSameDecisionsAtOnceChangeEachPhotoOnce) {
  const std::pair<std::string_view, std::string_view> origins[] = {
      {"desktop", "desktop"}, {"desktop", "phone"}, {"phone", "phone"}};
  for (const auto& [first_origin, second_origin] : origins) {
    SCOPED_TRACE(std::string(first_origin) + " and " + std::string(second_origin));
    // The previous round moved both photos away, so each pair of origins needs a fresh start.
    reset();
    const std::vector<pairing::PendingDecision> decisions = {decision_for("a.jpg", DecisionAction::Delete),
                                                             decision_for("b.jpg", DecisionAction::Keep, "Keep")};
    const auto first = reviewed_batch(decisions);
    std::vector<pairing::PlannedOperation> again;
    // Fresh operation ids keep the second batch from being a replay or an id conflict. It reuses
    // the decisions without another review, which would outdate the first batch.
    for (const auto& decision : decisions) again.push_back({"op-" + platform::uuid_v4(), decision});
    const auto second = batch_of(std::move(again));

    // Each thread writes only its own slot, read after both joins. A slot stays empty when the
    // whole batch was refused, and then counts as no applied change.
    std::optional<std::vector<ApplyOutcome>> outcomes[2];
    {
      std::thread one([&] {
        if (auto done = record_approval(*workspace_, folder_id_, first_origin, first)) outcomes[0] = *done;
      });
      std::thread two([&] {
        if (auto done = record_approval(*workspace_, folder_id_, second_origin, second)) outcomes[1] = *done;
      });
      one.join();
      two.join();
    }
    size_t applied = 0;
    for (const auto& answers : outcomes) {
      for (const ApplyOutcome& outcome : answers.value_or(std::vector<ApplyOutcome>{})) {
        if (as_applied(outcome)) ++applied;
      }
    }
    // Two photos give two applied outcomes in total, however the batches share them.
    EXPECT_EQ(applied, 2u);
    const auto files = photo_files();
    // The three are c.jpg, Keep/b.jpg and the deleted photo in its Trash, which is found by
    // content because its name there is not assumed.
    EXPECT_EQ(files.size(), 3u);  // c.jpg was not decided on
    EXPECT_EQ(files.count("c.jpg"), 1u);
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const auto& f) { return f.second == "photo a"; }), 1);
    EXPECT_EQ(files.count("Keep/b.jpg"), 1u);
    EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
    const auto history = list_operation_history(*workspace_);
    ASSERT_TRUE(history.has_value()) << history.error();
    std::map<std::string, int> changes;
    for (const OperationEntry& entry : *history) {
      // Only applied entries count, since the losing batch may have left entries in other states.
      if (entry.state == "applied") ++changes[entry.filename];
    }
    EXPECT_EQ(changes, (std::map<std::string, int>{{"a.jpg", 1}, {"b.jpg", 1}}));
    EXPECT_TRUE(session().decisions.empty());
  }
}

}  // namespace
}  // namespace brisvale::app
