// The folder that was reviewed opens with its review, whatever its drive can tell of itself; only
// positive evidence refuses a directory at its path. Each row is a card at a fixed place on one
// kind of volume (with a UUID of its own, or one that tells nothing), what became of its decided
// photos or of the card, and how the folder is reached again: a restart, a rescan, a new choice.
// Each row ends in one answer: opened with its review, its stale decisions pruned, its decisions
// kept aside, or refused with the sentence of what is true of it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/test_support/drive_folder_fixture.h"
#include "platform/test_support/mounted_filesystem.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using platform::test_support::Filesystem;
using platform::test_support::MountedFilesystem;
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

class ReviewedFolderTest : public DriveFolderFixture, public ::testing::WithParamInterface<Row> {
 public:
  void SetUp() override {
    DriveFolderFixture::SetUp();
    const Volume volume = GetParam().volume;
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

  void TearDown() override {
    DriveFolderFixture::TearDown();
    if (card_a_ && !card_a_->unavailable() && test_support::is_mount_point(root_)) (void)TmpfsCard::take_out_of(root_);
    other_.reset();
    drive_.reset();
    card_b_.reset();
    card_a_.reset();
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
      ASSERT_TRUE(TmpfsCard::take_out_of(root_));
      ASSERT_TRUE(card_b_->insert_at(root_));
      return;
    }
    other_.emplace(drive_->kind(), temp_ / "other");
    BRISVALE_NEED_MOUNTED_FILESYSTEM(*other_);
    for (const auto& [name, bytes] : photos) test_support::write_file_bytes(other_->mount_point() / name, bytes);
    ASSERT_TRUE(other_->detach());
    if (GetParam().volume == Volume::Ext4WithoutUuid) {
      ASSERT_TRUE(clear_uuid(other_->image()));
    }
    ASSERT_TRUE(drive_->pull());
    fs::rename(drive_->image(), temp_ / "card-a.img");
    fs::copy_file(other_->image(), drive_->image());
    ASSERT_TRUE(drive_->plug_in_anew());
  }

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

  std::optional<MountedFilesystem> drive_;
  std::optional<MountedFilesystem> other_;
  std::optional<TmpfsCard> card_a_;
  std::optional<TmpfsCard> card_b_;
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

}  // namespace
}  // namespace brisvale::app
