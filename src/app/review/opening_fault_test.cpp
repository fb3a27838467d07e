// The disk fills up at every write in turn while a folder opens with another card at its place
// (tmpfs cards, whose volume tells nothing): "Check again" on the open folder, and the start-up
// restore. The opening either fails and leaves card A's review as it was stored, shown nowhere on
// card B, or it keeps card A's decisions aside and forgets the place, all of it. Once space is
// given back the opening finishes, and card A back brings its review back whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "app/review/session_commands.h"
#include "app/test_support/drive_folder_fixture.h"
#include "platform/test_support/write_fault_vfs.h"
#include "platform/write_faults.h"

namespace brisvale::app {
namespace {

// More runs than the opening has writes means it never ends; the sweep stops there.
constexpr uint64_t kMostRuns = 200;

enum class Reach { CheckAgain, Restart };

void PrintTo(Reach reach, std::ostream* out) { *out << (reach == Reach::CheckAgain ? "CheckAgain" : "Restart"); }

class OpeningFaultTest : public test_support::WithWriteFaults<test_support::TwoCardsFixture>,
                         public ::testing::WithParamInterface<Reach> {
 public:
  // A restart opens the workspace before the disk fills up; only the restore runs against it.
  void before_the_fault() {
    if (GetParam() == Reach::CheckAgain) return;
    workspace_.reset();
    auto opened = open_workspace(temp_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << display_workspace_error(opened.error());
    workspace_ = *opened;
  }

  // The folder reached again with card B in: "Check again", or the restart's restore. Whether it
  // opened on card B.
  bool reach() {
    if (GetParam() == Reach::CheckAgain) return check_folder_again(*workspace_, folder_id_).has_value();
    restore_granted_folders(*workspace_);
    return find_folder_in_place(*workspace_, folder_id_).has_value();
  }

  void expect_card_a_review_stored() {
    EXPECT_EQ(stored_decisions(), decided_images());
    EXPECT_TRUE(aside_decisions().empty());
    EXPECT_TRUE(recorded_place());
  }

  void expect_card_a_review_aside() {
    EXPECT_TRUE(stored_decisions().empty());
    EXPECT_TRUE(held_decisions().empty());
    EXPECT_EQ(aside_decisions(), decided_images());
    EXPECT_FALSE(recorded_place());
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  }

  // Nothing of the folder's review is shown while it is not opened on card B.
  void expect_nothing_shown() {
    EXPECT_TRUE(held_decisions().empty() || !find_folder_in_place(*workspace_, folder_id_));
    if (is_open()) {
      const auto overview = build_session_overview(*workspace_, folder_id_);
      ASSERT_TRUE(overview.has_value());
      EXPECT_NE(overview->find(R"("pending":[])"), std::string::npos) << *overview;
    }
  }
};

TEST_P(OpeningFaultTest, EveryFailingWriteLeavesTheReviewWholeAndTheOpeningFinishesLater) {
  bool reached_every_write = false;
  int failed_openings = 0;
  for (uint64_t n = 1; n < kMostRuns && !reached_every_write; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    card_in(*card_b_, root_);
    before_the_fault();
    platform::arm_write_faults(n, ENOSPC);
    const bool opened = reach();
    reached_every_write = platform::counted_writes() < n;
    platform::disarm_write_faults();
    if (opened) {
      expect_card_a_review_aside();
    } else {
      ++failed_openings;
      expect_card_a_review_stored();
      expect_nothing_shown();
    }

    // Space is given back: the opening finishes, and card A back brings its review back.
    if (!opened) {
      const auto again = check_folder_again(*workspace_, folder_id_);
      ASSERT_TRUE(again.has_value()) << display_folder_error(again.error());
      expect_card_a_review_aside();
    }
    card_in(*card_a_, root_);
    const auto back = check_folder_again(*workspace_, folder_id_);
    ASSERT_TRUE(back.has_value()) << display_folder_error(back.error());
    expect_card_a_review_stored();
    EXPECT_EQ(held_decisions(), decided_images());
    if (HasFailure()) return;
  }
  EXPECT_TRUE(reached_every_write);
  // The sweep did meet the opening's writes.
  EXPECT_GT(failed_openings, 0);
  expect_decisions_apply();
}

INSTANTIATE_TEST_SUITE_P(Faults, OpeningFaultTest, ::testing::Values(Reach::CheckAgain, Reach::Restart),
                         [](const ::testing::TestParamInfo<Reach>& info) {
                           return std::string(info.param == Reach::CheckAgain ? "CheckAgain" : "Restart");
                         });

}  // namespace
}  // namespace brisvale::app
