// A decision whose photo is gone from a folder that cannot tell its drive by its volume (tmpfs
// cards at one place) is pruned as stale only where its applied change still stands on the
// directory there: the move's photo at its destination, the delete's photo in its Trash. A change
// undone, a photo put back by hand and decided again, or a journal that cannot be read keeps the
// decision aside instead, and it comes back with its photo.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/apply/recovery/undo.h"
#include "app/test_support/drive_folder_fixture.h"
#include "platform/random.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using test_support::TmpfsCard;

// What became of the decided photos after their batch applied.
enum class Since {
  // A full disk kept the decisions pending after their changes; the program starts again.
  FullDisk,
  // The same, and the journal's undo receipts cannot be read at that start.
  FullDiskJournalUnreadable,
  // The changes were undone, the photos decided again, and another card is put at the place.
  UndoneAndDecidedAgain,
  // A file manager put the photos back, they were decided again, and another card is put in.
  PutBackByHandAndDecidedAgain,
};

void PrintTo(Since since, std::ostream* out) {
  static constexpr const char* kNames[] = {"FullDisk", "FullDiskJournalUnreadable", "UndoneAndDecidedAgain",
                                           "PutBackByHandAndDecidedAgain"};
  *out << kNames[static_cast<int>(since)];
}

class StaleDecisionTest : public test_support::DriveFolderFixture, public ::testing::WithParamInterface<Since> {
 public:
  void SetUp() override {
    DriveFolderFixture::SetUp();
    card_a_.emplace(temp_.path(), "a");
    card_b_.emplace(temp_.path(), "b");
    if (card_a_->unavailable()) GTEST_SKIP() << *card_a_->unavailable();
    root_ = make_folder("slot");
    ASSERT_TRUE(card_a_->insert_at(root_));
    fs::create_directories(root_ / "Keep");
    for (const char* name : {"a.jpg", "b.jpg"}) {
      test_support::write_file_bytes(root_ / name, std::string("card A photo ") + name);
    }
    // Card B holds none of card A's names.
    test_support::write_file_bytes(card_b_->files() / "c.jpg", "card B photo c");
    grant_with_decisions({{"a.jpg", DecisionAction::Keep}, {"b.jpg", DecisionAction::Delete}});
  }

  void TearDown() override {
    DriveFolderFixture::TearDown();
    if (card_a_ && !card_a_->unavailable() && test_support::is_mount_point(root_)) (void)TmpfsCard::take_out_of(root_);
    card_b_.reset();
    card_a_.reset();
  }

  // Applies the decisions; with the folder memory refusing to drop pending rows (a full disk) they
  // stay pending after their changes.
  pairing::ApplyBatch apply_decisions(bool disk_full) {
    if (disk_full) {
      exec_on(workspace_->folder_memory,
              "CREATE TEMP TRIGGER disk_full BEFORE DELETE ON pending BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    const pairing::ApplyBatch batch = reviewed_batch(decisions_);
    for (const ApplyOutcome& outcome : apply(batch)) {
      EXPECT_NE(test_support::as_applied(outcome), nullptr)
          << (test_support::as_failed(outcome) ? test_support::as_failed(outcome)->message : "");
    }
    if (disk_full) exec_on(workspace_->folder_memory, "DROP TRIGGER temp.disk_full");
    EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
    EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
    return batch;
  }

  // Where the delete's photo lies in the Trash, by its receipt.
  fs::path trashed_photo(const pairing::ApplyBatch& batch) {
    const auto entry = journal_entry(journal_id(batch.operations[1]));
    EXPECT_TRUE(entry.has_value());
    const auto outcome = desktop::parse_outcome(entry ? entry->outcome.value_or("") : "");
    EXPECT_TRUE(outcome && outcome->trash);
    return outcome && outcome->trash ? fs::path(outcome->trash->location) : fs::path();
  }

  // The photos are back at their names, the folder read again and the same decisions made anew.
  void decided_again() {
    ASSERT_TRUE(rescan_open_folder(*workspace_, folder_id_).has_value());
    for (const auto& decision : decisions_) {
      const auto reply = phone_set_decision(*workspace_, folder_id_, {review_session_id(folder_id_), decision});
      ASSERT_TRUE(std::holds_alternative<pairing::session_reply::Message>(reply));
    }
    EXPECT_EQ(stored_decisions(), decided_images());
  }

  // The program starts again over the same data, with the journal's undo receipts out of reach
  // while the folders are restored when `journal_readable` is false.
  void start_again_with(bool journal_readable) {
    workspace_.reset();
    auto opened = open_workspace(temp_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << display_workspace_error(opened.error());
    workspace_ = *opened;
    if (!journal_readable) exec_on(workspace_->journal, "ALTER TABLE undo_receipts_v1 RENAME TO receipts_away");
    restore_granted_folders(*workspace_);
    if (!journal_readable) exec_on(workspace_->journal, "ALTER TABLE receipts_away RENAME TO undo_receipts_v1");
  }

  // The card at the place is taken out and `card` put in.
  void card_in(const TmpfsCard& card) {
    ASSERT_TRUE(TmpfsCard::take_out_of(root_));
    ASSERT_TRUE(card.insert_at(root_));
  }

  void check_again() {
    const auto checked = check_folder_again(*workspace_, folder_id_);
    ASSERT_TRUE(checked.has_value()) << display_folder_error(checked.error());
  }

  void expect_pruned() {
    EXPECT_TRUE(stored_decisions().empty());
    EXPECT_TRUE(held_decisions().empty());
    EXPECT_TRUE(aside_decisions().empty());
  }

  void expect_kept_aside() {
    EXPECT_TRUE(stored_decisions().empty());
    EXPECT_TRUE(held_decisions().empty());
    EXPECT_EQ(aside_decisions(), decided_images());
  }

  std::optional<TmpfsCard> card_a_;
  std::optional<TmpfsCard> card_b_;
};

TEST_P(StaleDecisionTest, PrunedOnlyWhereItsChangeStandsOnTheDirectory) {
  switch (GetParam()) {
    case Since::FullDisk:
      apply_decisions(true);
      start_again_with(true);
      ASSERT_TRUE(is_open());
      expect_pruned();
      break;

    case Since::FullDiskJournalUnreadable:
      apply_decisions(true);
      start_again_with(false);
      ASSERT_TRUE(is_open());
      expect_kept_aside();
      // Once the journal reads again, the changes are seen to stand and the decisions go.
      start_again_with(true);
      expect_pruned();
      break;

    case Since::UndoneAndDecidedAgain: {
      const pairing::ApplyBatch batch = apply_decisions(false);
      for (const auto& operation : batch.operations) {
        const auto undone = undo_history_entry(*workspace_, journal_id(operation), "undo-" + platform::uuid_v4());
        ASSERT_TRUE(undone.has_value()) << undone.error();
      }
      decided_again();
      break;
    }

    case Since::PutBackByHandAndDecidedAgain: {
      const pairing::ApplyBatch batch = apply_decisions(false);
      fs::rename(root_ / "Keep" / "a.jpg", root_ / "a.jpg");
      fs::rename(trashed_photo(batch), root_ / "b.jpg");
      decided_again();
      break;
    }
  }
  if (HasFatalFailure() || GetParam() == Since::FullDisk || GetParam() == Since::FullDiskJournalUnreadable) return;

  // Another card at the place lacks both photos: the decisions are card A's, kept aside.
  card_in(*card_b_);
  check_again();
  expect_kept_aside();
  // Card A back brings them back.
  card_in(*card_a_);
  check_again();
  expect_all_decisions_kept();
  EXPECT_TRUE(aside_decisions().empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, StaleDecisionTest,
                         ::testing::Values(Since::FullDisk, Since::FullDiskJournalUnreadable,
                                           Since::UndoneAndDecidedAgain, Since::PutBackByHandAndDecidedAgain),
                         [](const ::testing::TestParamInfo<Since>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
}  // namespace brisvale::app
