// A photo folder on a drive that is mounted at a fixed place, when what is at that place is not
// the drive that was reviewed: the drive is away at the first start after an upgrade (the folder
// memory of an earlier install knows no place), or another card is mounted there (a second card of
// the same camera, or the card formatted anew). No decision is lost or shown on another card's
// photo, the person can start reviewing the card that is there in the one step the refusal names,
// and the reviewed card's decisions come back with it unless that step dropped them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/folders/folder_restore.h"
#include "app/host/session_requests.h"
#include "app/review/review_error.h"
#include "app/store/folder_memory_store.h"
#include "app/test_support/apply_fixture.h"
#include "app/test_support/drive_folder_fixture.h"
#include "desktop/trash/trash.h"
#include "platform/test_support/mounted_filesystem.h"
#include "platform/trash_info.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using platform::test_support::Filesystem;
using platform::test_support::MountedFilesystem;
using test_support::as_applied;
using test_support::as_failed;
using test_support::DriveFolderFixture;
using test_support::is_mount_point;
using test_support::quoted;
using test_support::run_quietly;
using test_support::TmpfsCard;

// -- The first start after an upgrade, with the drive away ---------------------------------------

enum class UpgradeDrive { Ext4, Tmpfs };

class UpgradeTest : public DriveFolderFixture, public ::testing::WithParamInterface<UpgradeDrive> {
 public:
  void SetUp() override {
    DriveFolderFixture::SetUp();
    if (GetParam() == UpgradeDrive::Ext4) {
      drive_.emplace(Filesystem::Ext4, temp_.path());
      if (drive_->unavailable()) return;
      root_ = drive_->mount_point();
    } else {
      tmpfs_.emplace(temp_.path(), "card");
      if (tmpfs_->unavailable()) return;
      root_ = make_folder("card");
      ASSERT_TRUE(tmpfs_->insert_at(root_));
    }
    for (const char* photo : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
      test_support::write_file_bytes(root_ / photo, std::string("photo ") + photo);
    }
    fs::create_directories(root_ / "Keep");
    grant_with_decisions({{"a.jpg", DecisionAction::Keep},
                          {"b.jpg", DecisionAction::Delete},
                          {"c.jpg", DecisionAction::Keep},
                          {"d.jpg", DecisionAction::Delete}});
  }

  void TearDown() override {
    DriveFolderFixture::TearDown();
    if (tmpfs_ && is_mount_point(root_)) (void)TmpfsCard::take_out_of(root_);
    tmpfs_.reset();
    drive_.reset();
  }

  bool unavailable() const { return drive_ ? drive_->unavailable().has_value() : tmpfs_->unavailable().has_value(); }
  bool goes() { return drive_ ? drive_->detach() : TmpfsCard::take_out_of(root_); }
  bool comes_back() { return drive_ ? drive_->attach() : tmpfs_->insert_at(root_); }

  std::optional<MountedFilesystem> drive_;
  std::optional<TmpfsCard> tmpfs_;
};

// With the drive away at the first start, no place is recorded to tell the empty mount point
// from the drive, so the folder opens there with every decision kept aside: nothing is pruned,
// nothing is shown, no place is recorded, and once the drive is back the decisions are all there
// and apply.
TEST_P(UpgradeTest, FirstStartWithTheDriveAwayKeepsEveryDecision) {
  if (drive_) {
    BRISVALE_NEED_MOUNTED_FILESYSTEM(*drive_);
  } else if (tmpfs_->unavailable()) {
    GTEST_SKIP() << *tmpfs_->unavailable();
  }
  as_an_earlier_install();
  ASSERT_TRUE(goes());

  start_again();
  ASSERT_TRUE(is_open());
  EXPECT_TRUE(held_decisions().empty());
  EXPECT_TRUE(stored_decisions().empty());
  EXPECT_EQ(aside_decisions(), decided_images());
  EXPECT_FALSE(recorded_place());
  auto chosen = grant_folder(*workspace_, root_);
  ASSERT_TRUE(chosen.has_value()) << display_folder_error(chosen.error());
  EXPECT_EQ(aside_decisions(), decided_images());

  ASSERT_TRUE(comes_back());
  start_again();
  ASSERT_TRUE(is_open());
  expect_all_decisions_kept();
  EXPECT_TRUE(aside_decisions().empty());
  EXPECT_TRUE(recorded_place());
  expect_decisions_apply();
  EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
}

// The new-review step, taken once the reviewed drive itself is back, finds that drive and drops
// nothing: the decisions kept aside while it was away come back.
TEST_P(UpgradeTest, NewReviewStepOverTheReviewedDriveKeepsItsReview) {
  if (drive_) {
    BRISVALE_NEED_MOUNTED_FILESYSTEM(*drive_);
  } else if (tmpfs_->unavailable()) {
    GTEST_SKIP() << *tmpfs_->unavailable();
  }
  as_an_earlier_install();
  ASSERT_TRUE(goes());
  start_again();
  EXPECT_EQ(aside_decisions(), decided_images());

  ASSERT_TRUE(comes_back());
  auto started = start_new_review(*workspace_, folder_id_);
  ASSERT_TRUE(started.has_value()) << display_folder_error(started.error());
  ASSERT_TRUE(is_open());
  expect_all_decisions_kept();
  EXPECT_TRUE(aside_decisions().empty());
  expect_decisions_apply();
}

INSTANTIATE_TEST_SUITE_P(Drives, UpgradeTest, ::testing::Values(UpgradeDrive::Ext4, UpgradeDrive::Tmpfs),
                         [](const ::testing::TestParamInfo<UpgradeDrive>& info) {
                           return std::string(info.param == UpgradeDrive::Ext4 ? "ext4" : "tmpfs");
                         });

// -- Another card at the reviewed card's place ---------------------------------------------------

enum class Place { Root, Below };
enum class OtherCard { Second, FormattedAnew };
// How the case ends: card A comes back with its review, or the person starts a new review of the
// other card after the rescan, the new choice or the restart was refused.
enum class Ending { CardABack, NewReviewAfterRescan, NewReviewAfterChoosing, NewReviewAfterRestart };

struct CardCase {
  Filesystem filesystem;
  Place place;
  OtherCard other;
  Ending ending;
};

std::string card_case_text(const CardCase& c) {
  std::string name = platform::test_support::filesystem_slug(c.filesystem);
  name += c.place == Place::Root ? "_Root" : "_Below";
  name += c.other == OtherCard::Second ? "_SecondCard" : "_FormattedAnew";
  switch (c.ending) {
    case Ending::CardABack: name += "_CardABack"; break;
    case Ending::NewReviewAfterRescan: name += "_NewReviewAfterRescan"; break;
    case Ending::NewReviewAfterChoosing: name += "_NewReviewAfterChoosing"; break;
    case Ending::NewReviewAfterRestart: name += "_NewReviewAfterRestart"; break;
  }
  return name;
}

void PrintTo(const CardCase& c, std::ostream* out) { *out << card_case_text(c); }

class CardSwapTest : public DriveFolderFixture, public ::testing::WithParamInterface<CardCase> {
 public:
  void SetUp() override {
    DriveFolderFixture::SetUp();
    card_.emplace(GetParam().filesystem, temp_ / "slot");
    if (card_->unavailable()) return;
    root_ = folder_on(card_->mount_point());
    write_photos(root_, {{"a.jpg", "card A photo a"}, {"b.jpg", "card A photo b"}, {"c.jpg", "card A photo c"}});
    grant_with_decisions({{"a.jpg", DecisionAction::Keep}, {"b.jpg", DecisionAction::Delete}});
    // A keep without a destination stays pending after an apply, as most reviewed cards keep some.
    auto pending = decision_for("c.jpg", DecisionAction::Keep);
    ASSERT_TRUE(std::holds_alternative<pairing::session_reply::Message>(
        phone_set_decision(*workspace_, folder_id_, {review_session_id(folder_id_), pending})));
    decisions_.push_back(pending);
  }

  void TearDown() override {
    DriveFolderFixture::TearDown();
    other_.reset();
    card_.reset();
  }

  fs::path folder_on(const fs::path& top) const {
    return GetParam().place == Place::Root ? top : top / "DCIM" / "100CAM";
  }

  static void write_photos(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& photos) {
    fs::create_directories(folder / "Keep");
    for (const auto& [name, bytes] : photos) test_support::write_file_bytes(folder / name, bytes);
  }

  fs::path image() const { return card_->mount_point().parent_path() / "drive.img"; }

  // Card A is taken out and its image kept aside; the slot then holds the other card: another
  // card of the same camera, with partly the same names, or card A formatted anew and filled again.
  void other_card_in() {
    const OtherCard other = GetParam().other;
    if (other == OtherCard::Second) {
      other_.emplace(GetParam().filesystem, temp_ / "other");
      BRISVALE_NEED_MOUNTED_FILESYSTEM(*other_);
      write_photos(folder_on(other_->mount_point()), {{"a.jpg", "card B photo a, another one"}, {"x.jpg", "card B x"}});
      ASSERT_TRUE(other_->detach());
    }
    ASSERT_TRUE(card_->pull());
    fs::rename(image(), temp_ / "card-a.img");
    if (other == OtherCard::Second) {
      fs::copy_file(other_->mount_point().parent_path() / "drive.img", image());
    } else {
      ASSERT_TRUE(run_quietly("truncate -s 16M " + quoted(image())));
      const std::string mkfs = GetParam().filesystem == Filesystem::Ext4 ? "mkfs.ext4 -q -F " : "mkfs.exfat ";
      ASSERT_TRUE(run_quietly(mkfs + quoted(image())));
    }
    ASSERT_TRUE(card_->plug_in_anew());
    if (other == OtherCard::FormattedAnew) {
      write_photos(root_, {{"a.jpg", "card A anew, photo a"}, {"x.jpg", "card A anew, x"}});
    }
  }

  void card_a_back() {
    ASSERT_TRUE(card_->pull());
    fs::rename(temp_ / "card-a.img", image());
    ASSERT_TRUE(card_->plug_in_anew());
  }

  // While the other card is in, no way leads to card A's review on it.
  void expect_card_a_review_kept_apart() {
    expect_all_decisions_kept();
    EXPECT_EQ(std::ranges::count(listed_names(), "x.jpg"), 0);
  }

  void new_review_of_the_other_card() {
    auto started = start_new_review(*workspace_, folder_id_);
    ASSERT_TRUE(started.has_value()) << display_folder_error(started.error());
    EXPECT_EQ(started->id, folder_id_);
    std::vector<std::string> names;
    for (const auto& item : started->items) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "x.jpg"}));
    EXPECT_TRUE(held_decisions().empty());
    EXPECT_TRUE(stored_decisions().empty());
  }

  std::optional<MountedFilesystem> card_;
  std::optional<MountedFilesystem> other_;
};

TEST_P(CardSwapTest, AnotherCardIsReviewedOnlyByTheNamedStepAndCardAKeepsItsReview) {
  BRISVALE_NEED_MOUNTED_FILESYSTEM(*card_);
  const Ending ending = GetParam().ending;
  other_card_in();
  if (HasFatalFailure()) return;

  {
    SCOPED_TRACE("rescan");
    expect_refused(rescan_open_folder(*workspace_, folder_id_), FolderPresence::AnotherDrive);
    expect_card_a_review_kept_apart();
  }
  if (ending == Ending::NewReviewAfterRescan) return new_review_of_the_other_card();
  {
    SCOPED_TRACE("choose again");
    expect_refused(grant_folder(*workspace_, root_), FolderPresence::AnotherDrive);
    expect_card_a_review_kept_apart();
  }
  if (ending == Ending::NewReviewAfterChoosing) return new_review_of_the_other_card();
  {
    SCOPED_TRACE("restart");
    start_again();
    EXPECT_FALSE(is_open());
    expect_waiting_with_review(FolderPresence::AnotherDrive);
    expect_card_a_review_kept_apart();
    expect_refused(grant_folder(*workspace_, root_), FolderPresence::AnotherDrive);
    expect_card_a_review_kept_apart();
  }
  if (ending == Ending::NewReviewAfterRestart) {
    new_review_of_the_other_card();
    // Dropped by the step that said so: card A comes back as a new review.
    card_a_back();
    auto chosen = grant_folder(*workspace_, root_);
    ASSERT_TRUE(chosen.has_value()) << display_folder_error(chosen.error());
    EXPECT_EQ(chosen->items.size(), 3u);
    EXPECT_TRUE(stored_decisions().empty());
    return;
  }

  card_a_back();
  auto chosen = grant_folder(*workspace_, root_);
  ASSERT_TRUE(chosen.has_value()) << display_folder_error(chosen.error());
  EXPECT_EQ(chosen->id, folder_id_);
  expect_all_decisions_kept();
  decisions_.pop_back();
  expect_decisions_apply();
  EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
}

std::vector<CardCase> card_cases() {
  std::vector<CardCase> cases;
  for (const Filesystem filesystem : {Filesystem::Ext4, Filesystem::ExFat}) {
    cases.push_back({filesystem, Place::Root, OtherCard::Second, Ending::CardABack});
    cases.push_back({filesystem, Place::Below, OtherCard::Second, Ending::CardABack});
    cases.push_back({filesystem, Place::Root, OtherCard::FormattedAnew, Ending::CardABack});
    cases.push_back({filesystem, Place::Below, OtherCard::FormattedAnew, Ending::NewReviewAfterRestart});
    cases.push_back({filesystem, Place::Root, OtherCard::Second, Ending::NewReviewAfterRescan});
    cases.push_back({filesystem, Place::Below, OtherCard::Second, Ending::NewReviewAfterChoosing});
    cases.push_back({filesystem, Place::Root, OtherCard::FormattedAnew, Ending::NewReviewAfterRestart});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cards, CardSwapTest, ::testing::ValuesIn(card_cases()),
                         [](const ::testing::TestParamInfo<CardCase>& info) { return card_case_text(info.param); });

// Two cards without an identity of their own (tmpfs) in turn at one place: the same volume and
// path, partly the same names. The other card opens for review with card A's decisions kept
// aside, by a rescan, a new choice and a restart alike. A decision on its photo of a name that
// card A's review holds is kept beside card A's, and whichever card is in shows its own.
using LookAlikeCardsTest = DriveFolderFixture;

TEST_F(LookAlikeCardsTest, EachCardShowsItsOwnReview) {
  TmpfsCard card_a(temp_.path(), "a");
  TmpfsCard card_b(temp_.path(), "b");
  if (card_a.unavailable()) GTEST_SKIP() << *card_a.unavailable();
  root_ = make_folder("slot");
  for (const TmpfsCard* card : {&card_a, &card_b}) fs::create_directories(card->files() / "Keep");
  test_support::write_file_bytes(card_a.files() / "DSC_0001.JPG", "card A photo 1");
  test_support::write_file_bytes(card_a.files() / "DSC_0002.JPG", "card A photo 2");
  test_support::write_file_bytes(card_b.files() / "DSC_0001.JPG", "card B photo 1, another");
  test_support::write_file_bytes(card_b.files() / "DSC_0003.JPG", "card B photo 3");
  ASSERT_TRUE(card_a.insert_at(root_));
  grant_with_decisions({{"DSC_0001.JPG", DecisionAction::Delete}, {"DSC_0002.JPG", DecisionAction::Keep}});
  const std::vector<std::string> card_a_review = decided_images();

  ASSERT_TRUE(TmpfsCard::take_out_of(root_));
  ASSERT_TRUE(card_b.insert_at(root_));
  const std::vector<std::string> card_b_names{"DSC_0001.JPG", "DSC_0003.JPG"};
  const auto expect_card_b_open = [&](const char* reached, const FolderResult<desktop::FolderListing>& answer) {
    SCOPED_TRACE(reached);
    ASSERT_TRUE(answer.has_value()) << display_folder_error(answer.error());
    EXPECT_EQ(listed_names(), card_b_names);
    EXPECT_TRUE(held_decisions().empty());
    EXPECT_TRUE(stored_decisions().empty());
    EXPECT_EQ(aside_decisions(), card_a_review);
  };
  expect_card_b_open("rescan", rescan_open_folder(*workspace_, folder_id_));
  expect_card_b_open("choose again", grant_folder(*workspace_, root_));
  start_again();
  expect_card_b_open("restart", rescan_open_folder(*workspace_, folder_id_));

  // Card B's DSC_0001 is reviewed: its decision stands beside card A's of the same name.
  const auto card_b_decision = decision_for("DSC_0001.JPG", DecisionAction::Keep, std::string("Keep"));
  ASSERT_TRUE(std::holds_alternative<pairing::session_reply::Message>(
      phone_set_decision(*workspace_, folder_id_, {review_session_id(folder_id_), card_b_decision})));
  EXPECT_EQ(held_decisions(), std::vector<std::string>{card_b_decision.image.id});
  EXPECT_EQ(aside_decisions(), card_a_review);

  ASSERT_TRUE(TmpfsCard::take_out_of(root_));
  ASSERT_TRUE(card_a.insert_at(root_));
  auto rescanned = rescan_open_folder(*workspace_, folder_id_);
  ASSERT_TRUE(rescanned.has_value()) << display_folder_error(rescanned.error());
  EXPECT_EQ(held_decisions(), card_a_review);
  EXPECT_EQ(session().decisions.at(card_b_decision.image.id), decisions_.front());
  EXPECT_EQ(aside_decisions(), std::vector<std::string>{card_b_decision.image.id});
  expect_decisions_apply();
  EXPECT_EQ(test_support::read_file_bytes(card_a.files() / "Keep" / "DSC_0002.JPG"), "card A photo 2");
  EXPECT_FALSE(fs::exists(card_a.files() / "DSC_0001.JPG"));

  ASSERT_TRUE(TmpfsCard::take_out_of(root_));
  ASSERT_TRUE(card_b.insert_at(root_));
  start_again();
  ASSERT_TRUE(is_open());
  EXPECT_EQ(session().decisions.at(card_b_decision.image.id), card_b_decision);
  EXPECT_TRUE(aside_decisions().empty());
  EXPECT_EQ(test_support::read_file_bytes(card_b.files() / "DSC_0001.JPG"), "card B photo 1, another");
  workspace_.reset();
  ASSERT_TRUE(TmpfsCard::take_out_of(root_));
}

// What two released changes of card A's photo left on card A, a Trash record that a failed link
// left without its file and the empty file that reserved a destination, waits for card A while
// another card is at the folder's place: the sweep of an apply on the other card finds nothing
// under their names there, and forgets neither. With card A back, the next apply's sweep removes
// both, and the photo moves to that destination.
TEST_F(LookAlikeCardsTest, ACardsLeftoversWaitForItWhileAnotherCardIsIn) {
  TmpfsCard card_a(temp_.path(), "a");
  TmpfsCard card_b(temp_.path(), "b");
  if (card_a.unavailable()) GTEST_SKIP() << *card_a.unavailable();
  root_ = make_folder("slot");
  for (const TmpfsCard* card : {&card_a, &card_b}) fs::create_directories(card->files() / "Keep");
  test_support::write_file_bytes(card_a.files() / "a.jpg", "card A photo a");
  test_support::write_file_bytes(card_b.files() / "b.jpg", "card B photo b");
  ASSERT_TRUE(card_a.insert_at(root_));
  grant_with_decisions({});

  auto volume = desktop::volume_trash_folder(folder());
  ASSERT_TRUE(volume && *volume);
  const std::string token = "$Rcarda1.jpg";
  test_support::write_file_bytes((*volume)->info / (token + ".trashinfo"),
                                 platform::format_trash_info((root_ / "a.jpg").native(), std::tm{}));
  test_support::write_file_bytes(root_ / "Keep" / "a.jpg", "");
  struct stat reserved {};
  ASSERT_EQ(::stat((root_ / "Keep" / "a.jpg").c_str(), &reserved), 0);
  const std::string deleted = interrupted(desktop::IntentActionKind::Trash, std::nullopt);
  record_names(deleted, {desktop::ChangeName{desktop::ChangeNameKind::TrashName, "volume_trash", token,
                                             platform::utf8_lossy(((*volume)->files.path / token).native()),
                                             std::nullopt}});
  const desktop::PlaceholderIdentity identity{static_cast<uint64_t>(reserved.st_ino), reserved.st_mtim.tv_sec,
                                              static_cast<uint32_t>(reserved.st_mtim.tv_nsec)};
  const std::string moved = interrupted(desktop::IntentActionKind::Organise, "Keep");
  record_names(moved,
               {desktop::ChangeName{desktop::ChangeNameKind::Destination, "Keep", "a.jpg", "Keep/a.jpg", identity}});
  for (const std::string& id : {deleted, moved}) {
    auto journal = workspace_->journal.lock();
    auto claim = desktop::reclaim_operation(**journal, id);
    ASSERT_TRUE(claim && *claim && desktop::release_operation(**journal, **claim, "released"));
  }
  const auto left_on_card_a = files_below(card_a.files());
  ASSERT_EQ(left_on_card_a.size(), 3u);  // the photo, the record and the empty file

  ASSERT_TRUE(TmpfsCard::take_out_of(root_));
  ASSERT_TRUE(card_b.insert_at(root_));
  ASSERT_TRUE(rescan_open_folder(*workspace_, folder_id_).has_value());
  const auto on_card_b = apply(reviewed_batch({decision_for("b.jpg", DecisionAction::Keep, std::string("Keep"))}));
  ASSERT_NE(as_applied(on_card_b.at(0)), nullptr);
  EXPECT_EQ(load_names(deleted).size(), 1u);
  EXPECT_EQ(load_names(moved).size(), 1u);

  ASSERT_TRUE(TmpfsCard::take_out_of(root_));
  EXPECT_EQ(files_below(card_a.files()), left_on_card_a);
  ASSERT_TRUE(card_a.insert_at(root_));
  ASSERT_TRUE(rescan_open_folder(*workspace_, folder_id_).has_value());
  const auto on_card_a = apply(reviewed_batch({decision_for("a.jpg", DecisionAction::Keep, std::string("Keep"))}));
  ASSERT_NE(as_applied(on_card_a.at(0)), nullptr) << as_failed(on_card_a.at(0))->message;
  EXPECT_EQ(files_below(card_a.files()), (std::map<std::string, std::string>{{"Keep/a.jpg", "card A photo a"}}));
  EXPECT_TRUE(load_names(deleted).empty());
  EXPECT_TRUE(load_names(moved).empty());
  workspace_.reset();
  ASSERT_TRUE(TmpfsCard::take_out_of(root_));
}

// -- Forget ----------------------------------------------------------------------------------------

using ForgetRememberedTest = DriveFolderFixture;

// A folder that is remembered but could not be opened (its drive is away) is forgotten whole: its
// grant, decisions, session and place go, and it no longer comes back.
TEST_F(ForgetRememberedTest, ForgetsAFolderThatIsNotOpen) {
  test_support::write_file_bytes(root_ / "a.jpg", "photo a");
  grant_with_decisions({{"a.jpg", DecisionAction::Delete}});
  fs::rename(root_, temp_ / "Away");
  start_again();
  ASSERT_FALSE(is_open());
  expect_waiting_with_review(FolderPresence::DriveAway);

  ASSERT_TRUE(forget_folder(*workspace_, folder_id_).has_value());
  for (const char* table : {"granted_folders", "pending", "sessions", "folder_places"}) {
    auto db = lock_folder_memory(workspace_->folder_memory);
    EXPECT_EQ(*(**db).query_int(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_TRUE(list_waiting_folders(*workspace_)->empty());

  fs::rename(temp_ / "Away", root_);
  start_again();
  EXPECT_FALSE(is_open());
}

}  // namespace
}  // namespace brisvale::app
