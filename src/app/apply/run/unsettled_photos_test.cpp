#include "app/apply/run/unsettled_photos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/apply/run/unwritten_release.h"
#include "app/review/reconcile_command.h"
#include "app/review/session_commands.h"
#include "app/test_support/apply_fixture.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using test_support::as_applied;
using test_support::as_failed;

// What became of the earlier change of a.jpg before the photo's decision is applied again.
enum class Earlier : uint8_t {
  InFlight,        // the program stopped after the claim, before the first change on the drive
  NeedsAttention,  // parked
  Released,        // Reconcile found the photo untouched and approved the change again
  KeptRelease,     // released, but the journal could not write it: the History reads it released
  Applied,         // Reconcile completed it
  AnotherCard,     // in flight, but the a.jpg there now is another card's photo of that name
};

// Who applies the photo's decision again.
enum class Route : uint8_t { Desktop, PhoneNewIds, PhoneSameIds };

struct HoldRow {
  const char* name;
  DecisionAction action;
  Earlier earlier;
  Route route;
  bool held;
};

class UnsettledPhotosTest : public test_support::ApplyFixture, public ::testing::WithParamInterface<HoldRow> {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    fs::create_directory(root_ / "Sorted");
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}});
  }

  pairing::PendingDecision decision_of_a() {
    return GetParam().action == DecisionAction::Delete ? decision_for("a.jpg", DecisionAction::Delete)
                                                       : decision_for("a.jpg", DecisionAction::Keep, "Sorted");
  }

  // A phone batch of a.jpg's decision and b.jpg's delete whose first run stopped after it claimed
  // a.jpg's change: the claim could not be written for b.jpg, and the approval is not finished.
  pairing::ApplyBatch stopped_phone_batch() {
    const auto batch = reviewed_batch({decision_of_a(), decision_for("b.jpg", DecisionAction::Delete)});
    first_context_ = bind_approval(batch);
    exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_claim BEFORE UPDATE ON operations_v1 "
                                 "WHEN NEW.state='in_flight' BEGIN SELECT RAISE(ABORT, 'full'); END");
    (void)run_engine(batch, first_context_);
    exec_on(workspace_->journal, "DROP TRIGGER no_claim");
    return batch;
  }

  ApplyContext first_context_;

  desktop::OperationClaim claim_of(const std::string& id) {
    auto journal = workspace_->journal.lock();
    auto claimed = desktop::claim_operation(**journal, id);
    EXPECT_TRUE(claimed && std::holds_alternative<desktop::OperationClaim>(*claimed));
    return std::get<desktop::OperationClaim>(*claimed);
  }

  void leave(Earlier earlier, const desktop::OperationClaim& claim) {
    if (earlier == Earlier::KeptRelease) {
      // Only this release fails to be written, now and when the next approval writes it again.
      exec_on(workspace_->journal,
              "CREATE TEMP TRIGGER no_release BEFORE UPDATE ON operations_v1 WHEN OLD.state='in_flight' AND "
              "NEW.state='approved' BEGIN SELECT RAISE(ABORT, 'full'); END");
      keep_unwritten_release(*workspace_, claim, "Nothing was changed.");
      return;
    }
    auto journal = workspace_->journal.lock();
    switch (earlier) {
      case Earlier::NeedsAttention:
        ASSERT_TRUE(desktop::park_operation(**journal, claim, "unclear").has_value());
        return;
      case Earlier::Released:
        ASSERT_TRUE(desktop::release_operation(**journal, claim, "recovered: nothing had changed").has_value());
        return;
      case Earlier::Applied:
        ASSERT_TRUE(desktop::complete_operation(**journal, claim, "recovered").has_value());
        return;
      case Earlier::InFlight:
      case Earlier::AnotherCard:
      case Earlier::KeptRelease:
        return;
    }
  }

  bool overview_marks_waiting(const std::string& image_id) {
    const auto text = build_session_overview(*workspace_, folder_id_);
    EXPECT_TRUE(text.has_value());
    const std::string item = R"({"imageId":")" + image_id + R"(")";
    const size_t at = text ? text->find(item) : std::string::npos;
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return false;
    const size_t end = text->find('}', at);
    return text->substr(at, end - at).find(R"("waiting":true)") != std::string::npos;
  }

  std::string history_count(const std::string& journal_id) {
    auto history = workspace_->history.lock();
    auto statement = (*history)->prepare("SELECT count(*) FROM history_v1 WHERE journal_id=?1");
    EXPECT_TRUE(statement && statement->bind_all(journal_id) && statement->step().value_or(false));
    return statement ? statement->column_text(0) : "";
  }
};

TEST_P(UnsettledPhotosTest, APhotoHasOneChangeAtATime) {
  const HoldRow& row = GetParam();
  const pairing::ApplyBatch first = stopped_phone_batch();
  const std::string first_a = journal_id(first.operations[0]);
  leave(row.earlier, claim_of(first_a));
  if (row.earlier == Earlier::AnotherCard) open_photos({{"a.jpg", "another card's photo a"}});

  pairing::ApplyBatch batch = first;
  if (row.route != Route::PhoneSameIds) {
    batch = reviewed_batch({decision_of_a(), decision_for("b.jpg", DecisionAction::Delete)});
  }
  const std::string image_a = image_id_of("a.jpg");
  EXPECT_EQ(overview_marks_waiting(image_a), row.held);
  EXPECT_FALSE(overview_marks_waiting(image_id_of("b.jpg")));

  const std::string bytes_before = test_support::read_file_bytes(root_ / "a.jpg");
  // The phone sends the very batch again: its approval is recorded and not finished.
  const auto outcomes = row.route == Route::PhoneSameIds ? run_engine(batch, first_context_)
                                                         : apply(batch, row.route == Route::Desktop ? "desktop" : "phone");
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_NE(as_applied(outcomes[1]), nullptr) << "another photo of the batch still applies";
  EXPECT_FALSE(fs::exists(root_ / "b.jpg"));

  const FailedOutcome* refused = as_failed(outcomes[0]);
  if (!row.held) {
    EXPECT_TRUE(refused == nullptr || refused->message != kHeldPhotoSentence);
    if (row.route != Route::PhoneSameIds) {
      EXPECT_NE(as_applied(outcomes[0]), nullptr);
    }
    return;
  }
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(*refused, (FailedOutcome{batch.operations[0].id, "a.jpg", std::string(kHeldPhotoSentence), "unavailable",
                                     false}));
  // Nothing was changed for it: no intent and no history row of a new id, the earlier entry as
  // it was, the photo in place, and its decision still pending.
  const std::string refused_id = journal_id(batch.operations[0]);
  if (refused_id != first_a) {
    EXPECT_EQ(journal_entry(refused_id), std::nullopt);
    EXPECT_EQ(history_count(refused_id), "0");
  }
  EXPECT_EQ(journal_entry(first_a)->state, row.earlier == Earlier::NeedsAttention
                                               ? desktop::OperationState::NeedsAttention
                                               : desktop::OperationState::InFlight);
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), bytes_before);
  EXPECT_FALSE(fs::exists(root_ / "Sorted" / "a.jpg"));
  EXPECT_TRUE(session().decisions.contains(image_a));
  EXPECT_TRUE(overview_marks_waiting(image_a));
}

constexpr DecisionAction kDelete = DecisionAction::Delete;
constexpr DecisionAction kMove = DecisionAction::Keep;

INSTANTIATE_TEST_SUITE_P(
    Rows, UnsettledPhotosTest,
    ::testing::Values(
        HoldRow{"DeleteInFlightDesktop", kDelete, Earlier::InFlight, Route::Desktop, true},
        HoldRow{"DeleteInFlightPhoneNew", kDelete, Earlier::InFlight, Route::PhoneNewIds, true},
        HoldRow{"DeleteInFlightPhoneSame", kDelete, Earlier::InFlight, Route::PhoneSameIds, true},
        HoldRow{"MoveInFlightDesktop", kMove, Earlier::InFlight, Route::Desktop, true},
        HoldRow{"MoveInFlightPhoneNew", kMove, Earlier::InFlight, Route::PhoneNewIds, true},
        HoldRow{"MoveInFlightPhoneSame", kMove, Earlier::InFlight, Route::PhoneSameIds, true},
        HoldRow{"DeleteParkedDesktop", kDelete, Earlier::NeedsAttention, Route::Desktop, true},
        HoldRow{"DeleteParkedPhoneNew", kDelete, Earlier::NeedsAttention, Route::PhoneNewIds, true},
        HoldRow{"DeleteParkedPhoneSame", kDelete, Earlier::NeedsAttention, Route::PhoneSameIds, true},
        HoldRow{"MoveParkedDesktop", kMove, Earlier::NeedsAttention, Route::Desktop, true},
        HoldRow{"MoveParkedPhoneNew", kMove, Earlier::NeedsAttention, Route::PhoneNewIds, true},
        HoldRow{"MoveParkedPhoneSame", kMove, Earlier::NeedsAttention, Route::PhoneSameIds, true},
        HoldRow{"DeleteReleasedDesktop", kDelete, Earlier::Released, Route::Desktop, false},
        HoldRow{"DeleteReleasedPhoneSame", kDelete, Earlier::Released, Route::PhoneSameIds, false},
        HoldRow{"MoveReleasedPhoneNew", kMove, Earlier::Released, Route::PhoneNewIds, false},
        HoldRow{"MoveReleasedPhoneSame", kMove, Earlier::Released, Route::PhoneSameIds, false},
        HoldRow{"DeleteKeptReleaseDesktop", kDelete, Earlier::KeptRelease, Route::Desktop, false},
        HoldRow{"MoveKeptReleasePhoneNew", kMove, Earlier::KeptRelease, Route::PhoneNewIds, false},
        HoldRow{"DeleteAppliedDesktop", kDelete, Earlier::Applied, Route::Desktop, false},
        HoldRow{"MoveAppliedPhoneNew", kMove, Earlier::Applied, Route::PhoneNewIds, false},
        HoldRow{"DeleteAnotherCardDesktop", kDelete, Earlier::AnotherCard, Route::Desktop, false},
        HoldRow{"MoveAnotherCardPhoneNew", kMove, Earlier::AnotherCard, Route::PhoneNewIds, false}),
    [](const ::testing::TestParamInfo<HoldRow>& info) { return std::string(info.param.name); });

class HeldAcrossStartsTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}});
  }
};

// The unsettled change is the journal's, not the memory's: after a new start, and with the folder
// removed and chosen again, its photo still waits. Once Reconcile settles the change (the photo
// was untouched, so it is released) the photo's decision applies, once.
TEST_F(HeldAcrossStartsTest, AfterANewStartAndAFolderChosenAgainThePhotoWaitsUntilReconcileSettlesIt) {
  const std::string earlier = interrupted(desktop::IntentActionKind::Trash, std::nullopt);
  restart();
  open_photos({});
  const auto decision = decision_for("a.jpg", DecisionAction::Delete);
  const auto held = apply(reviewed_batch({decision, decision_for("b.jpg", DecisionAction::Delete)}));
  ASSERT_EQ(held.size(), 2u);
  ASSERT_NE(as_failed(held[0]), nullptr);
  EXPECT_EQ(as_failed(held[0])->message, kHeldPhotoSentence);
  EXPECT_NE(as_applied(held[1]), nullptr);
  EXPECT_TRUE(fs::exists(root_ / "a.jpg"));
  EXPECT_TRUE(session().decisions.contains(decision.image.id));

  ASSERT_TRUE(reconcile_history_entry(*workspace_, earlier).has_value());
  EXPECT_EQ(journal_entry(earlier)->state, desktop::OperationState::Approved);
  const auto again = apply(reviewed_batch({decision}));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(as_applied(again[0]), nullptr);
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
  EXPECT_FALSE(session().decisions.contains(decision.image.id));
}

// A full disk kept the journal from recording a completed change: its photo moved and the change
// is in flight. Applying its decision again waits for Reconcile, which then completes it.
TEST_F(HeldAcrossStartsTest, AChangeLeftInFlightByAFullDiskHoldsItsPhotoUntilReconcileCompletesIt) {
  fs::create_directory(root_ / "Sorted");
  open_photos({});
  const auto decision = decision_for("a.jpg", DecisionAction::Keep, "Sorted");
  exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_applied BEFORE UPDATE ON operations_v1 "
                               "WHEN NEW.state = 'applied' BEGIN SELECT RAISE(ABORT, 'full'); END");
  const auto first = reviewed_batch({decision});
  (void)apply(first);
  exec_on(workspace_->journal, "DROP TRIGGER no_applied");
  ASSERT_EQ(journal_entry(journal_id(first.operations[0]))->state, desktop::OperationState::InFlight);
  ASSERT_TRUE(fs::exists(root_ / "Sorted" / "a.jpg"));

  const auto again = apply(reviewed_batch({decision}));
  ASSERT_EQ(again.size(), 1u);
  ASSERT_NE(as_failed(again[0]), nullptr);
  EXPECT_EQ(as_failed(again[0])->message, kHeldPhotoSentence);
  EXPECT_TRUE(fs::exists(root_ / "Sorted" / "a.jpg"));

  const auto settled = reconcile_history_entry(*workspace_, journal_id(first.operations[0]));
  ASSERT_TRUE(settled.has_value()) << settled.error();
  EXPECT_EQ(journal_entry(journal_id(first.operations[0]))->state, desktop::OperationState::Applied);
  EXPECT_FALSE(session().decisions.contains(decision.image.id)) << "the completed change's decision leaves the Review";
}

// A journal whose unsettled changes cannot be read shows no decision as ready: the overview fails
// with the journal's sentence, and the apply changes nothing, until the journal reads again.
TEST_F(HeldAcrossStartsTest, AJournalThatCannotBeReadShowsNothingAsReadyAndChangesNothing) {
  const auto decision = decision_for("a.jpg", DecisionAction::Delete);
  review({decision});
  exec_on(workspace_->journal, "ALTER TABLE operations_v1 RENAME TO operations_hidden");
  const auto overview = build_session_overview(*workspace_, folder_id_);
  ASSERT_FALSE(overview.has_value());
  EXPECT_EQ(display_session_command_error(overview.error()), "The desktop could not read its operation journal.");
  (void)apply(reviewed_batch({decision}));
  EXPECT_TRUE(fs::exists(root_ / "a.jpg"));
  exec_on(workspace_->journal, "ALTER TABLE operations_hidden RENAME TO operations_v1");

  EXPECT_TRUE(build_session_overview(*workspace_, folder_id_).has_value());
  const auto applied = apply(reviewed_batch({decision}));
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_NE(as_applied(applied[0]), nullptr);
}

}  // namespace
}  // namespace brisvale::app
