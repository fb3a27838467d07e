// The card at an open folder's place is swapped while the folder stays open, with no rescan: every
// read and change of the folder's review, on the desktop and from the phone, first finds the
// folder not in place and answers what is true of it, showing and writing nothing of its review.
// Once the folder's own card is back and the folder checked again, its review is whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/host/workspace_host.h"
#include "app/review/reconcile_command.h"
#include "app/review/session_commands.h"
#include "app/views/session_views.h"
#include "app/workspace/folder_presence.h"
#include "app/test_support/drive_folder_fixture.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/trash/trash.h"
#include "platform/test_support/mounted_filesystem.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using pairing::HostError;
using platform::test_support::Filesystem;
using platform::test_support::MountedFilesystem;
using test_support::as_failed;
using test_support::DriveFolderFixture;
using test_support::quoted;
using test_support::run_quietly;
using test_support::TmpfsCard;

// A card of a volume that tells nothing of itself (its drive is then only known to be away), and
// one with a UUID of its own (another drive is then known to be at the place).
enum class Card { Tmpfs, Ext4 };

void PrintTo(Card card, std::ostream* out) { *out << (card == Card::Tmpfs ? "tmpfs" : "ext4"); }

class FolderNotInPlaceTest : public DriveFolderFixture, public ::testing::WithParamInterface<Card> {
 public:
  void SetUp() override {
    DriveFolderFixture::SetUp();
    if (GetParam() == Card::Tmpfs) {
      tmpfs_a_.emplace(temp_.path(), "a");
      tmpfs_b_.emplace(temp_.path(), "b");
      if (tmpfs_a_->unavailable()) return;
      root_ = make_folder("slot");
      ASSERT_TRUE(tmpfs_a_->insert_at(root_));
    } else {
      drive_a_.emplace(Filesystem::Ext4, temp_ / "a");
      drive_b_.emplace(Filesystem::Ext4, temp_ / "b");
      if (drive_a_->unavailable() || drive_b_->unavailable()) return;
      root_ = make_folder("slot");
      ASSERT_TRUE(run_quietly("mount --bind " + quoted(drive_a_->mount_point()) + " " + quoted(root_)));
    }
    for (const char* name : {"a.jpg", "b.jpg"}) test_support::write_file_bytes(root_ / name, std::string("card A ") + name);
    grant_with_decisions({{"a.jpg", DecisionAction::Delete}, {"b.jpg", DecisionAction::Delete}});
  }

  void TearDown() override {
    DriveFolderFixture::TearDown();
    if (!root_.empty() && test_support::is_mount_point(root_)) (void)run_quietly("umount -l " + quoted(root_));
    tmpfs_a_.reset();
    tmpfs_b_.reset();
    drive_a_.reset();
    drive_b_.reset();
  }

  std::optional<std::string> unavailable() const {
    if (GetParam() == Card::Tmpfs) return tmpfs_a_->unavailable();
    if (drive_a_->unavailable()) return drive_a_->unavailable();
    return drive_b_->unavailable();
  }

  // Card B, with photos of the same names, is put at the place of the card now there.
  void card_b_in() {
    const fs::path files = GetParam() == Card::Tmpfs ? tmpfs_b_->files() : drive_b_->mount_point();
    for (const char* name : {"a.jpg", "b.jpg"}) test_support::write_file_bytes(files / name, std::string("card B ") + name);
    ASSERT_TRUE(run_quietly("umount -l " + quoted(root_)));
    ASSERT_TRUE(run_quietly("mount --bind " + quoted(files) + " " + quoted(root_)));
  }

  void card_a_back() {
    const fs::path files = GetParam() == Card::Tmpfs ? tmpfs_a_->files() : drive_a_->mount_point();
    ASSERT_TRUE(run_quietly("umount -l " + quoted(root_)));
    ASSERT_TRUE(run_quietly("mount --bind " + quoted(files) + " " + quoted(root_)));
  }

  FolderPresence presence() const {
    return GetParam() == Card::Tmpfs ? FolderPresence::DriveAway : FolderPresence::AnotherDrive;
  }

  std::optional<TmpfsCard> tmpfs_a_;
  std::optional<TmpfsCard> tmpfs_b_;
  std::optional<MountedFilesystem> drive_a_;
  std::optional<MountedFilesystem> drive_b_;
};

TEST_P(FolderNotInPlaceTest, EveryReadAndChangeOfTheReviewAnswersWhatIsTrueOfTheFolder) {
  if (const auto reason = unavailable()) GTEST_SKIP() << *reason;
  const std::string sentence(display_folder_presence(presence()));
  const std::string word(folder_presence_word(presence()));
  WorkspaceHost host(workspace_);
  const std::string session = review_session_id(folder_id_);
  const auto revision = *stored_revision();
  card_b_in();

  // The Review screen and the rail's count: the folder's state, none of its decisions.
  const auto overview = build_session_overview(*workspace_, folder_id_);
  ASSERT_TRUE(overview.has_value()) << display_session_command_error(overview.error());
  EXPECT_NE(overview->find(R"("state":")" + word + R"(")"), std::string::npos) << *overview;
  EXPECT_NE(overview->find(R"("pending":[])"), std::string::npos) << *overview;
  EXPECT_NE(overview->find(R"("imageCount":0)"), std::string::npos) << *overview;

  // The phone: no listing, months, resume or decision page, and no decision written.
  EXPECT_EQ(host.load_image_page(folder_id_, session, std::nullopt, 10, std::nullopt, 0).error(), HostError::Unavailable);
  EXPECT_EQ(host.load_months(folder_id_, session, 0).error(), HostError::Unavailable);
  EXPECT_FALSE(build_decisions_reply(*workspace_, folder_id_, "session", std::nullopt).has_value());
  EXPECT_TRUE(std::holds_alternative<pairing::session_reply::Unavailable>(
      phone_list_decisions(*workspace_, folder_id_, {session, static_cast<uint64_t>(revision), std::nullopt, 10})));
  auto another = decisions_[0];
  another.action = DecisionAction::Keep;
  another.destination = std::nullopt;
  EXPECT_TRUE(std::holds_alternative<pairing::session_reply::Unavailable>(
      phone_set_decision(*workspace_, folder_id_, {session, another})));
  EXPECT_TRUE(std::holds_alternative<pairing::session_reply::Unavailable>(
      phone_reset_session(*workspace_, folder_id_, {session, static_cast<uint64_t>(revision)})));

  // The desktop's changes: the folder's sentence, nothing written.
  const auto discarded = discard_decision(*workspace_, folder_id_, decisions_[0].image.id);
  ASSERT_FALSE(discarded.has_value());
  EXPECT_EQ(display_session_command_error(discarded.error()), sentence);
  const auto confirmed = confirm_pending_changes(*workspace_, folder_id_, static_cast<uint64_t>(revision));
  ASSERT_FALSE(confirmed.has_value());
  EXPECT_EQ(display_session_command_error(confirmed.error()), sentence);
  for (const ApplyOutcome& outcome : apply(reviewed_batch(decisions_))) {
    const FailedOutcome* failed = as_failed(outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, sentence);
  }
  EXPECT_EQ(stored_revision(), revision);
  expect_all_decisions_kept();
  for (const char* name : {"a.jpg", "b.jpg"}) {
    EXPECT_EQ(test_support::read_file_bytes(root_ / name), std::string("card B ") + name);
  }

  // Card A back at the place is a new mount: the folder is still not in place until it is checked
  // again, and then its review is whole.
  card_a_back();
  EXPECT_NE(build_session_overview(*workspace_, folder_id_)->find(R"("pending":[])"), std::string::npos);
  const auto checked = check_folder_again(*workspace_, folder_id_);
  ASSERT_TRUE(checked.has_value()) << display_folder_error(checked.error());
  const auto back = build_session_overview(*workspace_, folder_id_);
  ASSERT_TRUE(back.has_value());
  EXPECT_NE(back->find(R"("state":"inPlace")"), std::string::npos) << *back;
  for (const auto& decision : decisions_) EXPECT_NE(back->find(decision.image.id), std::string::npos) << *back;
  EXPECT_TRUE(host.load_image_page(folder_id_, session, std::nullopt, 10, std::nullopt, 0).has_value());
  expect_all_decisions_kept();
}

// A phone's decision that waits for the workspace lock while the card is swapped (a Check again
// holds the lock meanwhile) is checked against what is at the place once it has the lock: nothing
// is written on the other card's photo of the same name. The phone gives up on the lock after 2 s
// with the same answer, so the test tells the two apart by when the answer came.
TEST_P(FolderNotInPlaceTest, ADecisionWaitingForTheWorkspaceLockIsCheckedOnceItHasIt) {
  if (const auto reason = unavailable()) GTEST_SKIP() << *reason;
  const auto revision = *stored_revision();
  auto another = decisions_[0];
  another.action = DecisionAction::Keep;
  another.destination = std::nullopt;
  another.revision += 1;
  using Clock = std::chrono::steady_clock;
  pairing::SessionReply reply = pairing::session_reply::Unavailable{};
  Clock::time_point replied;
  Clock::time_point released;
  {
    auto held = workspace_->workspace_lock.lock();
    ASSERT_TRUE(held.has_value());
    const uint64_t refusals = workspace_->workspace_lock.busy_refusals();
    std::jthread phone([&] {
      reply = phone_set_decision(*workspace_, folder_id_, {review_session_id(folder_id_), another});
      replied = Clock::now();
    });
    // The request is waiting for the lock once the lock has refused it.
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (workspace_->workspace_lock.busy_refusals() == refusals && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(workspace_->workspace_lock.busy_refusals(), refusals) << "the phone's request never reached the lock";
    card_b_in();
    released = Clock::now();
    held.reset();
  }
  // A request that gave up waiting answered before the lock was released, and says nothing of
  // what it found at the place: on a machine too busy to swap the card within the request's wait,
  // this run cannot tell.
  if (replied < released) GTEST_SKIP() << "the card swap outlasted the phone's wait for the lock";
  EXPECT_TRUE(std::holds_alternative<pairing::session_reply::Unavailable>(reply));
  EXPECT_EQ(stored_revision(), revision);
  expect_all_decisions_kept();

  const auto checked = check_folder_again(*workspace_, folder_id_);
  if (GetParam() == Card::Tmpfs) {
    ASSERT_TRUE(checked.has_value()) << display_folder_error(checked.error());
    EXPECT_TRUE(stored_decisions().empty());
    EXPECT_EQ(aside_decisions(), decided_images());
  } else {
    expect_refused(checked, FolderPresence::AnotherDrive);
    expect_all_decisions_kept();
  }
}

// The phone still shows card A's listing when card B, with photos of the same names, is checked in
// at the place. Its first decision on a photo names card A's photo: it is not written on card B's,
// where a card that tells nothing of itself opened, and another drive is refused outright.
TEST_P(FolderNotInPlaceTest, APhoneDecisionOnTheOtherCardsPhotoOfTheSameNameIsNotWritten) {
  if (const auto reason = unavailable()) GTEST_SKIP() << *reason;
  const std::string session = review_session_id(folder_id_);
  auto first = decisions_[0];
  first.action = DecisionAction::Keep;
  first.revision = 1;
  card_b_in();
  (void)check_folder_again(*workspace_, folder_id_);
  const bool opened = GetParam() == Card::Tmpfs;
  ASSERT_EQ(is_open() && find_folder_in_place(*workspace_, folder_id_).has_value(), opened);
  const auto revision = stored_revision();
  const auto stored = stored_decisions();
  const auto aside = aside_decisions();

  const auto reply = phone_set_decision(*workspace_, folder_id_, {session, first});
  if (opened) {
    EXPECT_TRUE(std::holds_alternative<pairing::session_reply::StaleRevision>(reply));
  } else {
    EXPECT_TRUE(std::holds_alternative<pairing::session_reply::Unavailable>(reply));
  }
  EXPECT_EQ(stored_revision(), revision);
  EXPECT_EQ(stored_decisions(), stored);
  EXPECT_EQ(aside_decisions(), aside);
  if (!opened) return;
  EXPECT_TRUE(held_decisions().empty());
  EXPECT_EQ(aside, decided_images());

  // The same decision made on card B's own photo is card B's first decision there.
  first.expected_image_revision = revision_of("a.jpg");
  EXPECT_TRUE(std::holds_alternative<pairing::session_reply::Message>(
      phone_set_decision(*workspace_, folder_id_, {session, first})));
  EXPECT_EQ(stored_decisions(), std::vector<std::string>{first.image.id});
  EXPECT_EQ(aside_decisions(), aside);
}

// A delete of card A's a.jpg reached card A's disk Trash, but its completion was not written. Card
// B is checked in at the place: a card that tells nothing of itself opens there, another drive is
// refused. Reconciled there, once as interrupted and again as parked, the change finds nothing of
// its own on card B: its recorded names stay, and with card A back it completes from them.
TEST_P(FolderNotInPlaceTest, ReconcileOnAnotherCardAtThePlaceKeepsTheChangesNames) {
  if (const auto reason = unavailable()) GTEST_SKIP() << *reason;
  exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_applied BEFORE UPDATE ON operations_v1 "
                               "WHEN NEW.state = 'applied' BEGIN SELECT RAISE(ABORT, 'full'); END");
  const auto batch = reviewed_batch({decisions_[0]});
  (void)apply(batch);
  exec_on(workspace_->journal, "DROP TRIGGER no_applied");
  const std::string id = journal_id(batch.operations[0]);
  const auto names = load_names(id);
  ASSERT_FALSE(names.empty());
  ASSERT_FALSE(fs::exists(root_ / "a.jpg"));

  card_b_in();
  (void)check_folder_again(*workspace_, folder_id_);
  const bool opened = GetParam() == Card::Tmpfs;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "interrupted" : "parked");
    const auto before = journal_entry(id);
    const auto reconciled = reconcile_history_entry(*workspace_, id);
    ASSERT_TRUE(reconciled.has_value()) << reconciled.error();
    if (opened) {
      EXPECT_EQ(reconciled->status, "needs_attention") << reconciled->message;
    } else {
      const ActionOutcome away{"folder_closed", std::string(kAnotherDriveText) + " Nothing was changed."};
      EXPECT_EQ(*reconciled, away);
      EXPECT_EQ(journal_entry(id), before);
    }
    EXPECT_EQ(load_names(id), names);
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "card B a.jpg");
  }

  card_a_back();
  const auto checked = check_folder_again(*workspace_, folder_id_);
  ASSERT_TRUE(checked.has_value()) << display_folder_error(checked.error());
  EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "applied");
  const auto outcome = desktop::parse_outcome(journal_entry(id)->outcome.value_or(""));
  ASSERT_TRUE(outcome && outcome->trash);
  EXPECT_EQ(outcome->trash->location, names.front().location);
}

// A held folder's disk Trash is its own drive's, also after another card took the folder's place:
// the Trash found at the path then lies on the other card.
TEST_P(FolderNotInPlaceTest, TheDiskTrashOfAHeldFolderIsOnItsOwnDrive) {
  if (const auto reason = unavailable()) GTEST_SKIP() << *reason;
  const desktop::AuthorizedFolder held = folder();
  const auto own = desktop::volume_trash_folder(held);
  ASSERT_TRUE(own.has_value() && own->has_value()) << (own ? "no disk Trash" : own.error().text);
  card_b_in();
  ASSERT_TRUE(desktop::volume_trash_folder(desktop::open_authorized_folder(root_).value()).has_value());
  const auto swapped = desktop::volume_trash_folder(held);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().kind, desktop::TrashErrorKind::TrashUnavailable);
}

INSTANTIATE_TEST_SUITE_P(Cards, FolderNotInPlaceTest, ::testing::Values(Card::Tmpfs, Card::Ext4),
                         [](const ::testing::TestParamInfo<Card>& info) {
                           return info.param == Card::Tmpfs ? std::string("tmpfs") : std::string("ext4");
                         });

}  // namespace
}  // namespace brisvale::app
