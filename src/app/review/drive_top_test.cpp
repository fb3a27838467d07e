// A photo folder that is the top of a drive of its own (ext4, or exFAT through its FUSE driver, on a
// loop device) whose mount point stays as an empty directory while the drive is away, as with a
// drive mounted from fstab.
// Whatever the person does meanwhile, the phone's decisions are kept, and once the drive is back,
// as the same device or plugged in anew as a new one, the folder is found again and they apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/apply/recovery/reconcile.h"
#include "app/folders/folder_commands.h"
#include "app/folders/folder_restore.h"
#include "app/host/session_requests.h"
#include "app/review/reconcile_command.h"
#include "app/review/review_error.h"
#include "app/store/folder_memory_store.h"
#include "app/test_support/apply_fixture.h"
#include "platform/test_support/mounted_filesystem.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using platform::test_support::Filesystem;
using test_support::as_applied;
using test_support::as_failed;

// What the person does while the drive is away, and once it is back.
enum class Step { Restart, Rescan, ChooseAgain, Reconcile };

const char* step_name(Step step) {
  switch (step) {
    case Step::Restart:
      return "restart";
    case Step::Rescan:
      return "rescan";
    case Step::ChooseAgain:
      return "choose again";
    case Step::Reconcile:
      return "reconcile";
  }
  return "?";
}

// How the drive goes and comes back: unmounted and mounted again (the same device), or pulled and
// plugged in anew (a new device).
enum class Return { SameDevice, NewDevice };

struct Scenario {
  std::vector<Step> while_away;
  Step once_back;
};

struct Case {
  Filesystem filesystem;
  Return how;
  Scenario scenario;
};

std::string case_text(const Case& c) {
  std::string name = platform::test_support::filesystem_slug(c.filesystem);
  name += c.how == Return::SameDevice ? "_SameDevice" : "_NewDevice";
  for (Step step : c.scenario.while_away) name += std::string("_") + step_name(step);
  name += std::string("_Back_") + step_name(c.scenario.once_back);
  std::erase(name, ' ');
  return name;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return case_text(info.param); }

void PrintTo(const Case& c, std::ostream* out) { *out << case_text(c); }

class DriveTopTest : public test_support::ApplyFixture, public ::testing::WithParamInterface<Case> {
 public:
  // A drive with the folder at its top, four photos in it, each with a decision the phone stored,
  // and one more photo for a change that the drive's going cuts off. The photos and the folder's
  // names are durable before the drive is pulled, as on a card that was written some time ago.
  void SetUp() override {
    ApplyFixture::SetUp();
    drive_.emplace(GetParam().filesystem, temp_.path());
    if (drive_->unavailable()) return;
    root_ = drive_->mount_point();
    fs::create_directories(root_ / "Keep");
    for (const char* photo : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
      ASSERT_TRUE(platform::test_support::write_file_durably(root_ / photo, std::string("photo ") + photo)) << photo;
    }
    auto granted = grant_folder(*workspace_, root_);
    ASSERT_TRUE(granted.has_value()) << display_folder_error(granted.error());
    folder_id_ = granted->id;
    decisions_ = {decision_for("a.jpg", DecisionAction::Keep, "Keep"), decision_for("b.jpg", DecisionAction::Delete),
                  decision_for("c.jpg", DecisionAction::Keep, "Keep"), decision_for("d.jpg", DecisionAction::Delete)};
    for (const auto& decision : decisions_) {
      const auto reply = phone_set_decision(*workspace_, folder_id_, {review_session_id(folder_id_), decision});
      ASSERT_TRUE(std::holds_alternative<pairing::session_reply::Message>(reply));
    }
  }

  void TearDown() override {
    workspace_.reset();
    drive_.reset();
  }

  void drive_goes(Return how) { ASSERT_TRUE(how == Return::SameDevice ? drive_->detach() : drive_->pull()); }

  // The drive goes away in the middle of a change of e.jpg, which is left for a look.
  void drive_goes_during_a_change(Return how) {
    const auto batch = reviewed_batch({decision_for("e.jpg", DecisionAction::Keep, "Keep")});
    cut_off_ = journal_id(batch.operations[0]);
    ApplyContext context = bind_approval(batch);
    bool gone = false;
    context.after_move = [&](const fs::path&) { gone = how == Return::SameDevice ? drive_->detach() : drive_->pull(); };
    (void)run_engine(batch, context);
    ASSERT_TRUE(gone);
  }

  void restart() {
    workspace_.reset();
    auto opened = open_workspace(temp_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << display_workspace_error(opened.error());
    workspace_ = *opened;
    restore_granted_folders(*workspace_);
  }

  bool is_open() { return find_open_folder(*workspace_, folder_id_).has_value(); }

  void while_away(Step step) {
    SCOPED_TRACE(step_name(step));
    if (step == Step::Restart) {
      restart();
      EXPECT_FALSE(is_open());
    } else if (step == Step::Reconcile) {
      EXPECT_TRUE(reconcile_history_entry(*workspace_, cut_off_).has_value());
    } else {
      auto answer = step == Step::Rescan ? rescan_open_folder(*workspace_, folder_id_) : grant_folder(*workspace_, root_);
      ASSERT_FALSE(answer.has_value());
      // The empty mount point is not the reviewed folder, and choosing it again is refused too.
      EXPECT_EQ(display_folder_error(answer.error()), kDriveAwayText);
    }
  }

  void once_back(Step step) {
    SCOPED_TRACE(step_name(step));
    if (step == Step::Restart) {
      restart();
      ASSERT_TRUE(is_open());
    } else {
      auto answer = step == Step::Rescan ? rescan_open_folder(*workspace_, folder_id_) : grant_folder(*workspace_, root_);
      ASSERT_TRUE(answer.has_value()) << display_folder_error(answer.error());
      EXPECT_EQ(answer->id, folder_id_);
    }
  }

  std::vector<std::string> decided_images() const {
    std::vector<std::string> ids;
    for (const auto& decision : decisions_) ids.push_back(decision.image.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The decisions of the four photos, as the folder memory stores them and as the session holds
  // them.
  void expect_decisions_kept() {
    std::vector<std::string> stored;
    {
      auto db = lock_folder_memory(workspace_->folder_memory);
      ASSERT_TRUE(db.has_value());
      auto rows = read_pending_rows(**db, folder_id_);
      ASSERT_TRUE(rows.has_value());
      for (const PendingRow& row : *rows) stored.push_back(row.image_id);
    }
    std::sort(stored.begin(), stored.end());
    // A folder that is not open has no session in memory (and none is made here: it would hide the
    // stored one from the folder's next opening).
    std::optional<std::vector<std::string>> held;
    if (is_open()) {
      auto sessions = workspace_->sessions.lock();
      ASSERT_TRUE(sessions.has_value());
      const auto found = (**sessions).find(folder_id_);
      ASSERT_NE(found, (**sessions).end());
      held.emplace();
      for (const auto& [image_id, decision] : found->second.decisions) held->push_back(image_id);
    }
    for (const auto& id : decided_images()) {
      EXPECT_TRUE(std::ranges::binary_search(stored, id)) << "not stored: " << id;
      if (held) {
        EXPECT_TRUE(std::ranges::find(*held, id) != held->end()) << "not in the session: " << id;
      }
    }
  }

  void run(const Scenario& scenario, Return how) {
    const uint64_t device = drive_->device();
    const bool reconciles = std::ranges::find(scenario.while_away, Step::Reconcile) != scenario.while_away.end();
    if (reconciles) {
      drive_goes_during_a_change(how);
    } else {
      drive_goes(how);
    }
    for (Step step : scenario.while_away) while_away(step);
    expect_decisions_kept();

    ASSERT_TRUE(how == Return::SameDevice ? drive_->attach() : drive_->plug_in_anew());
    if (how == Return::NewDevice) {
      EXPECT_NE(drive_->device(), device);
    }
    once_back(scenario.once_back);
    expect_decisions_kept();

    const auto outcomes = apply(reviewed_batch(decisions_));
    ASSERT_EQ(outcomes.size(), 4u);
    for (const ApplyOutcome& outcome : outcomes) {
      EXPECT_NE(as_applied(outcome), nullptr) << (as_failed(outcome) ? as_failed(outcome)->message : "");
    }
    EXPECT_TRUE(fs::exists(root_ / "Keep" / "a.jpg"));
    EXPECT_TRUE(fs::exists(root_ / "Keep" / "c.jpg"));
    EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
    EXPECT_FALSE(fs::exists(root_ / "d.jpg"));
  }

  std::optional<platform::test_support::MountedFilesystem> drive_;
  std::vector<pairing::PendingDecision> decisions_;
  std::string cut_off_;
};

TEST_P(DriveTopTest, DecisionsOutlastTheDriveBeingAwayAndApplyOnceItIsBack) {
  BRISVALE_NEED_MOUNTED_FILESYSTEM(*drive_);
  run(GetParam().scenario, GetParam().how);
}

using DriveTopWithoutDecisionsTest = test_support::ApplyFixture;

const Scenario kScenarios[] = {
    {{Step::Restart}, Step::Restart},
    {{Step::Rescan}, Step::Rescan},
    {{Step::ChooseAgain}, Step::ChooseAgain},
    {{Step::ChooseAgain, Step::Rescan}, Step::Rescan},
    {{Step::ChooseAgain, Step::Restart}, Step::ChooseAgain},
    {{Step::Reconcile}, Step::Rescan},
    {{Step::ChooseAgain, Step::Reconcile}, Step::Restart},
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Filesystem filesystem : {Filesystem::Ext4, Filesystem::ExFat}) {
    for (const Return how : {Return::SameDevice, Return::NewDevice}) {
      for (const Scenario& scenario : kScenarios) cases.push_back({filesystem, how, scenario});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveTopTest, ::testing::ValuesIn(all_cases()), case_name);

// A folder with no decisions has nothing to lose to a directory taken in its place: chosen again
// while its drive is away, the empty mount point is taken, and once the drive is back, choosing it
// again takes the drive (a folder left with no way back in would be worse).
TEST_F(DriveTopWithoutDecisionsTest, IsTakenWhereverItsPathLeads) {
  platform::test_support::MountedFilesystem drive(Filesystem::Ext4, temp_.path());
  BRISVALE_NEED_MOUNTED_FILESYSTEM(drive);
  ASSERT_TRUE(platform::test_support::write_file_durably(drive.mount_point() / "a.jpg", "photo a"));
  auto granted = grant_folder(*workspace_, drive.mount_point());
  ASSERT_TRUE(granted.has_value()) << display_folder_error(granted.error());
  ASSERT_EQ(granted->items.size(), 1u);

  ASSERT_TRUE(drive.detach());
  auto away = grant_folder(*workspace_, drive.mount_point());
  ASSERT_TRUE(away.has_value()) << display_folder_error(away.error());
  EXPECT_EQ(away->id, granted->id);
  EXPECT_TRUE(away->items.empty());

  ASSERT_TRUE(drive.attach());
  auto back = grant_folder(*workspace_, drive.mount_point());
  ASSERT_TRUE(back.has_value()) << display_folder_error(back.error());
  EXPECT_EQ(back->id, granted->id);
  EXPECT_EQ(back->items.size(), 1u);
  workspace_.reset();
}

}  // namespace
}  // namespace brisvale::app
