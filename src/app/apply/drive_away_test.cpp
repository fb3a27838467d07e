// A photo folder on a drive of its own (an ext4 image on a loop device) that goes away while the
// folder is open, comes back at the same place, or turns read-only: through the commands the
// window and the phone use.
#include <gtest/gtest.h>

#include <optional>

#include "app/apply/operation_history.h"
#include "app/apply/recovery/undo.h"
#include "app/apply/run/unsettled_photos.h"
#include "app/folders/folder_commands.h"
#include "app/review/reconcile_command.h"
#include "app/host/session_requests.h"
#include "app/test_support/apply_fixture.h"
#include "app/test_support/phone_results.h"
#include "app/workspace/folder_presence.h"
#include "platform/test_support/loop_drive.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using test_support::as_applied;
using test_support::as_failed;
using test_support::phone_results;
using test_support::PhoneResult;


class DriveAwayTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    drive_.emplace(temp_.path());
    if (drive_->unavailable()) return;
    root_ = drive_->mount_point() / "Photos";
    fs::create_directories(root_ / "Keep");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) test_support::write_file_bytes(root_ / name, name);
    auto granted = grant_folder(*workspace_, root_);
    ASSERT_TRUE(granted.has_value()) << display_folder_error(granted.error());
    folder_id_ = granted->id;
  }

  // The workspace lets the drive go first, so that the drive's own cleanup finds nothing holding it.
  void TearDown() override {
    workspace_.reset();
    drive_.reset();
  }

  // Every file on the drive, its Trash included.
  std::map<std::string, std::string> drive_files() { return files_below(drive_->mount_point()); }

  // A move of a.jpg into Keep and a delete of b.jpg, reviewed.
  pairing::ApplyBatch move_and_delete() {
    return reviewed_batch({decision_for("a.jpg", DecisionAction::Keep, "Keep"), decision_for("b.jpg", DecisionAction::Delete)});
  }

  // A delete of c.jpg, applied while the drive is there.
  pairing::ApplyBatch applied_delete() {
    auto batch = reviewed_batch({decision_for("c.jpg", DecisionAction::Delete)});
    EXPECT_NE(as_applied(apply(batch).at(0)), nullptr);
    return batch;
  }

  ActionOutcome undo(const pairing::PlannedOperation& operation) {
    auto outcome = undo_history_entry(*workspace_, journal_id(operation), "desktop-undo-" + platform::uuid_v4());
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : ActionOutcome{};
  }

  bool can_undo(const pairing::PlannedOperation& operation) {
    auto history = list_operation_history(*workspace_);
    EXPECT_TRUE(history.has_value());
    for (const OperationEntry& entry : history.value_or(std::vector<OperationEntry>{})) {
      if (entry.id == journal_id(operation)) return entry.can_undo;
    }
    ADD_FAILURE() << "no history entry for " << operation.id;
    return false;
  }

  std::optional<platform::test_support::LoopDrive> drive_;
};

// The drive is detached after the decisions were made and mounted again at the same place; a
// rescan or a new choice of the folder reopens it, and the same decisions apply and undo with no
// restart.
TEST_F(DriveAwayTest, DriveMountedAgainWorksAfterRescanOrChoosingAgain) {
  BRISVALE_NEED_LOOP_DRIVE(*drive_);
  for (const bool choose_again : {false, true}) {
    SCOPED_TRACE(choose_again ? "choose again" : "rescan");
    const auto batch = move_and_delete();
    ASSERT_TRUE(drive_->detach());
    ASSERT_TRUE(drive_->attach());

    if (choose_again) {
      auto chosen = grant_folder(*workspace_, root_);
      ASSERT_TRUE(chosen.has_value()) << display_folder_error(chosen.error());
      EXPECT_EQ(chosen->id, folder_id_);
    } else {
      auto rescanned = rescan_open_folder(*workspace_, folder_id_);
      ASSERT_TRUE(rescanned.has_value()) << display_folder_error(rescanned.error());
    }
    EXPECT_EQ(session().decisions.size(), 2u);

    const auto outcomes = apply(batch);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const ApplyOutcome& outcome : outcomes) {
      EXPECT_NE(as_applied(outcome), nullptr) << (as_failed(outcome) ? as_failed(outcome)->message : "");
    }
    EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
    EXPECT_FALSE(fs::exists(root_ / "b.jpg"));

    for (const auto& operation : batch.operations) {
      EXPECT_EQ(undo(operation), (ActionOutcome{"undone", "Undone. The photo is back where it was."}));
    }
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "a.jpg");
    EXPECT_EQ(test_support::read_file_bytes(root_ / "b.jpg"), "b.jpg");
  }
}

// While the drive is away, every change and undo answers with the folder's sentence, and a rescan
// keeps the folder and its decisions as they are.
TEST_F(DriveAwayTest, WhileTheDriveIsAwayTheFolderIsUnavailable) {
  BRISVALE_NEED_LOOP_DRIVE(*drive_);
  const auto applied = applied_delete();
  const auto batch = move_and_delete();
  ASSERT_TRUE(drive_->detach());

  auto rescanned = rescan_open_folder(*workspace_, folder_id_);
  EXPECT_FALSE(rescanned.has_value());
  if (!rescanned) {
    EXPECT_EQ(display_folder_error(rescanned.error()), kDriveAwayText);
  }
  EXPECT_EQ(session().decisions.size(), 2u);

  for (const ApplyOutcome& outcome : apply(batch)) {
    const FailedOutcome* failed = as_failed(outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, kDriveAwayText);
    EXPECT_EQ(failed->code, "unavailable");
    EXPECT_FALSE(failed->retryable);
  }
  EXPECT_EQ(undo(applied.operations[0]),
            (ActionOutcome{"folder_closed", "Choose this photo folder again before undoing. Nothing was changed."}));

  ASSERT_TRUE(drive_->attach());
  ASSERT_TRUE(rescan_open_folder(*workspace_, folder_id_).has_value());
  EXPECT_EQ(undo(applied.operations[0]).status, "undone");
  EXPECT_EQ(test_support::read_file_bytes(root_ / "c.jpg"), "c.jpg");
}

// The drive goes away in the middle of a batch, right after the first photo moved: that change
// cannot be verified and waits for a look; the next is refused with the folder's sentence and,
// once the drive is back and the folder rescanned, applies.
TEST_F(DriveAwayTest, DriveGoneInTheMiddleOfABatch) {
  BRISVALE_NEED_LOOP_DRIVE(*drive_);
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Keep, "Keep"),
                                     decision_for("b.jpg", DecisionAction::Keep, "Keep")});
  ApplyContext context = bind_approval(batch);
  context.after_move = [this](const fs::path&) { (void)drive_->detach(); };
  const auto outcomes = run_engine(batch, context);
  ASSERT_EQ(outcomes.size(), 2u);
  const FailedOutcome* moved = as_failed(outcomes[0]);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->message, "The result needs attention on the desktop before it can be retried.");
  EXPECT_EQ(journal_entry(journal_id(batch.operations[0]))->state, desktop::OperationState::NeedsAttention);
  // The History says what is known of the moved photo: its drive went away.
  EXPECT_EQ(detail_of(journal_id(batch.operations[0])), "needs attention: " + std::string(kDriveAwayText));
  const FailedOutcome* next = as_failed(outcomes[1]);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->message, kDriveAwayText);
  EXPECT_FALSE(next->retryable);

  ASSERT_TRUE(drive_->attach());
  ASSERT_TRUE(rescan_open_folder(*workspace_, folder_id_).has_value());
  EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
  EXPECT_TRUE(fs::exists(root_ / "b.jpg"));
  const auto again = reviewed_batch({decision_for("b.jpg", DecisionAction::Keep, "Keep")});
  EXPECT_NE(as_applied(apply(again).at(0)), nullptr);
  EXPECT_TRUE(fs::exists(root_ / "Keep" / "b.jpg"));

  // The parked change holds its photo: its decision applied again before Reconcile changes nothing,
  // and Reconcile then completes the change from what it made, and the decision leaves the review.
  const pairing::PendingDecision& parked = batch.operations[0].decision;
  const auto held = apply(reviewed_batch({parked}));
  ASSERT_EQ(held.size(), 1u);
  ASSERT_NE(as_failed(held[0]), nullptr);
  EXPECT_EQ(as_failed(held[0])->message, kHeldPhotoSentence);
  EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
  const auto settled = reconcile_history_entry(*workspace_, journal_id(batch.operations[0]));
  ASSERT_TRUE(settled.has_value()) << settled.error();
  EXPECT_EQ(journal_entry(journal_id(batch.operations[0]))->state, desktop::OperationState::Applied);
  EXPECT_FALSE(session().decisions.contains(parked.image.id));
}

// The phone's batch while the drive is away: the run finishes its approval, so the same batch sent
// again can never apply; each change answers the folder's sentence as not retryable, and the
// decisions stay pending. Sent again once the drive is back, the batch says what is now true; a
// new batch of the same decisions applies.
TEST_F(DriveAwayTest, PhoneBatchWhileTheDriveIsAwayIsNotRetryableAndItsDecisionsStay) {
  BRISVALE_NEED_LOOP_DRIVE(*drive_);
  const auto batch = move_and_delete();
  ASSERT_TRUE(drive_->detach());
  const auto away = phone_results(phone_apply_batch(*workspace_, folder_id_, batch));
  ASSERT_EQ(away.size(), 2u);
  for (const PhoneResult& result : away) {
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.code, "unavailable");
    EXPECT_FALSE(result.retryable);
    EXPECT_EQ(result.message, kDriveAwayText);
  }
  EXPECT_EQ(session().decisions.size(), 2u);

  ASSERT_TRUE(drive_->attach());
  ASSERT_TRUE(rescan_open_folder(*workspace_, folder_id_).has_value());
  const auto replayed = phone_results(phone_apply_batch(*workspace_, folder_id_, batch));
  ASSERT_EQ(replayed.size(), 2u);
  for (const PhoneResult& result : replayed) {
    EXPECT_EQ(result.status, "failed");
    EXPECT_FALSE(result.retryable);
    EXPECT_EQ(result.message, "This approval already finished without applying this change. Review it again to "
                              "try once more. Nothing was changed.");
  }
  EXPECT_EQ(session().decisions.size(), 2u);

  const auto again = move_and_delete();
  for (const PhoneResult& result : phone_results(phone_apply_batch(*workspace_, folder_id_, again))) {
    EXPECT_EQ(result.status, "applied") << result.message;
  }
  EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
  EXPECT_TRUE(session().decisions.empty());
}

// On a drive that turned read-only, a move and a delete are refused for that reason, an undo of a
// delete changes nothing and stays offered, and it works once the drive is writable again.
TEST_F(DriveAwayTest, ReadOnlyDriveNamesItsCauseAndNothingMoves) {
  BRISVALE_NEED_LOOP_DRIVE(*drive_);
  const auto deleted = applied_delete();
  const auto batch = move_and_delete();
  ASSERT_TRUE(drive_->make_read_only());
  const auto files = drive_files();

  for (const ApplyOutcome& outcome : apply(batch)) {
    const FailedOutcome* failed = as_failed(outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "The photo's drive is read-only. Nothing was changed.") << failed->filename;
  }
  EXPECT_EQ(undo(deleted.operations[0]),
            (ActionOutcome{"unavailable", "Undo is not available, and nothing was changed: the folder's drive is read-only."}));
  EXPECT_EQ(drive_files(), files);
  EXPECT_TRUE(can_undo(deleted.operations[0]));

  ASSERT_TRUE(drive_->make_writable());
  EXPECT_EQ(undo(deleted.operations[0]).status, "undone");
  EXPECT_EQ(test_support::read_file_bytes(root_ / "c.jpg"), "c.jpg");
}

}  // namespace
}  // namespace brisvale::app
