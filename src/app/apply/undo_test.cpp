#include "app/apply/undo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/apply/leftover_sweep.h"
#include "app/apply/operation_history.h"
#include "app/apply/result_helpers.h"
#include "app/test_support/apply_fixture.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/operations/operation_outcome.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using test_support::as_applied;

class UndoTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    fs::create_directory(root_ / "Keep");
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}});
  }

  // Applies one decision and gives its journal id.
  std::string apply_one(const pairing::PendingDecision& decision) {
    const auto batch = reviewed_batch({decision});
    const auto outcomes = apply(batch);
    EXPECT_NE(as_applied(outcomes.at(0)), nullptr);
    return journal_id(batch.operations[0]);
  }

  std::expected<UndoResult, UndoFailure> undo(const std::string& id, const std::string& request = "") {
    return undo_applied_operation(*workspace_, folder(), request.empty() ? "undo-" + platform::uuid_v4() : request, id);
  }

  // An entry applied with the given outcome record, as an older version might have left it.
  std::string applied_with(const desktop::OperationOutcome& outcome) {
    const std::string id = folder_id_ + ":crafted-" + platform::uuid_v4();
    auto journal = workspace_->journal.lock();
    auto& db = **journal;
    auto entry = desktop::record_intent(db, id, "an earlier intent");
    const desktop::ApprovalKey key = desktop::approval_key(*entry);
    EXPECT_TRUE(desktop::approve_batch(db, std::span(&key, 1)).has_value());
    auto claimed = desktop::claim_operation(db, id);
    EXPECT_TRUE(desktop::complete_operation(db, std::get<desktop::OperationClaim>(*claimed),
                                            desktop::encode_outcome(outcome)).has_value());
    return id;
  }

  // Where the Trash holds the file that the applied change trashed.
  fs::path trashed_location(const std::string& id) {
    const auto outcome = desktop::parse_outcome(journal_entry(id)->outcome.value_or(""));
    EXPECT_TRUE(outcome && outcome->trash);
    return outcome && outcome->trash ? fs::path(outcome->trash->location) : fs::path();
  }

  std::optional<desktop::BusyGuard> busy_;
};

TEST_F(UndoTest, MovesBackRestoresAndAnswersAgainFromTheReceipt) {
  const std::string moved = apply_one(decision_for("a.jpg", DecisionAction::Keep, "Keep"));
  const std::string trashed = apply_one(decision_for("b.jpg", DecisionAction::Delete));
  ASSERT_FALSE(fs::exists(root_ / "a.jpg"));

  EXPECT_EQ(*undo(moved, "undo-1"), UndoResult(Undone{"moved back to a.jpg"}));
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
  EXPECT_FALSE(fs::exists(root_ / "Keep" / "a.jpg"));
  EXPECT_EQ(*undo(trashed), UndoResult(Undone{"restored from Trash"}));
  EXPECT_EQ(test_support::read_file_bytes(root_ / "b.jpg"), "photo b");

  // Again, with another request id or the same one: answered from the receipt, nothing moves.
  const auto files = photo_files();
  EXPECT_EQ(*undo(moved), UndoResult(AlreadyUndone{"moved back to a.jpg"}));
  EXPECT_EQ(*undo(moved, "undo-1"), UndoResult(AlreadyUndone{"moved back to a.jpg"}));
  EXPECT_EQ(photo_files(), files);
  // A request id that already undid another change.
  const auto reused = undo(trashed, "undo-1");
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(reused.error().text, "invalid operation: undo request id belongs to another operation");
  EXPECT_FALSE(reused.error().may_have_changed);

  EXPECT_EQ(*undo_history_entry(*workspace_, moved, "undo-2"),
            (ActionOutcome{"already_undone", "This was already undone."}));
  // Nothing was changed, so nothing needs recovering, and the change can still be undone.
  EXPECT_EQ(*undo_history_entry(*workspace_, trashed, "undo-1"),
            (ActionOutcome{"failed", "Undo failed, and nothing was changed: invalid operation: undo request id belongs "
                                     "to another operation."}));
  auto journal = workspace_->journal.lock();
  auto receipt = lookup_undo_receipt_locked(std::move(*journal), moved);
  ASSERT_TRUE(receipt && *receipt);
  EXPECT_EQ((*receipt)->receipt, "moved back to a.jpg");
}

struct RefusalCase {
  const char* name;
  // Prepares the situation; gives the journal id to undo.
  std::function<std::string(UndoTest&)> prepare;
  std::string expected;  // the refusal reason, or "undone: <receipt>"
};

TEST_F(UndoTest, RefusalsLeaveEverythingAsFound) {
  const auto organised = [](UndoTest& t) { return t.apply_one(t.decision_for("a.jpg", DecisionAction::Keep, "Keep")); };
  const auto trashed = [](UndoTest& t) { return t.apply_one(t.decision_for("b.jpg", DecisionAction::Delete)); };
  const RefusalCase cases[] = {
      {"edited after the move",
       [&](UndoTest& t) {
         const auto id = organised(t);
         test_support::write_file_bytes(t.root_ / "Keep" / "a.jpg", "edited");
         return id;
       },
       "the file was modified after it was moved"},
      {"moved file gone",
       [&](UndoTest& t) {
         const auto id = organised(t);
         fs::remove(t.root_ / "Keep" / "a.jpg");
         return id;
       },
       "the moved file is no longer there"},
      {"moved file is a folder now",
       [&](UndoTest& t) {
         const auto id = organised(t);
         fs::remove(t.root_ / "Keep" / "a.jpg");
         fs::create_directory(t.root_ / "Keep" / "a.jpg");
         return id;
       },
       "the moved file cannot be verified"},
      {"original place taken",
       [&](UndoTest& t) {
         const auto id = organised(t);
         test_support::write_file_bytes(t.root_ / "a.jpg", "newcomer");
         return id;
       },
       "a file now occupies the original location"},
      {"original place taken by a link",
       [&](UndoTest& t) {
         const auto id = organised(t);
         fs::create_symlink("nowhere", t.root_ / "a.jpg");
         return id;
       },
       "a file now occupies the original location"},
      {"already back by hand",
       [&](UndoTest& t) {
         const auto id = organised(t);
         fs::rename(t.root_ / "Keep" / "a.jpg", t.root_ / "a.jpg");
         return id;
       },
       "undone: nothing to change"},
      {"trashed, original place taken",
       [&](UndoTest& t) {
         const auto id = trashed(t);
         test_support::write_file_bytes(t.root_ / "b.jpg", "newcomer");
         return id;
       },
       "a file now occupies the original location"},
      // The same bytes, written anew: its times are not those of the file that was trashed.
      {"trashed, a copy in the original place",
       [&](UndoTest& t) {
         const auto id = trashed(t);
         test_support::write_file_bytes(t.root_ / "b.jpg", "photo b");
         return id;
       },
       "a file now occupies the original location"},
      // The very file the Trash holds, linked into the original place, as a restore leaves it
      // where the drive refused the unlinks: the undo is finished, and the Trash name goes.
      {"trashed, the Trash's entry linked into the original place",
       [&](UndoTest& t) {
         const auto id = trashed(t);
         fs::create_hard_link(t.trashed_location(id), t.root_ / "b.jpg");
         return id;
       },
       "undone: restored from Trash"},
      // The Trash no longer holds it either, but a copy is still not the trashed file.
      {"trashed, emptied from the Trash, a copy in the original place",
       [&](UndoTest& t) {
         const auto id = trashed(t);
         fs::remove(t.trashed_location(id));
         test_support::write_file_bytes(t.root_ / "b.jpg", "photo b");
         return id;
       },
       "a file now occupies the original location"},
      {"trashed, put back by hand",
       [&](UndoTest& t) {
         const auto id = trashed(t);
         fs::rename(t.trashed_location(id), t.root_ / "b.jpg");
         return id;
       },
       "undone: nothing to change"},
      {"receipt not restorable",
       [](UndoTest& t) {
         desktop::OperationOutcome outcome;
         outcome.before_path = "b.jpg";
         outcome.before = "1;1;0;1.0;0;0;" + std::string(64, '0');
         outcome.trash = desktop::TrashReceipt{"volume_trash", "/trash/files/b.jpg", "b.jpg", outcome.before, false};
         return t.applied_with(outcome);
       },
       "this app cannot restore from the OS Trash; recover it manually from /trash/files/b.jpg"},
      {"nothing moved",
       [](UndoTest& t) {
         desktop::OperationOutcome outcome;
         outcome.before_path = "b.jpg";
         outcome.before = "1;1;0;1.0;0;0;" + std::string(64, '0');
         return t.applied_with(outcome);
       },
       "this change did not move any file, so there is nothing to undo"},
      {"in progress",
       [&](UndoTest& t) {
         const auto id = organised(t);
         t.busy_ = desktop::try_begin_operation(t.folder().path, id);
         return id;
       },
       "this operation is currently in progress"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string id = c.prepare(*this);
    const auto files = photo_files();
    const auto result = undo(id);
    busy_.reset();
    ASSERT_TRUE(result.has_value()) << result.error().text;
    if (c.expected.starts_with("undone: ")) {
      EXPECT_EQ(*result, UndoResult(Undone{c.expected.substr(8)}));
      // The photo has its one name back.
      EXPECT_EQ(photo_files(), (std::map<std::string, std::string>{{"a.jpg", "photo a"}, {"b.jpg", "photo b"}}));
      continue;
    }
    EXPECT_EQ(*result, UndoResult(Refused{c.expected}));
    EXPECT_EQ(photo_files(), files);
  }
}

TEST_F(UndoTest, ChangesNotAppliedAreRefused) {
  for (auto state : {"pending", "approved", "in_flight", "needs_attention"}) {
    const std::string id = folder_id_ + ":" + state;
    auto journal = workspace_->journal.lock();
    auto& db = **journal;
    auto entry = desktop::record_intent(db, id, "intent");
    if (std::string_view(state) != "pending") {
      const desktop::ApprovalKey key = desktop::approval_key(*entry);
      ASSERT_TRUE(desktop::approve_batch(db, std::span(&key, 1)).has_value());
    }
    if (std::string_view(state) == "in_flight" || std::string_view(state) == "needs_attention") {
      auto claimed = desktop::claim_operation(db, id);
      if (std::string_view(state) == "needs_attention") {
        ASSERT_TRUE(desktop::park_operation(db, std::get<desktop::OperationClaim>(*claimed), "x"));
      }
    }
    journal.reset();
    EXPECT_EQ(*undo(id), UndoResult(Refused{"this change has not been applied"})) << state;
  }
}

TEST_F(UndoTest, HistoryCommandTexts) {
  const std::string moved = apply_one(decision_for("a.jpg", DecisionAction::Keep, "Keep"));
  EXPECT_EQ(undo_history_entry(*workspace_, folder_id_ + ":none", "undo-x").error(), "Unknown operation.");
  test_support::write_file_bytes(root_ / "a.jpg", "newcomer");
  EXPECT_EQ(
      *undo_history_entry(*workspace_, moved, "undo-x"),
      (ActionOutcome{"unavailable",
                     "Undo is not available, and nothing was changed: a file now occupies the original location."}));
  fs::remove(root_ / "a.jpg");
  EXPECT_EQ(*undo_history_entry(*workspace_, moved, "undo-y"),
            (ActionOutcome{"undone", "Undone. The photo is back where it was."}));
  {
    auto browser = workspace_->browser.lock();
    desktop::remove_open_folder(**browser, folder_id_);
  }
  EXPECT_EQ(*undo_history_entry(*workspace_, moved, "undo-z"),
            (ActionOutcome{"folder_closed", "Choose this photo folder again before undoing. Nothing was changed."}));
}

// The photo went back but its receipt could not be written: the undo reports a failure, and
// asking again is safe. A photo moved back, or restored from the Trash, is found in its place and
// recorded as undone, and the history no longer offers the undo.
TEST_F(UndoTest, ReceiptNotWrittenAfterTheMove) {
  const std::string moved = apply_one(decision_for("a.jpg", DecisionAction::Keep, "Keep"));
  const std::string trashed = apply_one(decision_for("b.jpg", DecisionAction::Delete));
  exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_receipt BEFORE INSERT ON undo_receipts_v1 "
                               "BEGIN SELECT RAISE(ABORT, 'full'); END");
  for (const std::string& id : {moved, trashed}) {
    const auto first = undo_history_entry(*workspace_, id, "undo-" + platform::uuid_v4());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, "failed") << first->message;
    EXPECT_TRUE(first->message.starts_with("Undo failed and may need manual recovery: ")) << first->message;
  }
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
  EXPECT_EQ(test_support::read_file_bytes(root_ / "b.jpg"), "photo b");
  EXPECT_EQ(photo_files().size(), 2u);

  exec_on(workspace_->journal, "DROP TRIGGER no_receipt");
  EXPECT_EQ(*undo(moved), UndoResult(Undone{"nothing to change"}));
  EXPECT_EQ(*undo_history_entry(*workspace_, trashed, "undo-" + platform::uuid_v4()),
            (ActionOutcome{"undone", "Undone. The photo is back where it was."}));
  EXPECT_EQ(*undo(trashed), UndoResult(AlreadyUndone{"nothing to change"}));
  const auto history = list_operation_history(*workspace_);
  ASSERT_TRUE(history.has_value());
  for (const OperationEntry& entry : *history) EXPECT_FALSE(entry.can_undo) << entry.id;
  EXPECT_EQ(test_support::read_file_bytes(root_ / "b.jpg"), "photo b");
  EXPECT_EQ(photo_files().size(), 2u);
}

// A stop between an undo's move back and the removal of its Trash record leaves the photo in
// place with a record that lists it as deleted: the next undo finds the photo back, and the record
// goes with it.
TEST_F(UndoTest, TheRecordOfAPhotoRestoredBeforeAStopGoesWithTheNextUndo) {
  const std::string trashed = apply_one(decision_for("b.jpg", DecisionAction::Delete));
  const fs::path location = trashed_location(trashed);
  const fs::path record =
      location.parent_path().parent_path() / "info" / (location.filename().string() + ".trashinfo");
  ASSERT_TRUE(fs::exists(record));
  fs::rename(location, root_ / "b.jpg");
  EXPECT_EQ(*undo(trashed), UndoResult(Undone{"nothing to change"}));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(test_support::read_file_bytes(root_ / "b.jpg"), "photo b");
}

// A change whose receipt's name could not be forgotten once it applied keeps that name recorded.
// When the person then brings the photo back by hand, the sweep finds it back in place, but the
// journal records no undo of the change (an undo records the photo's old place before it moves
// back): the sweep forgets the name and writes no undo's receipt, so the History never reads as
// undone what the program did not undo, and the Undo offered settles it.
TEST_F(UndoTest, APhotoBroughtBackByHandIsNotGivenAnUndoReceiptBySweep) {
  // How the names came to be recorded when the person brings the photo back: the receipt's name
  // whose forgetting failed, or an undo refused because the person's own file held the old place
  // (an empty one too, made long before, which nothing proves the undo's own reserve).
  enum class Before { ReceiptNameKept, UndoRefused, UndoRefusedByAnEmptyFile };
  struct Case {
    const char* name;
    DecisionAction action;
    std::optional<std::string> destination;
    Before before;
  };
  const Case cases[] = {
      {"deleted", DecisionAction::Delete, std::nullopt, Before::ReceiptNameKept},
      {"moved", DecisionAction::Keep, "Keep", Before::ReceiptNameKept},
      {"deleted, undo refused", DecisionAction::Delete, std::nullopt, Before::UndoRefused},
      {"moved, undo refused", DecisionAction::Keep, "Keep", Before::UndoRefused},
      {"deleted, undo refused by an empty file", DecisionAction::Delete, std::nullopt,
       Before::UndoRefusedByAnEmptyFile},
      {"moved, undo refused by an empty file", DecisionAction::Keep, "Keep", Before::UndoRefusedByAnEmptyFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fs::create_directory(root_ / "Keep");
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}});
    std::string id;
    if (c.before == Before::ReceiptNameKept) {
      exec_on(workspace_->journal, "CREATE TEMP TRIGGER keep_names BEFORE DELETE ON operation_names_v1 "
                                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
      id = apply_one(decision_for("b.jpg", c.action, c.destination));
      exec_on(workspace_->journal, "DROP TRIGGER keep_names");
      ASSERT_EQ(load_names(id).size(), 1u);
    } else {
      id = apply_one(decision_for("b.jpg", c.action, c.destination));
      if (c.before == Before::UndoRefused) {
        test_support::write_file_bytes(root_ / "b.jpg", "the person's own b");
      } else {
        test_support::write_file_bytes(root_ / "b.jpg", "");
        fs::last_write_time(root_ / "b.jpg", fs::last_write_time(root_ / "b.jpg") - std::chrono::hours(1));
      }
      const auto refused = undo(id);
      ASSERT_TRUE(refused.has_value());
      ASSERT_FALSE(std::holds_alternative<Undone>(*refused));
      fs::remove(root_ / "b.jpg");
    }
    const auto outcome = desktop::parse_outcome(journal_entry(id)->outcome.value_or(""));
    ASSERT_TRUE(outcome.has_value());
    if (outcome->trash) {
      const fs::path location = outcome->trash->location;
      fs::rename(location, root_ / "b.jpg");
      fs::remove(location.parent_path().parent_path() / "info" / (location.filename().string() + ".trashinfo"));
    } else {
      fs::rename(root_ / "Keep" / "b.jpg", root_ / "b.jpg");
    }

    sweep_change_leftovers(*workspace_, folder(),
                           desktop::open_trash_folders(workspace_->user_trash_dir, workspace_->trash_dir));
    EXPECT_TRUE(load_names(id).empty());
    {
      auto journal = workspace_->journal.lock();
      const auto receipt = desktop::find_undo_receipt(**journal, "", id);
      ASSERT_TRUE(receipt.has_value());
      EXPECT_FALSE(receipt->has_value()) << (*receipt)->receipt;
    }
    EXPECT_EQ(*undo(id), UndoResult(Undone{"nothing to change"}));
    EXPECT_EQ(test_support::read_file_bytes(root_ / "b.jpg"), "photo b");
  }
}

// A trashed photo that changed in the Trash folder is not brought back: no file moves and no
// receipt is written.
TEST_F(UndoTest, TrashedPhotoThatChangedIsNotRestored) {
  const std::string trashed = apply_one(decision_for("b.jpg", DecisionAction::Delete));
  const auto outcome = desktop::parse_outcome(*journal_entry(trashed)->outcome);
  ASSERT_TRUE(outcome && outcome->trash);
  test_support::write_file_bytes(outcome->trash->location, "edited in the Trash");
  const auto files = photo_files();
  const auto result = undo_history_entry(*workspace_, trashed, "undo-" + platform::uuid_v4());
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->status, "undone");
  EXPECT_EQ(photo_files(), files);
  EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
  auto journal = workspace_->journal.lock();
  auto receipt = lookup_undo_receipt_locked(std::move(*journal), trashed);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_FALSE(receipt->has_value());
}

}  // namespace
}  // namespace brisvale::app
