// A photo folder on a drive of its own, an ext4 image on a loop device, that goes away in the
// middle of a batch (the filesystem is shut down, so that every later access fails as on a
// pulled drive) and comes back after a restart: each change the cut left unsettled is settled by
// reconciliation from what lies on the drive, and can then be undone. While the drive is away, a
// look at such a change answers the folder's sentence and writes nothing, and a change parked by
// the cut gives the folder's sentence too. The drive's own Trash is shared by every folder on it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "app/apply/operation_history.h"
#include "app/apply/recovery/leftover_sweep.h"
#include "app/apply/recovery/undo.h"
#include "app/folders/folder_commands.h"
#include "app/review/reconcile_command.h"
#include "app/test_support/apply_fixture.h"
#include "app/workspace/folder_presence.h"
#include "platform/random.h"
#include "platform/test_support/loop_drive.h"
#include "platform/unique_fd.h"

#ifndef FS_IOC_SHUTDOWN
#define FS_IOC_SHUTDOWN _IOR('X', 125, uint32_t)
#endif

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using desktop::OperationState;
using pairing::DecisionAction;

class DetachedDriveTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    drive_.emplace(temp_.path());
    BRISVALE_NEED_LOOP_DRIVE(*drive_);
    root_ = folder_on_drive();
    fs::create_directories(root_ / "Keep");
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"c.jpg", "photo c"}});
  }

  void TearDown() override {
    workspace_.reset();
    drive_.reset();
  }

  // Every access to the drive fails from now on, as when it is pulled; what was written before
  // stays on it.
  void pull_drive() {
    platform::UniqueFd drive(::open(drive_->mount_point().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    uint32_t flush_first = 0;
    ASSERT_EQ(::ioctl(drive.get(), FS_IOC_SHUTDOWN, &flush_first), 0);
  }

  // The drive is put back and the program started again: the folder is opened anew.
  void restart_with_drive_back() {
    workspace_.reset();
    ASSERT_TRUE(drive_->detach());
    ASSERT_TRUE(drive_->attach());
    auto opened = open_workspace(temp_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value());
    workspace_ = *opened;
    folder_id_.clear();
    open_photos({});
  }

  // Where the photo folder lies on the drive: a folder below its mount point.
  virtual fs::path folder_on_drive() const { return drive_->mount_point() / "Photos"; }

  bool can_reconcile(const std::string& id) {
    const auto history = list_operation_history(*workspace_);
    for (const OperationEntry& entry : history.value_or(std::vector<OperationEntry>{})) {
      if (entry.id == id) return entry.can_reconcile;
    }
    ADD_FAILURE() << "no history entry for " << id;
    return false;
  }

  // A delete of a.jpg that reached the drive's Trash but whose completion could not be written is
  // looked at while the drive is away: the folder's sentence, nothing written, nothing offered.
  // Once the drive is back and the folder rescanned, the same look settles it.
  void reconcile_while_the_drive_is_away() {
    const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
    exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_applied BEFORE UPDATE ON operations_v1 "
                                 "WHEN NEW.state = 'applied' BEGIN SELECT RAISE(ABORT, 'full'); END");
    (void)apply(batch);
    exec_on(workspace_->journal, "DROP TRIGGER no_applied");
    const std::string id = journal_id(batch.operations[0]);
    const auto before = journal_entry(id);
    ASSERT_EQ(before->state, OperationState::InFlight);
    EXPECT_TRUE(can_reconcile(id));

    ASSERT_TRUE(drive_->detach());
    EXPECT_FALSE(can_reconcile(id));
    EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
              (ActionOutcome{"folder_closed", std::string(kDriveAwayText) + " Nothing was changed."}));
    EXPECT_EQ(journal_entry(id), before);

    ASSERT_TRUE(drive_->attach());
    ASSERT_TRUE(rescan_open_folder(*workspace_, folder_id_).has_value());
    EXPECT_TRUE(can_reconcile(id));
    EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "applied");
    EXPECT_EQ(undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4())->status, "undone");
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
  }

  std::optional<platform::test_support::LoopDrive> drive_;
};

// The photo folder is the drive's mount root: while the drive is away its path names the empty
// mount point.
class DriveRootFolderTest : public DetachedDriveTest {
 public:
  fs::path folder_on_drive() const override { return drive_->mount_point(); }
};

TEST_F(DetachedDriveTest, ReconcileWhileTheDriveIsAwayChangesNothing) { reconcile_while_the_drive_is_away(); }

TEST_F(DriveRootFolderTest, ReconcileWhileTheDriveIsAwayChangesNothing) { reconcile_while_the_drive_is_away(); }

TEST_F(DetachedDriveTest, EachChangeCutOffIsSettledOnceTheDriveIsBack) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete),
                                     decision_for("b.jpg", DecisionAction::Keep, "Keep"),
                                     decision_for("c.jpg", DecisionAction::Delete)});
  std::vector<std::string> ids;
  for (const auto& operation : batch.operations) ids.push_back(journal_id(operation));
  // a.jpg goes into the drive's Trash while the journal cannot note it; the drive goes away as
  // soon as b.jpg has moved into Keep, before it is verified there; c.jpg cannot be reached.
  exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_applied BEFORE UPDATE ON operations_v1 WHEN NEW.state = "
                               "'applied' AND NEW.id = '" + ids[0] + "' BEGIN SELECT RAISE(ABORT, 'full'); END");
  ApplyContext context = bind_approval(batch);
  context.after_move = [&](const fs::path&) { pull_drive(); };
  const auto outcomes = apply_approved_batch(*workspace_, folder_id_, batch.id, "desktop", batch.operations, context,
                                             sweep_change_leftovers);
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& outcome : outcomes) EXPECT_NE(test_support::as_failed(outcome), nullptr);
  EXPECT_EQ(journal_entry(ids[0])->state, OperationState::InFlight);
  EXPECT_EQ(journal_entry(ids[1])->state, OperationState::NeedsAttention);
  EXPECT_EQ(journal_entry(ids[2])->state, OperationState::Approved);

  restart_with_drive_back();
  for (const std::string& id : {ids[0], ids[1]}) {
    EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
              (ActionOutcome{"applied", "The change had completed. It is now recorded as applied and can be undone."}));
    EXPECT_EQ(undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4())->status, "undone");
  }
  EXPECT_EQ(files_below(root_), (std::map<std::string, std::string>{
                                    {"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"c.jpg", "photo c"}}));
  EXPECT_EQ(reconcile_history_entry(*workspace_, ids[2])->status, "not_in_flight");
}

// The drive goes away after the photo of a delete was checked, before it moved: the change is
// parked with the folder's sentence, which the History gives while the drive is away, not a
// photo that is gone. Once the drive is back, Reconcile finds the photo untouched.
TEST_F(DetachedDriveTest, DeleteCutOffByThePulledDriveIsParkedWithTheFoldersSentence) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  const std::string id = journal_id(batch.operations[0]);
  ApplyContext context = bind_approval(batch);
  context.before_move = [&](const fs::path&) { EXPECT_TRUE(drive_->detach()); };
  const auto outcomes = apply_approved_batch(*workspace_, folder_id_, batch.id, "desktop", batch.operations, context,
                                             sweep_change_leftovers);
  ASSERT_EQ(outcomes.size(), 1u);
  const FailedOutcome* failed = test_support::as_failed(outcomes[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->code, "unknown");
  EXPECT_EQ(journal_entry(id)->state, OperationState::NeedsAttention);
  EXPECT_EQ(detail_of(id), "needs attention: " + std::string(kDriveAwayText));
  EXPECT_FALSE(can_reconcile(id));

  ASSERT_TRUE(drive_->attach());
  ASSERT_TRUE(rescan_open_folder(*workspace_, folder_id_).has_value());
  EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
            (ActionOutcome{"retryable", "The photo was untouched. The change is approved again and can be retried."}));
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
}

// Photos/a.jpg and Other/a.jpg on the drive are two names of one file; Other's delete is applied,
// so the file lies in the drive's Trash under a name of Other's change, with Other's record.
// Photos' delete of a.jpg, cut off between its claim and its move, is reconciled as untouched,
// and Other's Trash file and record stay, so that Other's change undoes with the same bytes.
TEST_F(DetachedDriveTest, TrashFileOfAHardLinkedTwinsDeleteStaysWithItsChange) {
  const std::string id = interrupted(desktop::IntentActionKind::Trash, std::nullopt);
  const TwinDelete twin = applied_delete_of_a_hard_linked_twin();
  ASSERT_FALSE(twin.id.empty());
  ASSERT_TRUE(twin.receipt.has_value());
  EXPECT_EQ(twin.receipt->provider, "volume_trash");
  const fs::path drive_trash = fs::canonical(drive_->mount_point()) / (".Trash-" + std::to_string(::getuid()));
  EXPECT_EQ(fs::path(twin.receipt->location).parent_path(), drive_trash / "files");
  const auto trash_files = files_below(drive_trash);
  EXPECT_EQ(trash_files.size(), 2u);  // the file and its record

  EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
            (ActionOutcome{"retryable", "The photo was untouched. The change is approved again and can be retried."}));
  EXPECT_EQ(files_below(drive_trash), trash_files);
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
  EXPECT_EQ(undo_history_entry(*workspace_, twin.id, "desktop-undo-" + platform::uuid_v4())->status, "undone");
  EXPECT_EQ(test_support::read_file_bytes(twin.root / "a.jpg"), "photo a");
  EXPECT_TRUE(files_below(drive_trash).empty());
}

}  // namespace
}  // namespace brisvale::app
