// A photo folder on a FUSE drive of the tests' own that refuses chosen calls. Most of it has no
// RENAME_NOREPLACE (as libfuse 2 drivers), so every move links the new name and unlinks the old
// one; where the drive refuses the unlinks after the link, the photo is left with two names. The
// change must not read as untouched; once the drive answers again, reconciliation removes the
// extra name and the change can be undone, also after an undo of the move that the drive left
// with two names. A refused write or a missing way to make the change is answered as such.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/review/reconcile_command.h"
#include "app/apply/operation_history.h"
#include "app/apply/leftover_sweep.h"
#include "app/apply/reconcile.h"
#include "app/apply/undo.h"
#include "app/test_support/apply_fixture.h"
#include "desktop/busy/busy_registry.h"
#include "platform/test_support/fault_drive.h"
#include "platform/trash_dirs.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using desktop::OperationState;
using pairing::DecisionAction;
using test_support::as_applied;
using test_support::as_failed;

constexpr std::string_view kNeedsAttention = "The result needs attention on the desktop before it can be retried.";
constexpr std::string_view kLibfuse2Drive = "noreplace EINVAL\n";

class RefusingDriveTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    drive_.emplace(temp_.path());
    BRISVALE_NEED_FAULT_DRIVE(*drive_);
    drive_->refuse(std::string(kLibfuse2Drive));
    root_ = drive_->mount_point() / "Photos";
    fs::create_directories(root_ / "Sorted");
    open_photos({{"a.jpg", "photo a"}});
  }

  void TearDown() override {
    workspace_.reset();
    drive_.reset();
  }

  // Every file on the drive, its Trash included.
  std::map<std::string, std::string> drive_files() { return files_below(drive_->mount_point()); }

  // Applies one decision on a.jpg; the drive answers with `faults` meanwhile.
  std::pair<ApplyOutcome, std::string> apply_under(const pairing::PendingDecision& decision,
                                                   const std::string& faults) {
    const auto batch = reviewed_batch({decision});
    drive_->refuse(std::string(kLibfuse2Drive) + faults);
    auto outcomes = apply(batch);
    drive_->refuse(std::string(kLibfuse2Drive));
    EXPECT_EQ(outcomes.size(), 1u);
    return {outcomes.empty() ? ApplyOutcome{} : outcomes.front(), journal_id(batch.operations.front())};
  }

  ActionOutcome undo(const std::string& id, const std::string& faults = "") {
    drive_->refuse(std::string(kLibfuse2Drive) + faults);
    auto outcome = undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4());
    drive_->refuse(std::string(kLibfuse2Drive));
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(ActionOutcome{});
  }

  // An undo while the drive refuses the unlinks leaves the photo under both names and says that it
  // may have changed something; the next undo, once the drive answers, removes the extra name.
  void expect_undone_after_a_refused_undo(const std::string& id, const std::map<std::string, std::string>& both) {
    const ActionOutcome refused = undo(id, "unlink EIO .jpg\n");
    EXPECT_EQ(refused.status, "failed");
    EXPECT_TRUE(refused.message.starts_with("Undo failed and may need manual recovery: ")) << refused.message;
    EXPECT_NE(refused.message.find("are both names of the photo now"), std::string::npos) << refused.message;
    EXPECT_EQ(drive_files(), both);
    EXPECT_EQ(undo(id).status, "undone");
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));
  }

  // A delete of a.jpg on the answering drive makes one entry in the drive's Trash with one record,
  // and its undo leaves nothing there.
  void expect_delete_applies_with_its_record_and_undoes() {
    const fs::path disk_trash = drive_->mount_point() / ".Trash-0";
    const auto [again, again_id] = apply_under(decision_for("a.jpg", DecisionAction::Delete), "");
    ASSERT_NE(as_applied(again), nullptr);
    EXPECT_EQ(files_below(disk_trash / "files").size(), 1u);
    EXPECT_EQ(files_below(disk_trash / "info").size(), 1u);
    EXPECT_EQ(undo(again_id).status, "undone");
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));
  }

  // The sweep of leftovers that the next apply on the folder runs first.
  void sweep() {
    sweep_change_leftovers(*workspace_, folder(),
                           desktop::open_trash_folders(workspace_->user_trash_dir, workspace_->trash_dir));
  }

  // The change's entry in the History.
  OperationEntry history_of(const std::string& id) {
    const auto history = list_operation_history(*workspace_);
    EXPECT_TRUE(history.has_value());
    for (const OperationEntry& entry : history.value_or(std::vector<OperationEntry>{})) {
      if (entry.id == id) return entry;
    }
    ADD_FAILURE() << "no history entry for " << id;
    return OperationEntry{};
  }

  // Far more spare drives than the free device numbers below the drive's on a busy machine.
  static constexpr int kSpareDrivesBound = 64;

  // The drive taken out and put back, with the program started again: another drive mounted
  // meanwhile takes the device number it had, so it comes back under another one, with the same
  // inode numbers (the test drive gives its backing folder's).
  void remount() {
    struct stat before {};
    ASSERT_EQ(::stat(root_.c_str(), &before), 0);
    workspace_.reset();
    drive_.reset();
    {
      // A mount takes the lowest free device number: spare drives take the free ones up to the
      // number the drive had, so that the drive comes back under a higher one.
      std::list<platform::test_support::FaultDrive> spares;
      for (int i = 0; i < kSpareDrivesBound; ++i) {
        const auto& spare = spares.emplace_back(temp_ / ("spare-" + std::to_string(i)));
        BRISVALE_NEED_FAULT_DRIVE(spare);
        struct stat taken {};
        ASSERT_EQ(::stat(spare.mount_point().c_str(), &taken), 0);
        if (minor(taken.st_dev) >= minor(before.st_dev)) break;
      }
      drive_.emplace(temp_.path());
      BRISVALE_NEED_FAULT_DRIVE(*drive_);
    }
    drive_->refuse(std::string(kLibfuse2Drive));
    struct stat after {};
    ASSERT_EQ(::stat(root_.c_str(), &after), 0);
    EXPECT_NE(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    restart();
  }

  std::optional<platform::test_support::FaultDrive> drive_;
};

void expect_needs_attention(const ApplyOutcome& outcome) {
  const FailedOutcome* failed = as_failed(outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->code, "unknown");
  EXPECT_FALSE(failed->retryable);
  EXPECT_EQ(failed->message, kNeedsAttention);
}

// The last case is a drive that can no longer be asked about the old name once its unlink failed
// (a FUSE daemon that died between two calls): the photo may have two names all the same.
TEST_F(RefusingDriveTest, MoveLeftUnderTwoNamesIsParkedThenCompletedByReconcile) {
  for (const char* faults : {"unlink EIO\n", "unlink EPERM\n", "unlink EIO Photos/a.jpg\nlost EIO Photos/a.jpg\n"}) {
    SCOPED_TRACE(faults);
    const auto [outcome, id] = apply_under(decision_for("a.jpg", DecisionAction::Keep, "Sorted"), faults);
    expect_needs_attention(outcome);
    EXPECT_EQ(journal_entry(id)->state, OperationState::NeedsAttention);
    const std::string detail = detail_of(id);
    EXPECT_NE(detail.find("a.jpg was left with a second name, Sorted/a.jpg"), std::string::npos) << detail;
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"},
                                                                 {"Photos/Sorted/a.jpg", "photo a"}}));

    // The drive answers again: the old name goes and the move stands.
    EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
              (ActionOutcome{"applied", "The change had completed. It is now recorded as applied and can be undone."}));
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/Sorted/a.jpg", "photo a"}}));
    expect_undone_after_a_refused_undo(
        id, {{"Photos/a.jpg", "photo a"}, {"Photos/Sorted/a.jpg", "photo a"}});
  }
}

TEST_F(RefusingDriveTest, DeleteLeftUnderTwoNamesKeepsNoTrashRecordAndIsReleasedByReconcile) {
  struct Case {
    const char* name;
    const char* faults;  // besides the unlinks of the photo's names
    const char* detail;  // a part of the History detail
  } cases[] = {
      {"EIO, record removed", "unlink EIO .jpg\n", "was left with a second name in Trash"},
      {"EPERM, record kept", "unlink EPERM .jpg\nunlink EPERM .trashinfo\n", "its Trash record could not be removed"},
  };
  const fs::path disk_trash = drive_->mount_point() / ".Trash-0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [outcome, id] = apply_under(decision_for("a.jpg", DecisionAction::Delete), c.faults);
    expect_needs_attention(outcome);
    EXPECT_EQ(journal_entry(id)->state, OperationState::NeedsAttention);
    const std::string detail = detail_of(id);
    EXPECT_NE(detail.find("a.jpg was left with a second name in Trash"), std::string::npos) << detail;
    EXPECT_NE(detail.find("in Trash at " + (disk_trash / "files" / "$R").string()), std::string::npos) << detail;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    // One file under two names on the drive, and nowhere else: no second Trash was tried.
    EXPECT_EQ(files_below(disk_trash / "files").size(), 1u);
    EXPECT_EQ(photo_files(), (std::map<std::string, std::string>{{"a.jpg", "photo a"}}));

    // The drive answers again: the Trash name and any record of it go, and the photo is untouched.
    EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "retryable");
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));

    // The delete applied again makes one Trash entry with its record, and undoes.
    expect_delete_applies_with_its_record_and_undoes();
  }
}

// An undo of a delete while the drive refuses the unlinks links the photo back from the drive's
// Trash and can remove neither name; the Trash record goes, since the photo is in place. The next
// undo, once the drive answers, removes the Trash name, so the photo has one name again.
TEST_F(RefusingDriveTest, DeleteUndoneUnderTwoNamesIsFinishedByTheNextUndo) {
  const auto [outcome, id] = apply_under(decision_for("a.jpg", DecisionAction::Delete), "");
  ASSERT_NE(as_applied(outcome), nullptr);
  const fs::path disk_trash = drive_->mount_point() / ".Trash-0";
  const auto trashed = files_below(disk_trash / "files");
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(files_below(disk_trash / "info").size(), 1u);
  expect_undone_after_a_refused_undo(
      id, {{"Photos/a.jpg", "photo a"}, {".Trash-0/files/" + trashed.begin()->first, "photo a"}});
  EXPECT_TRUE(files_below(disk_trash / "info").empty());
  EXPECT_EQ(undo(id).status, "already_undone");
}

// The undo's names are recorded before its move back, so what a refusal leaves under them is the
// next sweep's to settle once the drive answers: a Trash record that the drive would not remove
// beside the photo restored in place; the empty file that reserved the photo's old place on a
// drive without hard links, where the move back over it failed and it could not be removed; and
// the name a delete or a move gave the photo, left as its second name when the drive would not
// unlink it after linking the photo back. The sweep that removes that name finishes the undo, and
// writes its receipt: the History reads it as undone. A receipt that cannot be written keeps the
// names, and the next sweep writes it.
TEST_F(RefusingDriveTest, WhatARefusedUndoLeftGoesWithTheNextSweep) {
  const auto disk_trash = platform::top_dir_trash(drive_->mount_point(), ::getuid());
  ASSERT_TRUE(disk_trash.has_value());
  const auto expect_undone = [&](const std::string& id, const std::string& photo) {
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/" + photo, "photo a"}}));
    const OperationEntry entry = history_of(id);
    EXPECT_TRUE(entry.undone);
    EXPECT_FALSE(entry.can_undo);
    EXPECT_TRUE(load_names(id).empty());
    EXPECT_EQ(undo(id).status, "already_undone");
  };
  for (const std::string photo : {"a.jpg"}) {
    SCOPED_TRACE(platform::utf8_lossy(photo));
    fs::remove(root_ / "a.jpg");
    open_photos({{photo, "photo a"}});
    {
      SCOPED_TRACE("a delete restored, its record kept");
      const auto [outcome, id] = apply_under(decision_for(photo, DecisionAction::Delete), "");
      ASSERT_NE(as_applied(outcome), nullptr);
      EXPECT_EQ(undo(id, "unlink EIO .trashinfo\n").status, "undone");
      EXPECT_EQ(photo_files(), (std::map<std::string, std::string>{{photo, "photo a"}}));
      EXPECT_EQ(files_below(disk_trash->info).size(), 1u);
      sweep();
      expect_undone(id, photo);
    }
    {
      SCOPED_TRACE("a move back over a reserve");
      constexpr std::string_view kNoLinks = "link EPERM\n";
      const auto [outcome, id] =
          apply_under(decision_for(photo, DecisionAction::Keep, "Sorted"), std::string(kNoLinks));
      ASSERT_NE(as_applied(outcome), nullptr);
      EXPECT_EQ(undo(id, std::string(kNoLinks) + "rename EIO\nunlink EIO Photos/" + photo + "\n").status, "failed");
      EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/" + photo, ""},
                                                                   {"Photos/Sorted/" + photo, "photo a"}}));
      sweep();
      EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/Sorted/" + photo, "photo a"}}));
      EXPECT_EQ(undo(id).status, "undone");
      expect_undone(id, photo);
    }
    {
      SCOPED_TRACE("a delete undone under two names");
      const auto [outcome, id] = apply_under(decision_for(photo, DecisionAction::Delete), "");
      ASSERT_NE(as_applied(outcome), nullptr);
      EXPECT_EQ(undo(id, "unlink EIO .jpg\n").status, "failed");
      EXPECT_EQ(drive_files().size(), 2u);
      sweep();
      expect_undone(id, photo);
    }
    {
      SCOPED_TRACE("a move undone under two names, its receipt refused once");
      const auto [outcome, id] = apply_under(decision_for(photo, DecisionAction::Keep, "Sorted"), "");
      ASSERT_NE(as_applied(outcome), nullptr);
      EXPECT_EQ(undo(id, "unlink EIO .jpg\n").status, "failed");
      EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/" + photo, "photo a"},
                                                                   {"Photos/Sorted/" + photo, "photo a"}}));
      exec_on(workspace_->journal,
              "CREATE TEMP TRIGGER refuse_undo_receipt BEFORE INSERT ON undo_receipts_v1 "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
      sweep();
      exec_on(workspace_->journal, "DROP TRIGGER refuse_undo_receipt");
      // The photo is back in place alone; the names wait for the receipt.
      EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/" + photo, "photo a"}}));
      EXPECT_FALSE(history_of(id).undone);
      EXPECT_FALSE(load_names(id).empty());
      sweep();
      expect_undone(id, photo);
    }
  }
}

// The sweep hashes the photo of a change whose undo stopped under two names before it settles
// them. The change is not held busy meanwhile, so an Undo asked for at that moment is not refused
// as one in progress; the sweep still finishes the undo once the photo has been read.
TEST_F(RefusingDriveTest, TheSweepHoldsAChangeBusyOnlyWhileItChangesItsNames) {
  struct Case {
    const char* name;
    DecisionAction action;
    std::optional<std::string> destination;
  };
  const Case cases[] = {
      {"delete", DecisionAction::Delete, std::nullopt},
      {"move", DecisionAction::Keep, "Sorted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [outcome, id] = apply_under(decision_for("a.jpg", c.action, c.destination), "");
    ASSERT_NE(as_applied(outcome), nullptr);
    EXPECT_EQ(undo(id, "unlink EIO .jpg\n").status, "failed");
    ASSERT_EQ(drive_files().size(), 2u);

    drive_->refuse(std::string(kLibfuse2Drive) + "read hold /Photos/a.jpg\n");
    std::thread sweep([this] {
      sweep_change_leftovers(*workspace_, folder(),
                             desktop::open_trash_folders(workspace_->user_trash_dir, workspace_->trash_dir));
    });
    const std::optional<std::string> held = drive_->wait_until_held();
    bool busy_while_hashing = true;
    if (held) busy_while_hashing = !desktop::try_begin_operation(folder().path, id).has_value();
    drive_->refuse(std::string(kLibfuse2Drive));
    sweep.join();
    ASSERT_EQ(held, "/Photos/a.jpg");
    EXPECT_FALSE(busy_while_hashing);
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));
    EXPECT_TRUE(load_names(id).empty());
    EXPECT_EQ(undo(id).status, "already_undone");
  }
}

// An undo that the drive refused part way can be tried again once the drive answers, on every form
// a move takes: the no-replace rename, the link and unlink, and the rename over an empty file that
// reserves the old place first where the drive has no hard links. Whatever the refused undo left
// (the reserve under the photo's old name included), the next undo, or the reconciliation the
// History offers, brings the photo back under its old name alone, and the History reads undone with
// no name left recorded. An answer that speaks of the reserve names the old place and the failed move.
TEST_F(RefusingDriveTest, AnUndoRefusedPartWayIsFinishedOnceTheDriveAnswers) {
  constexpr std::string_view kRenameForm = "";
  constexpr std::string_view kReservingForm = "noreplace EINVAL\nlink EPERM\n";
  struct Form {
    const char* name;
    std::string_view answers;
  } forms[] = {{"rename form", kRenameForm}, {"link form", kLibfuse2Drive}, {"reserving form", kReservingForm}};
  struct Refusal {
    const char* name;
    const char* faults;
  } refusals[] = {
      {"renames refused", "rename EIO\n"},
      {"unlinks refused", "unlink EIO\n"},
      {"renames and unlinks refused", "rename EIO\nunlink EIO\n"},
      {"every change after the reserve refused", "rename EIO\nunlink EIO\nlink EIO\nwrite EIO\nfsync EIO\n"},
  };
  struct Change {
    const char* name;
    DecisionAction action;
    std::optional<std::string> destination;
  } changes[] = {{"delete", DecisionAction::Delete, std::nullopt},
                 {"move", DecisionAction::Keep, std::string("Sorted")}};
  for (const Form& form : forms) {
    for (const Change& change : changes) {
      for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(std::string(form.name) + ", " + change.name + ", " + refusal.name);
        const auto batch = reviewed_batch({decision_for("a.jpg", change.action, change.destination)});
        drive_->refuse(std::string(form.answers));
        const auto applied = apply(batch);
        ASSERT_EQ(applied.size(), 1u);
        ASSERT_NE(as_applied(applied.front()), nullptr);
        const std::string id = journal_id(batch.operations.front());

        drive_->refuse(std::string(form.answers) + refusal.faults);
        const auto first = undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4());
        drive_->refuse(std::string(form.answers));
        ASSERT_TRUE(first.has_value());
        if (first->message.find("empty file") != std::string::npos) {
          EXPECT_NE(first->message.find("reserved a.jpg could not be removed"), std::string::npos) << first->message;
          EXPECT_EQ(first->message.find("the new name"), std::string::npos) << first->message;
          EXPECT_EQ(first->message.find("filesystem check"), std::string::npos) << first->message;
        }

        // What the History offers, taken until it offers nothing more; never a refusal.
        for (int offer = 0; offer < 3; ++offer) {
          const OperationEntry entry = history_of(id);
          if (entry.can_reconcile) {
            EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "applied");
          } else if (entry.can_undo) {
            const auto again = undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4());
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(again->status, "undone") << again->message;
          } else {
            break;
          }
        }
        sweep();
        EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));
        const OperationEntry entry = history_of(id);
        EXPECT_TRUE(entry.undone);
        EXPECT_FALSE(entry.can_undo);
        EXPECT_FALSE(entry.can_reconcile);
        EXPECT_TRUE(load_names(id).empty());
      }
    }
  }
}

// A move that the drive refuses names the drive's failed write, or the drive's missing way to make
// the change; never an unreadable photo or a missing permission. A drive without hard links moves
// the photo all the same.
TEST_F(RefusingDriveTest, RefusedMovesNameTheDrivesCause) {
  constexpr std::string_view kNotWritten = "The photo's drive could not be written. Nothing was changed.";
  constexpr std::string_view kCannot = "The photo's drive cannot make this change. Nothing was changed.";
  struct Case {
    const char* name;
    const char* faults;  // on a drive that has RENAME_NOREPLACE unless they say otherwise
    const char* code;    // none: applied
    bool retryable;
    std::string_view message;
  } cases[] = {
      {"rename fails", "rename EIO\n", "unavailable", true, kNotWritten},
      {"link fails", "noreplace EINVAL\nlink EIO\n", "unavailable", true, kNotWritten},
      {"no hard links, no exclusive create", "noreplace EINVAL\nlink EPERM\ncreate EOPNOTSUPP\n", "unsupported",
       false, kCannot},
      {"no hard links", "noreplace EINVAL\nlink EPERM\n", nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Keep, "Sorted")});
    drive_->refuse(c.faults);
    const auto outcomes = apply(batch);
    drive_->refuse("");
    ASSERT_EQ(outcomes.size(), 1u);
    if (c.code == nullptr) {
      ASSERT_NE(as_applied(outcomes[0]), nullptr);
      EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/Sorted/a.jpg", "photo a"}}));
      EXPECT_EQ(undo(journal_id(batch.operations[0])).status, "undone");
      continue;
    }
    const FailedOutcome* failed = as_failed(outcomes[0]);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->code, c.code);
    EXPECT_EQ(failed->retryable, c.retryable);
    EXPECT_EQ(failed->message, c.message);
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));
  }
}

// A drive with neither a no-replace rename nor hard links (exFAT or FAT through FUSE) moves a photo
// by renaming it over an empty file that reserves its new name. When the rename fails and the drive
// refuses to remove that empty file as well, the change is parked, not "nothing was changed", and
// no Trash record lists the empty file as the deleted photo. Once the drive answers, also after it
// was taken out and put back, reconciliation removes the empty file, the change is untouched, and
// its retry applies and undoes.
TEST_F(RefusingDriveTest, PlaceholderLeftByAFailedMoveIsParkedThenRemovedByReconcile) {
  constexpr std::string_view kNoHardLinks = "link EPERM\n";
  const fs::path disk_trash = drive_->mount_point() / ".Trash-0";
  struct Case {
    const char* name;
    DecisionAction action;
    const char* destination;
    const char* faults;  // besides the missing hard links
    const char* detail;  // a part of the History detail
    size_t records_left;  // in the drive's Trash: none unless the drive refused its removal too
    size_t files_when_applied;
    bool remounted;  // the drive taken out and put back before the reconciliation
  } cases[] = {
      {"move", DecisionAction::Keep, "Sorted", "rename EIO Sorted/a.jpg\nunlink EIO Sorted/a.jpg\n",
       "a.jpg was not moved, and an empty file may hold its new name, Sorted/a.jpg", 0, 1, false},
      {"delete", DecisionAction::Delete, nullptr, "rename EIO .jpg\nunlink EIO .jpg\n",
       "an empty file may hold its Trash name at ", 0, 2, false},  // the photo in the Trash, and its record
      {"delete, record kept", DecisionAction::Delete, nullptr,
       "rename EIO .jpg\nunlink EIO .jpg\nunlink EIO .trashinfo\n", "its Trash record could not be removed", 1, 2,
       false},
      {"move, the drive mounted again", DecisionAction::Keep, "Sorted",
       "rename EIO Sorted/a.jpg\nunlink EIO Sorted/a.jpg\n",
       "a.jpg was not moved, and an empty file may hold its new name, Sorted/a.jpg", 0, 1, true},
      {"delete, record kept, the drive mounted again", DecisionAction::Delete, nullptr,
       "rename EIO .jpg\nunlink EIO .jpg\nunlink EIO .trashinfo\n", "its Trash record could not be removed", 1, 2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> destination =
        c.destination ? std::optional<std::string>(c.destination) : std::nullopt;
    const auto [outcome, id] =
        apply_under(decision_for("a.jpg", c.action, destination), std::string(kNoHardLinks) + c.faults);
    expect_needs_attention(outcome);
    EXPECT_EQ(journal_entry(id)->state, OperationState::NeedsAttention);
    const std::string detail = detail_of(id);
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    // The photo, one empty file and any record the drive kept.
    const auto left = drive_files();
    EXPECT_EQ(left.size(), 2u + c.records_left);
    EXPECT_EQ(left.count("Photos/a.jpg"), 1u);
    EXPECT_EQ(files_below(disk_trash / "info").size(), c.records_left);
    for (const auto& [name, bytes] : files_below(disk_trash / "files")) EXPECT_EQ(bytes, "") << name;
    if (c.destination) {
      EXPECT_EQ(left.count("Photos/Sorted/a.jpg") ? left.at("Photos/Sorted/a.jpg") : "none", "");
    }
    if (c.remounted) {
      remount();
      if (HasFatalFailure() || IsSkipped()) return;
    }

    EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "retryable");
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));

    drive_->refuse(std::string(kLibfuse2Drive) + std::string(kNoHardLinks));
    const auto batch = reviewed_batch({decision_for("a.jpg", c.action, destination)});
    const auto again = apply(batch);
    drive_->refuse(std::string(kLibfuse2Drive));
    ASSERT_EQ(again.size(), 1u);
    ASSERT_NE(as_applied(again[0]), nullptr);
    EXPECT_EQ(drive_files().size(), c.files_when_applied);
    EXPECT_EQ(undo(journal_id(batch.operations[0]), std::string(kNoHardLinks)).status, "undone");
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));
  }
}

// The same empty file after a stop between the reserve and the rename, as when the park cannot be
// written either: the change stays in flight, and reconciliation removes the empty file and finds
// the photo untouched.
TEST_F(RefusingDriveTest, PlaceholderOfAnInterruptedMoveIsRemovedByReconcile) {
  exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_park BEFORE UPDATE ON operations_v1 "
                               "WHEN NEW.state = 'needs_attention' BEGIN SELECT RAISE(ABORT, 'full'); END");
  const auto [outcome, id] = apply_under(decision_for("a.jpg", DecisionAction::Keep, "Sorted"),
                                         "link EPERM\nrename EIO Sorted/a.jpg\nunlink EIO Sorted/a.jpg\n");
  exec_on(workspace_->journal, "DROP TRIGGER no_park");
  expect_needs_attention(outcome);
  EXPECT_EQ(journal_entry(id)->state, OperationState::InFlight);
  EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"},
                                                               {"Photos/Sorted/a.jpg", ""}}));
  EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "retryable");
  EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));
}

// The journal refuses the identity of the empty file that reserves a name, right after the drive
// made it, and the drive refuses to remove it again: the same empty file as after a stop between
// the reserve and the record of its identity. It was written as its name was recorded, which proves
// it the change's own: once both answer, the reconciliation removes it from a move's new name, and
// the undo tried again from the photo's old place, which it moves the photo back to. That holds for
// an undo whose first read of the photo takes longer than the seconds a date proves a reserve by
// (a video, or a large file on a card reader): the undo dates its names after it has read the
// photo. The failed undo names the journal's write as its cause, not an error of the drive.
TEST_F(RefusingDriveTest, AReserveWhoseIdentityWasRefusedGoesOnceTheDriveAnswers) {
  // Longer than the 5 s within which an empty file's last write proves it reserved when its name
  // was recorded: the time that passes is what the slow rows are about.
  constexpr auto kPastTheDateWindow = std::chrono::seconds(6);
  constexpr std::string_view kNoHardLinks = "link EPERM\n";
  const auto refuse_identities = [this](bool refused) {
    exec_on(workspace_->journal, refused ? "CREATE TEMP TRIGGER no_identity BEFORE UPDATE ON operation_names_v1 "
                                           "WHEN NEW.placeholder_inode IS NOT NULL BEGIN SELECT RAISE(ABORT, 'full'); "
                                           "END"
                                         : "DROP TRIGGER no_identity");
  };
  struct Case {
    const char* name;
    DecisionAction action;
    std::optional<std::string> destination;
    bool in_the_undo;
    const char* faults;  // besides the missing hard links
    std::map<std::string, std::string> left;
    const char* slow_read = nullptr;  // the undo's read of the photo held past the date window
  } cases[] = {
      {"a move's new name", DecisionAction::Keep, "Sorted", false, "unlink EIO Sorted/a.jpg\n",
       {{"Photos/a.jpg", "photo a"}, {"Photos/Sorted/a.jpg", ""}}},
      {"a moved photo's old place", DecisionAction::Keep, "Sorted", true, "unlink EIO Photos/a.jpg\n",
       {{"Photos/a.jpg", ""}, {"Photos/Sorted/a.jpg", "photo a"}}},
      {"a deleted photo's old place", DecisionAction::Delete, std::nullopt, true, "unlink EIO Photos/a.jpg\n", {}},
      {"a moved photo's old place, the photo read slowly", DecisionAction::Keep, "Sorted", true,
       "unlink EIO Photos/a.jpg\n", {{"Photos/a.jpg", ""}, {"Photos/Sorted/a.jpg", "photo a"}},
       "read hold Sorted/a.jpg\n"},
      {"a deleted photo's old place, the photo read slowly", DecisionAction::Delete, std::nullopt, true,
       "unlink EIO Photos/a.jpg\n", {}, "read hold .jpg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string faults = std::string(kNoHardLinks) + c.faults;
    if (!c.in_the_undo) refuse_identities(true);
    const auto [outcome, id] = apply_under(decision_for("a.jpg", c.action, c.destination),
                                           c.in_the_undo ? std::string(kNoHardLinks) : faults);
    if (!c.in_the_undo) {
      refuse_identities(false);
      expect_needs_attention(outcome);
      EXPECT_EQ(drive_files(), c.left);
      EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "retryable");
    } else {
      ASSERT_NE(as_applied(outcome), nullptr);
      refuse_identities(true);
      ActionOutcome failed;
      if (c.slow_read) {
        drive_->refuse(std::string(kLibfuse2Drive) + faults + c.slow_read);
        std::thread undoing([&] {
          failed = undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4()).value_or(ActionOutcome{});
        });
        const bool held = drive_->wait_until_held().has_value();
        if (held) std::this_thread::sleep_for(kPastTheDateWindow);
        drive_->refuse(std::string(kLibfuse2Drive) + faults);
        undoing.join();
        drive_->refuse(std::string(kLibfuse2Drive));
        ASSERT_TRUE(held);
      } else {
        failed = undo(id, faults);
      }
      EXPECT_EQ(failed.status, "failed");
      EXPECT_NE(failed.message.find("the record of the empty file that reserved a.jpg could not be written "
                                    "(operation journal error"),
                std::string::npos)
          << failed.message;
      EXPECT_EQ(failed.message.find("os error"), std::string::npos) << failed.message;
      refuse_identities(false);
      EXPECT_EQ(drive_files().count("Photos/a.jpg") ? drive_files().at("Photos/a.jpg") : "none", "");
      if (!c.left.empty()) {
        EXPECT_EQ(drive_files(), c.left);
      }
      const ActionOutcome again = undo(id, std::string(kNoHardLinks));
      EXPECT_EQ(again.status, "undone") << again.message;
      EXPECT_TRUE(history_of(id).undone);
      EXPECT_TRUE(load_names(id).empty());
    }
    EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"}}));
  }
}

// An empty file that the person put under the move's new name, after the drive had refused to
// remove the one the move reserved there, is not the change's: its inode and time are
// not the recorded ones. Reconciliation leaves it, says so, and finds the photo untouched.
TEST_F(RefusingDriveTest, PersonsOwnEmptyFileAtTheNewNameStays) {
  const auto [outcome, id] = apply_under(decision_for("a.jpg", DecisionAction::Keep, "Sorted"),
                                         "link EPERM\nrename EIO Sorted/a.jpg\nunlink EIO Sorted/a.jpg\n");
  expect_needs_attention(outcome);
  const fs::path reserved = root_ / "Sorted" / "a.jpg";
  ASSERT_EQ(fs::file_size(reserved), 0u);
  // The person's own empty file, copied in with the time it was made.
  fs::remove(reserved);
  test_support::write_file_bytes(reserved, "");
  fs::last_write_time(reserved, fs::last_write_time(reserved) - std::chrono::hours(24));

  EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "retryable");
  EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/a.jpg", "photo a"},
                                                               {"Photos/Sorted/a.jpg", ""}}));
  EXPECT_NE(detail_of(id).find("the empty file at Sorted/a.jpg, which nothing proves this change made, was left"),
            std::string::npos)
      << detail_of(id);
  // Nor does the next apply on the folder take it.
  const auto [again, again_id] = apply_under(decision_for("a.jpg", DecisionAction::Delete), "");
  ASSERT_NE(as_applied(again), nullptr);
  EXPECT_EQ(drive_files().count("Photos/Sorted/a.jpg"), 1u);
}

// A link into the drive's Trash that failed leaves the record written before it; the change is
// released, not parked. Once the drive answers, the next apply on the folder removes the record
// from the change's recorded Trash name, whatever that apply does, and the name is forgotten.
TEST_F(RefusingDriveTest, RecordOfAFailedLinkGoesAtTheNextApplyOnTheFolder) {
  const fs::path disk_trash = drive_->mount_point() / ".Trash-0";
  const auto [outcome, id] =
      apply_under(decision_for("a.jpg", DecisionAction::Delete), "link EIO .jpg\nunlink EIO .trashinfo\n");
  const FailedOutcome* failed = as_failed(outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "The photo could not be moved to Trash. It was left in place.");
  EXPECT_EQ(files_below(disk_trash / "info").size(), 1u);
  EXPECT_FALSE(load_names(id).empty());

  const auto [moved, moved_id] = apply_under(decision_for("a.jpg", DecisionAction::Keep, "Sorted"), "");
  ASSERT_NE(as_applied(moved), nullptr);
  EXPECT_EQ(drive_files(), (std::map<std::string, std::string>{{"Photos/Sorted/a.jpg", "photo a"}}));
  EXPECT_TRUE(load_names(id).empty());
}

// A Trash record whose write, flush or removal failed while the photo stayed in place goes with
// the next delete of that photo once the drive answers: the drive's Trash then holds the photo
// with one record, and after its undo nothing at all.
TEST_F(RefusingDriveTest, TrashRecordLeftByAFailedDeleteGoesOnceTheDriveAnswers) {
  const fs::path disk_trash = drive_->mount_point() / ".Trash-0";
  struct Case {
    const char* name;
    const char* faults;
  } cases[] = {
      {"record write fails", "write EIO .trashinfo\nunlink EIO .trashinfo\n"},
      {"record flush fails", "fsync EIO .trashinfo\nunlink EIO .trashinfo\n"},
      {"record removal fails", "link EIO .jpg\nunlink EIO .trashinfo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [outcome, id] = apply_under(decision_for("a.jpg", DecisionAction::Delete), c.faults);
    const FailedOutcome* failed = as_failed(outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "The photo could not be moved to Trash. It was left in place.");
    EXPECT_EQ(files_below(disk_trash / "info").size(), 1u);  // the record the drive kept
    EXPECT_EQ(files_below(disk_trash / "files").size(), 0u);

    expect_delete_applies_with_its_record_and_undoes();
  }
}

}  // namespace
}  // namespace brisvale::app
