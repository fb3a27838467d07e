// The steps offered for a folder that is not available, and for decisions kept aside, over a
// memory card at a fixed place (a tmpfs bound there). A step that cannot open the folder leaves it
// as it was: open or remembered, with its review; the drop of kept decisions drops only those.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/test_support/drive_folder_fixture.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using test_support::TmpfsCard;

using FolderStepsTest = test_support::TwoCardsFixture;

enum class Step { StartNewReview, CheckAgain };
enum class Held { Open, Remembered };

struct StepRow {
  Step step;
  Held held;
};

void PrintTo(const StepRow& row, std::ostream* out) {
  *out << (row.step == Step::StartNewReview ? "StartNewReview" : "CheckAgain") << "_"
       << (row.held == Held::Open ? "Open" : "Remembered");
}

class MountPointGoneTest : public FolderStepsTest, public ::testing::WithParamInterface<StepRow> {};

// The card is taken out and its mount point removed, as an automounter does. Either step, on the
// folder still open or only remembered after a restart, is refused as the drive being away, and the
// folder stays as it was with its review; once the card is back, "Check again" opens it whole.
TEST_P(MountPointGoneTest, AStepThatCannotOpenTheFolderLeavesItAsItWas) {
  const StepRow row = GetParam();
  ASSERT_TRUE(TmpfsCard::take_out_of(root_));
  if (row.held == Held::Remembered) start_again();
  const bool was_open = is_open();
  EXPECT_EQ(was_open, row.held == Held::Open);
  fs::remove(root_);

  const auto answer = row.step == Step::StartNewReview ? start_new_review(*workspace_, folder_id_)
                                                       : check_folder_again(*workspace_, folder_id_);
  expect_refused(answer, FolderPresence::DriveAway);
  EXPECT_EQ(is_open(), was_open);
  expect_waiting_with_review(FolderPresence::DriveAway);
  EXPECT_EQ(stored_decisions(), decided_images());
  EXPECT_TRUE(aside_decisions().empty());
  EXPECT_TRUE(recorded_place());

  fs::create_directories(root_);
  ASSERT_TRUE(card_a_->insert_at(root_));
  const auto back = check_folder_again(*workspace_, folder_id_);
  ASSERT_TRUE(back.has_value()) << display_folder_error(back.error());
  EXPECT_FALSE(waiting_entry());
  expect_all_decisions_kept();
  expect_decisions_apply();
}

INSTANTIATE_TEST_SUITE_P(Steps, MountPointGoneTest,
                         ::testing::Values(StepRow{Step::StartNewReview, Held::Open},
                                           StepRow{Step::StartNewReview, Held::Remembered},
                                           StepRow{Step::CheckAgain, Held::Open},
                                           StepRow{Step::CheckAgain, Held::Remembered}),
                         [](const ::testing::TestParamInfo<StepRow>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// Card B at the place: "Check again" opens it with card A's decisions kept aside. Dropping them
// removes only those: a decision made on card B stays, and card A back has no decisions.
TEST_F(FolderStepsTest, DroppingKeptDecisionsDropsOnlyThose) {
  test_support::write_file_bytes(card_b_->files() / "c.jpg", "card B c.jpg");
  card_in(*card_b_, root_);
  ASSERT_TRUE(check_folder_again(*workspace_, folder_id_).has_value());
  EXPECT_EQ(aside_decisions(), decided_images());
  EXPECT_EQ(kept_aside_count(*workspace_, folder_id_), 2u);
  const auto card_b_decision = decision_for("c.jpg", DecisionAction::Delete);
  ASSERT_TRUE(std::holds_alternative<pairing::session_reply::Message>(
      phone_set_decision(*workspace_, folder_id_, {review_session_id(folder_id_), card_b_decision})));

  ASSERT_TRUE(drop_kept_decisions(*workspace_, folder_id_).has_value());
  EXPECT_TRUE(aside_decisions().empty());
  EXPECT_EQ(kept_aside_count(*workspace_, folder_id_), 0u);
  EXPECT_EQ(stored_decisions(), std::vector<std::string>{card_b_decision.image.id});
  EXPECT_EQ(held_decisions(), std::vector<std::string>{card_b_decision.image.id});

  card_in(*card_a_, root_);
  ASSERT_TRUE(check_folder_again(*workspace_, folder_id_).has_value());
  EXPECT_TRUE(held_decisions().empty());
  EXPECT_EQ(aside_decisions(), std::vector<std::string>{card_b_decision.image.id});
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "card A a.jpg");
}

}  // namespace
}  // namespace brisvale::app
