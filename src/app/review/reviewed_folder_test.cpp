// The folder that was reviewed opens with its review, whatever its drive can tell of itself; only
// positive evidence refuses a directory at its path. Each row is a card at a fixed place on one
// kind of volume (with a UUID of its own, or one that tells nothing), what became of its decided
// photos or of the card, and how the folder is reached again: a restart, a rescan, a new choice.
// Each row ends in one answer: opened with its review, its stale decisions pruned, its decisions
// kept aside, or refused with the sentence of what is true of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/review/session_commands.h"
#include "app/test_support/drive_folder_fixture.h"
#include "platform/test_support/mounted_filesystem.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using platform::test_support::Filesystem;
using platform::test_support::MountedFilesystem;
using test_support::as_applied;
using test_support::DriveFolderFixture;
using test_support::quoted;
using test_support::run_quietly;
using test_support::TmpfsCard;

enum class Volume { Ext4, Ext4WithoutUuid, ExFat, Tmpfs };
// What became of the decided photos, or of the card, before the folder is reached again.
enum class Since { Nothing, PhotosEdited, PhotosMovedByTheirChange, CardAway, AnotherCard };
enum class Reach { Restart, Rescan, NewChoice };
enum class Answer { OpenedWithReview, StalePruned, KeptAside, RefusedDriveAway, RefusedAnotherDrive };

struct Row {
  Volume volume;
  Since since;
  Reach reach;
  Answer answer;
};

std::string row_name(const Row& row) {
  static constexpr const char* kVolumes[] = {"ext4", "ext4WithoutUuid", "exFAT", "tmpfs"};
  static constexpr const char* kSince[] = {"Unchanged", "Edited", "MovedByTheirChange", "CardAway", "AnotherCard"};
  static constexpr const char* kReach[] = {"Restart", "Rescan", "NewChoice"};
  return std::string(kVolumes[static_cast<int>(row.volume)]) + "_" + kSince[static_cast<int>(row.since)] + "_" +
         kReach[static_cast<int>(row.reach)];
}

void PrintTo(const Row& row, std::ostream* out) { *out << row_name(row); }

bool tells_by_uuid(Volume volume) { return volume == Volume::Ext4 || volume == Volume::ExFat; }

// The answer each volume gives: one with a UUID of its own keeps its decisions as they are and
// refuses another card; one that tells nothing sorts the decisions by the photos it holds.
Answer expected_answer(Volume volume, Since since) {
  switch (since) {
    case Since::Nothing: return Answer::OpenedWithReview;
    case Since::PhotosEdited: return tells_by_uuid(volume) ? Answer::OpenedWithReview : Answer::KeptAside;
    case Since::PhotosMovedByTheirChange: return Answer::StalePruned;
    case Since::CardAway: return Answer::RefusedDriveAway;
    case Since::AnotherCard: return tells_by_uuid(volume) ? Answer::RefusedAnotherDrive : Answer::KeptAside;
  }
  return Answer::OpenedWithReview;
}

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const Volume volume : {Volume::Ext4, Volume::Ext4WithoutUuid, Volume::ExFat, Volume::Tmpfs}) {
    for (const Since since : {Since::Nothing, Since::PhotosEdited, Since::PhotosMovedByTheirChange, Since::CardAway,
                              Since::AnotherCard}) {
      for (const Reach reach : {Reach::Restart, Reach::Rescan, Reach::NewChoice}) {
        all.push_back({volume, since, reach, expected_answer(volume, since)});
      }
    }
  }
  return all;
}

// Card A at a fixed place on one kind of volume, its folder reviewed: a.jpg kept, b.jpg deleted.
class CardOnVolumeFixture : public DriveFolderFixture {
 public:
  // A tmpfs card stays bound at the place when a row fails half way; it is taken out, and any
  // card a swap left under it too, so that no mount outlives the test.
  void TearDown() override {
    DriveFolderFixture::TearDown();
    if (card_a_ && !card_a_->unavailable()) {
      for (int left = 0; left < 4 && test_support::is_mount_point(root_); ++left) (void)TmpfsCard::take_out_of(root_);
    }
    card_b_.reset();
    card_a_.reset();
  }

  void set_up_card(Volume volume) {
    volume_ = volume;
    if (volume == Volume::Tmpfs) {
      card_a_.emplace(temp_.path(), "a");
      card_b_.emplace(temp_.path(), "b");
      if (card_a_->unavailable()) return;
      root_ = make_folder("slot");
      ASSERT_TRUE(card_a_->insert_at(root_));
    } else {
      drive_.emplace(volume == Volume::ExFat ? Filesystem::ExFat : Filesystem::Ext4, temp_ / "slot");
      if (drive_->unavailable()) return;
      root_ = drive_->mount_point();
      if (volume == Volume::Ext4WithoutUuid) {
        ASSERT_TRUE(drive_->detach());
        ASSERT_TRUE(clear_uuid(drive_->image()));
        ASSERT_TRUE(drive_->plug_in_anew());
      }
    }
    fs::create_directories(root_ / "Keep");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      test_support::write_file_bytes(root_ / name, std::string("card A photo ") + name);
    }
    grant_with_decisions({{"a.jpg", DecisionAction::Keep}, {"b.jpg", DecisionAction::Delete}});
  }

  std::optional<std::string> unavailable() const {
    if (drive_) return drive_->unavailable();
    return card_a_->unavailable();
  }

  // tune2fs changes the UUID of a checksummed ext4 only when it was checked after its last mount,
  // which a mount in a later second than the format leaves behind.
  static bool clear_uuid(const fs::path& image) {
    return run_quietly("e2fsck -fp " + quoted(image)) && run_quietly("tune2fs -U clear " + quoted(image));
  }

  // The card is taken out; what is at its place then is its empty mount point.
  void card_out() {
    if (drive_) {
      ASSERT_TRUE(drive_->pull());
    } else {
      ASSERT_TRUE(TmpfsCard::take_out_of(root_));
    }
  }

  // The same card is put back, as a new mount (a new device for a drive).
  void card_back() {
    if (drive_) {
      ASSERT_TRUE(drive_->plug_in_anew());
    } else {
      ASSERT_TRUE(card_a_->insert_at(root_));
    }
  }

  // Another card of the same camera is put in card A's place, with a photo under a name of card
  // A's review and one of its own.
  void another_card_in() {
    const std::vector<std::pair<std::string, std::string>> photos{{"a.jpg", "card B photo a, another one"},
                                                                 {"x.jpg", "card B photo x"}};
    if (!drive_) {
      for (const auto& [name, bytes] : photos) test_support::write_file_bytes(card_b_->files() / name, bytes);
      fs::create_directories(card_b_->files() / "Keep");
      ASSERT_TRUE(TmpfsCard::take_out_of(root_));
      ASSERT_TRUE(card_b_->insert_at(root_));
      card_a_in_ = false;
      return;
    }
    other_.emplace(drive_->kind(), temp_ / "other");
    BRISVALE_NEED_MOUNTED_FILESYSTEM(*other_);
    for (const auto& [name, bytes] : photos) test_support::write_file_bytes(other_->mount_point() / name, bytes);
    fs::create_directories(other_->mount_point() / "Keep");
    ASSERT_TRUE(other_->detach());
    if (volume_ == Volume::Ext4WithoutUuid) {
      ASSERT_TRUE(clear_uuid(other_->image()));
    }
    ASSERT_TRUE(drive_->pull());
    fs::rename(drive_->image(), parked_image());
    fs::copy_file(other_->image(), drive_->image());
    ASSERT_TRUE(drive_->plug_in_anew());
    card_a_in_ = false;
  }

  // The card at the place is pulled and the other one, card A or card B, put in.
  void swap_cards() {
    if (!drive_) {
      ASSERT_TRUE(TmpfsCard::take_out_of(root_));
      ASSERT_TRUE((card_a_in_ ? *card_b_ : *card_a_).insert_at(root_));
    } else {
      ASSERT_TRUE(drive_->pull());
      const fs::path out = temp_ / "pulled.img";
      fs::rename(drive_->image(), out);
      fs::rename(parked_image(), drive_->image());
      fs::rename(out, parked_image());
      ASSERT_TRUE(drive_->plug_in_anew());
    }
    card_a_in_ = !card_a_in_;
  }

  fs::path parked_image() const { return temp_ / "parked.img"; }

  // The decided photos are changed as a person edits them, outside the program.
  void photos_edited() {
    for (const char* name : {"a.jpg", "b.jpg"}) test_support::write_file_bytes(root_ / name, std::string("edited ") + name);
  }

  // The decisions are applied while the folder memory cannot be written (a full disk): the photos
  // move, the History records their changes applied, and the decisions stay pending on disk.
  void photos_moved_by_their_change() {
    exec_on(workspace_->folder_memory,
            "CREATE TEMP TRIGGER disk_full BEFORE DELETE ON pending BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    expect_decisions_apply();
    exec_on(workspace_->folder_memory, "DROP TRIGGER temp.disk_full");
    ASSERT_EQ(stored_decisions(), decided_images());
    ASSERT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
  }

  Volume volume_ = Volume::Ext4;
  bool card_a_in_ = true;
  std::optional<MountedFilesystem> drive_;
  std::optional<MountedFilesystem> other_;
  std::optional<TmpfsCard> card_a_;
  std::optional<TmpfsCard> card_b_;
};

// The card set up on the volume of the test's row.
template <typename RowOfTable>
class CardOnRowVolume : public CardOnVolumeFixture, public ::testing::WithParamInterface<RowOfTable> {
 public:
  void SetUp() override {
    CardOnVolumeFixture::SetUp();
    set_up_card(this->GetParam().volume);
  }
};

class ReviewedFolderTest : public CardOnRowVolume<Row> {
 public:
  // The folder reached again; for a rescan or a new choice the card is mounted anew first, so that
  // what the folder held is no longer in place and the directory at its path must be judged.
  FolderResult<desktop::FolderListing> reach() {
    const Reach how = GetParam().reach;
    const Since since = GetParam().since;
    const bool card_moved = since == Since::CardAway || since == Since::AnotherCard;
    if (how == Reach::Restart) {
      start_again();
      if (is_open()) return rescan_open_folder(*workspace_, folder_id_);
      return grant_folder(*workspace_, root_);
    }
    if (!card_moved) {
      card_out();
      card_back();
    }
    return how == Reach::Rescan ? rescan_open_folder(*workspace_, folder_id_) : grant_folder(*workspace_, root_);
  }

  void expect_answer(const FolderResult<desktop::FolderListing>& answer) {
    const Answer expected = GetParam().answer;
    if (expected == Answer::RefusedDriveAway || expected == Answer::RefusedAnotherDrive) {
      const FolderPresence presence =
          expected == Answer::RefusedDriveAway ? FolderPresence::DriveAway : FolderPresence::AnotherDrive;
      expect_refused(answer, presence);
      expect_waiting_with_review(presence);
      EXPECT_EQ(stored_decisions(), decided_images());
      EXPECT_TRUE(aside_decisions().empty());
      EXPECT_TRUE(recorded_place());
      return;
    }
    ASSERT_TRUE(answer.has_value()) << display_folder_error(answer.error());
    EXPECT_FALSE(waiting_entry());
    switch (expected) {
      case Answer::OpenedWithReview:
        expect_all_decisions_kept();
        EXPECT_TRUE(aside_decisions().empty());
        EXPECT_TRUE(recorded_place());
        break;
      case Answer::StalePruned:
        EXPECT_TRUE(held_decisions().empty());
        EXPECT_TRUE(aside_decisions().empty());
        // A rescan prunes the session it holds; what the full disk left stored goes at the next
        // opening that reads it.
        if (GetParam().reach == Reach::Restart) {
          EXPECT_TRUE(stored_decisions().empty());
        }
        break;
      case Answer::KeptAside:
        EXPECT_TRUE(held_decisions().empty());
        EXPECT_TRUE(stored_decisions().empty());
        EXPECT_EQ(aside_decisions(), decided_images());
        EXPECT_FALSE(recorded_place());
        if (GetParam().since == Since::AnotherCard) {
          EXPECT_EQ(listed_names(), (std::vector<std::string>{"a.jpg", "x.jpg"}));
        }
        break;
      default:
        break;
    }
  }
};

TEST_P(ReviewedFolderTest, OpensWithItsReviewUnlessSomethingShowsAnotherDrive) {
  if (drive_) {
    BRISVALE_NEED_MOUNTED_FILESYSTEM(*drive_);
  } else if (card_a_->unavailable()) {
    GTEST_SKIP() << *card_a_->unavailable();
  }
  switch (GetParam().since) {
    case Since::Nothing: break;
    case Since::PhotosEdited: photos_edited(); break;
    case Since::PhotosMovedByTheirChange: photos_moved_by_their_change(); break;
    case Since::CardAway: card_out(); break;
    case Since::AnotherCard: another_card_in(); break;
  }
  if (HasFatalFailure()) return;
  expect_answer(reach());
}

INSTANTIATE_TEST_SUITE_P(Openings, ReviewedFolderTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return row_name(info.param); });

// -- Two cards in turn at the place, after an upgrade ---------------------------------------------
//
// Card A's folder was reviewed by a build that records no place. At this build's first start card B
// (other photos, a.jpg among them) is at the place: it opens for review and card A's decisions are
// kept aside. Card B is reviewed (a.jpg deleted, x.jpg kept), the program restarts, and card B's
// review stays pending, is applied or is discarded. Then card A comes back, and after it card B,
// each reached the same way. Each card opens with its own decisions shown and the other's kept; a
// card none of whose decisions is kept is refused only where its volume tells it apart.

enum class CardBReview { Pending, Applied, Discarded };
enum class Return { Restart, Rescan, CheckAgain };

struct SwapRow {
  Volume volume;
  CardBReview review;
  Return how;
};

std::string swap_row_name(const SwapRow& row) {
  static constexpr const char* kVolumes[] = {"ext4", "ext4WithoutUuid", "exFAT", "tmpfs"};
  static constexpr const char* kReviews[] = {"Pending", "Applied", "Discarded"};
  static constexpr const char* kReturns[] = {"Restart", "Rescan", "CheckAgain"};
  return std::string(kVolumes[static_cast<int>(row.volume)]) + "_CardB" + kReviews[static_cast<int>(row.review)] +
         "_" + kReturns[static_cast<int>(row.how)];
}

void PrintTo(const SwapRow& row, std::ostream* out) { *out << swap_row_name(row); }

std::vector<SwapRow> swap_rows() {
  std::vector<SwapRow> all;
  for (const Volume volume : {Volume::Ext4, Volume::Ext4WithoutUuid, Volume::ExFat, Volume::Tmpfs}) {
    for (const CardBReview review : {CardBReview::Pending, CardBReview::Applied, CardBReview::Discarded}) {
      for (const Return how : {Return::Restart, Return::Rescan, Return::CheckAgain}) {
        all.push_back({volume, review, how});
      }
    }
  }
  return all;
}

class KeptReviewDriveTest : public CardOnRowVolume<SwapRow> {
 public:
  // The folder reached after a swap: the program started again, or the open folder rescanned or
  // checked again. A restart that leaves the folder closed answers what Check again then says.
  FolderResult<desktop::FolderListing> reach_after_swap() {
    switch (GetParam().how) {
      case Return::Restart:
        start_again();
        if (auto listings = list_open_folders(*workspace_); listings && is_open()) {
          const auto found = std::ranges::find(*listings, folder_id_, &desktop::FolderListing::id);
          if (found != listings->end()) return std::move(*found);
        }
        return check_folder_again(*workspace_, folder_id_);
      case Return::Rescan: return rescan_open_folder(*workspace_, folder_id_);
      case Return::CheckAgain: return check_folder_again(*workspace_, folder_id_);
    }
    return std::unexpected(FolderError::of(FolderErrorKind::FolderNotOpen));
  }

  // The folder opened with `shown` pending and held, and `kept` aside.
  void expect_opened_with(const FolderResult<desktop::FolderListing>& answer, const std::vector<std::string>& shown,
                          const std::vector<std::string>& kept) {
    ASSERT_TRUE(answer.has_value()) << display_folder_error(answer.error());
    EXPECT_FALSE(waiting_entry());
    EXPECT_EQ(stored_decisions(), shown);
    EXPECT_EQ(held_decisions(), shown);
    EXPECT_EQ(aside_decisions(), kept);
  }

  std::vector<pairing::PendingDecision> card_b_decisions_;
};

TEST_P(KeptReviewDriveTest, EachCardComesBackWithItsOwnReviewShown) {
  if (drive_) {
    BRISVALE_NEED_MOUNTED_FILESYSTEM(*drive_);
  } else if (card_a_->unavailable()) {
    GTEST_SKIP() << *card_a_->unavailable();
  }
  const std::vector<std::string> card_a = decided_images();
  as_an_earlier_install();
  another_card_in();
  if (HasFatalFailure()) return;
  start_again();
  ASSERT_TRUE(is_open());
  ASSERT_TRUE(stored_decisions().empty());
  ASSERT_EQ(aside_decisions(), card_a);

  decide_on_phone({{"x.jpg", DecisionAction::Keep}, {"a.jpg", DecisionAction::Delete}}, card_b_decisions_);
  const std::vector<std::string> card_b = ids_of(card_b_decisions_);
  start_again();
  ASSERT_TRUE(is_open());
  ASSERT_EQ(stored_decisions(), card_b);
  ASSERT_TRUE(recorded_place());
  switch (GetParam().review) {
    case CardBReview::Pending: break;
    case CardBReview::Applied: {
      const auto outcomes = apply(reviewed_batch(card_b_decisions_));
      ASSERT_EQ(outcomes.size(), card_b_decisions_.size());
      for (const ApplyOutcome& outcome : outcomes) ASSERT_NE(as_applied(outcome), nullptr);
      break;
    }
    case CardBReview::Discarded:
      for (const std::string& id : card_b) ASSERT_TRUE(discard_decision(*workspace_, folder_id_, id).has_value());
      break;
  }
  const bool card_b_kept = GetParam().review == CardBReview::Pending;

  swap_cards();
  if (HasFatalFailure()) return;
  // Until it is reached again, the folder is listed as not available, with card A's review kept
  // aside and card B's shown where it is pending.
  const auto waiting = waiting_entry();
  ASSERT_TRUE(waiting.has_value());
  EXPECT_TRUE(waiting->reviewed);
  EXPECT_EQ(waiting->pending, card_b_kept);
  EXPECT_TRUE(waiting->kept_aside);
  expect_opened_with(reach_after_swap(), card_a, card_b_kept ? card_b : std::vector<std::string>{});
  if (HasFatalFailure()) return;

  swap_cards();
  if (HasFatalFailure()) return;
  const auto card_b_back = reach_after_swap();
  if (card_b_kept) {
    expect_opened_with(card_b_back, card_b, card_a);
  } else if (tells_by_uuid(GetParam().volume)) {
    // Nothing of card B's is kept: its own UUID tells it from card A, whose review stays.
    expect_refused(card_b_back, FolderPresence::AnotherDrive);
    expect_waiting_with_review(FolderPresence::AnotherDrive);
    EXPECT_EQ(stored_decisions(), card_a);
    EXPECT_TRUE(aside_decisions().empty());
  } else {
    expect_opened_with(card_b_back, {}, card_a);
  }
}

INSTANTIATE_TEST_SUITE_P(Openings, KeptReviewDriveTest, ::testing::ValuesIn(swap_rows()),
                         [](const ::testing::TestParamInfo<SwapRow>& info) { return swap_row_name(info.param); });

// -- A kept-aside decision whose photo comes back ------------------------------------------------
//
// After an upgrade, b.jpg was edited before the first start, so its decision was kept aside while
// a.jpg's shows. Then b.jpg's reviewed bytes are put back with their old modification time: the
// next rescan, or the next start, shows its decision again, whatever the volume tells of itself.

struct ReturnRow {
  Volume volume;
  Return how;
};

std::string return_row_name(const ReturnRow& row) {
  static constexpr const char* kVolumes[] = {"ext4", "ext4WithoutUuid", "exFAT", "tmpfs"};
  return std::string(kVolumes[static_cast<int>(row.volume)]) + (row.how == Return::Restart ? "_Restart" : "_Rescan");
}

void PrintTo(const ReturnRow& row, std::ostream* out) { *out << return_row_name(row); }

std::vector<ReturnRow> return_rows() {
  std::vector<ReturnRow> all;
  for (const Volume volume : {Volume::Ext4, Volume::Ext4WithoutUuid, Volume::ExFat, Volume::Tmpfs}) {
    for (const Return how : {Return::Restart, Return::Rescan}) all.push_back({volume, how});
  }
  return all;
}

using KeptAsidePhotoBackTest = CardOnRowVolume<ReturnRow>;

TEST_P(KeptAsidePhotoBackTest, ItsDecisionIsShownAgain) {
  if (drive_) {
    BRISVALE_NEED_MOUNTED_FILESYSTEM(*drive_);
  } else if (card_a_->unavailable()) {
    GTEST_SKIP() << *card_a_->unavailable();
  }
  const fs::path photo = root_ / "b.jpg";
  const std::string reviewed = test_support::read_file_bytes(photo);
  const auto modified = fs::last_write_time(photo);
  as_an_earlier_install();
  test_support::write_file_bytes(photo, "b.jpg edited");
  start_again();
  ASSERT_TRUE(is_open());
  ASSERT_EQ(stored_decisions(), std::vector<std::string>{image_id_of("a.jpg")});
  ASSERT_EQ(aside_decisions(), std::vector<std::string>{image_id_of("b.jpg")});

  test_support::write_file_bytes(photo, reviewed);
  fs::last_write_time(photo, modified);
  if (GetParam().how == Return::Restart) {
    start_again();
  } else {
    const auto rescanned = rescan_open_folder(*workspace_, folder_id_);
    ASSERT_TRUE(rescanned.has_value()) << display_folder_error(rescanned.error());
  }
  ASSERT_TRUE(is_open());
  expect_all_decisions_kept();
  EXPECT_TRUE(aside_decisions().empty());
  expect_decisions_apply();
  EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
  EXPECT_FALSE(fs::exists(photo));
}

INSTANTIATE_TEST_SUITE_P(Openings, KeptAsidePhotoBackTest, ::testing::ValuesIn(return_rows()),
                         [](const ::testing::TestParamInfo<ReturnRow>& info) { return return_row_name(info.param); });

}  // namespace
}  // namespace brisvale::app
