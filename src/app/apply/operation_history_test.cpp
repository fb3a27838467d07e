#include "app/apply/operation_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/apply/names/trash_folder.h"
#include "app/apply/recovery/undo.h"
#include "app/host/session_requests.h"
#include "app/review/reconcile_command.h"
#include "app/review/session_commands.h"
#include "app/store/statements.h"
#include "app/test_support/apply_fixture.h"
#include "platform/thumbnail_cache.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;

class OperationHistoryTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    fs::create_directory(root_ / "Keep");
    fs::create_directory(root_ / "Full");
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"c.jpg", "photo c"}});
    test_support::write_file_bytes(root_ / "Full" / "c.jpg", "taken");
  }

  std::vector<OperationEntry> list() {
    auto entries = list_operation_history(*workspace_);
    EXPECT_TRUE(entries.has_value()) << entries.error();
    return entries ? *entries : std::vector<OperationEntry>{};
  }

  // Applies the batch while the first name of its change, its release and the approval's finish
  // cannot be written: the entry stays in flight with the photo in place, as a stop before the
  // move leaves it. The triggers stay until a restart or `let_writes_through`.
  std::vector<ApplyOutcome> apply_stopped_before_the_move(const pairing::ApplyBatch& batch, std::string_view origin) {
    exec_on(workspace_->history, "CREATE TEMP TRIGGER no_finish BEFORE UPDATE ON approvals_v2 "
                                 "BEGIN SELECT RAISE(ABORT, 'stopped'); END");
    exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_name BEFORE INSERT ON operation_names_v1 "
                                 "BEGIN SELECT RAISE(ABORT, 'stopped'); END");
    exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_release BEFORE UPDATE ON operations_v1 WHEN "
                                 "OLD.state='in_flight' AND NEW.state='approved' "
                                 "BEGIN SELECT RAISE(ABORT, 'stopped'); END");
    return apply(batch, origin);
  }

  void let_writes_through() {
    exec_on(workspace_->journal, "DROP TRIGGER no_name");
    exec_on(workspace_->journal, "DROP TRIGGER no_release");
    exec_on(workspace_->history, "DROP TRIGGER no_finish");
  }

  void set_created_at(int64_t seconds) {
    auto db = workspace_->history.lock();
    ASSERT_TRUE(run_statement(**db, "UPDATE history_v1 SET created_at=?1", seconds));
  }
};

// The phone's batch_status of the batch's first operation: its "state".
std::string first_status(const pairing::SessionReply& reply) {
  const auto* message = std::get_if<pairing::session_reply::Message>(&reply);
  const auto* object = message ? message->value.as_object() : nullptr;
  const auto* operations = object ? object->find("operations") : nullptr;
  if (!operations || !operations->as_array() || operations->as_array()->empty()) return "none";
  const auto* fields = operations->as_array()->front().as_object();
  const auto* state = fields ? fields->find("state") : nullptr;
  return state && state->as_string() ? *state->as_string() : "none";
}

TEST_F(OperationHistoryTest, JoinsHistoryJournalAndOpenFolders) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete),
                                     decision_for("b.jpg", DecisionAction::Keep, "Keep"),
                                     decision_for("c.jpg", DecisionAction::Keep, "Full")});
  const auto outcomes = apply(batch, "phone");
  set_created_at(100);  // one second: the later insertion comes first
  ASSERT_TRUE(undo_applied_operation(*workspace_, folder(), "undo-1", journal_id(batch.operations[1])).has_value());

  const auto entries = list();
  ASSERT_EQ(entries.size(), 3u);
  const OperationEntry& released = entries[0];
  EXPECT_EQ(released.id, journal_id(batch.operations[2]));
  EXPECT_EQ(released.state, "approved");
  EXPECT_EQ(released.detail, "filesystem safety check failed: DestinationExists.");
  EXPECT_FALSE(released.can_undo);
  EXPECT_EQ(released.destination, "Full");

  const OperationEntry& undone = entries[1];
  EXPECT_EQ(undone.kind, "move");
  EXPECT_TRUE(undone.undone);
  EXPECT_FALSE(undone.can_undo);

  const OperationEntry& trashed = entries[2];
  EXPECT_EQ(trashed.operation_id, batch.operations[0].id);
  EXPECT_EQ(trashed.filename, "a.jpg");
  EXPECT_EQ(trashed.kind, "trash");
  EXPECT_EQ(trashed.destination, std::nullopt);
  EXPECT_EQ(trashed.origin, "phone");
  EXPECT_EQ(trashed.state, "applied");
  EXPECT_EQ(trashed.folder_name, "Photos");
  EXPECT_TRUE(trashed.can_undo);
  EXPECT_FALSE(trashed.can_reconcile);
  EXPECT_EQ(trashed.detail, std::nullopt);
  ASSERT_TRUE(trashed.trash_location.has_value());
  EXPECT_TRUE(trashed.trash_location->starts_with((temp_ / "xdg" / "Trash" / "files").string() + "/"));
  EXPECT_TRUE(fs::exists(*trashed.trash_location));
  EXPECT_EQ(trashed.created_at, 100);
  EXPECT_TRUE(trashed.completed_at.has_value());

  pairing::CompactJsonWriter writer;
  write_operation_entry(writer, released);
  EXPECT_EQ(writer.text(),
            R"({"id":")" + released.id + R"(","operationId":")" + released.operation_id +
                R"(","filename":"c.jpg","kind":"move","destination":"Full","origin":"phone","state":"approved",)"
                R"("undone":false,"folderName":"Photos","detail":"filesystem safety check failed: DestinationExists.",)"
                R"("trashLocation":null,"canUndo":false,"canReconcile":false,"createdAt":100,"completedAt":null})");

  // A closed folder: no name, nothing offered.
  {
    auto browser = workspace_->browser.lock();
    desktop::remove_open_folder(**browser, folder_id_);
  }
  const auto closed = list();
  EXPECT_EQ(closed[2].folder_name, std::nullopt);
  EXPECT_FALSE(closed[2].can_undo);
}

// A detail reads as a sentence: the reason the journal keeps gets its closing full stop, once.
TEST_F(OperationHistoryTest, DetailsEndAsSentences) {
  const auto batch = reviewed_batch({decision_for("c.jpg", DecisionAction::Keep, "Full")});
  ASSERT_NE(test_support::as_failed(apply(batch).at(0)), nullptr);
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"filesystem check failed: Operation not permitted (os error 1)",
       "filesystem check failed: Operation not permitted (os error 1)."},
      {"recovered: nothing had changed, so it is safe to retry", "recovered: nothing had changed, so it is safe to retry."},
      {"The photo is back. Nothing else was changed.", "The photo is back. Nothing else was changed."},
      {"Was it moved?", "Was it moved?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    exec_on(workspace_->journal, "UPDATE operations_v1 SET outcome='" + std::string(c.stored) + "' WHERE id='" +
                                     journal_id(batch.operations[0]) + "'");
    const auto entries = list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].detail, c.shown);
  }
}

TEST_F(OperationHistoryTest, NewestTwoHundredRowsAndRowsWithoutEntries) {
  {
    auto db = workspace_->history.lock();
    for (int i = 0; i < 205; ++i) {
      ASSERT_TRUE(run_statement(**db,
                                "INSERT INTO history_v1(journal_id,operation_id,root,filename,kind,batch_id,origin,"
                                "created_at) VALUES(?1,'op',?2,'x.jpg','none','b','desktop',?3)",
                                "j" + std::to_string(i), folder_path_text(root_), int64_t{i}));
    }
  }
  {
    auto journal = workspace_->journal.lock();
    for (int i : {0, 1, 2, 10, 204}) ASSERT_TRUE(desktop::record_intent(**journal, "j" + std::to_string(i), "intent"));
  }
  // Rows 0 to 4 are older than the newest 200; of those, only j10 and j204 have entries.
  const auto entries = list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "j204");
  EXPECT_EQ(entries[0].state, "pending");
  EXPECT_EQ(entries[0].detail, std::nullopt);
  EXPECT_EQ(entries[1].id, "j10");

  workspace_->journal.poison_for_test();
  EXPECT_EQ(list_operation_history(*workspace_).error(),
            "The desktop workspace is unavailable. Restart the desktop app.");
  workspace_->history.poison_for_test();
  EXPECT_EQ(list_operation_history(*workspace_).error(), "The operation history is unavailable.");
}

TEST_F(OperationHistoryTest, SettledByReconciliation) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Keep, "Keep")});
  exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_applied BEFORE UPDATE ON operations_v1 "
                               "WHEN NEW.state = 'applied' BEGIN SELECT RAISE(ABORT, 'full'); END");
  apply(batch);
  const auto in_flight = list();
  ASSERT_EQ(in_flight.size(), 1u);
  EXPECT_EQ(in_flight[0].state, "in_flight");
  EXPECT_TRUE(in_flight[0].can_reconcile);
  exec_on(workspace_->journal, "DROP TRIGGER no_applied");
  EXPECT_EQ(reconcile_history_entry(*workspace_, in_flight[0].id)->status, "applied");
  const auto settled = list();
  EXPECT_EQ(settled[0].state, "applied");
  EXPECT_EQ(settled[0].detail, "Settled by reconciliation.");
  EXPECT_TRUE(settled[0].can_undo);
}

// A change whose approval or claim could not be written never ran. When no run will take it up
// again (a desktop batch, or an approval whose run has ended) it is not listed as waiting; its
// decision stays in the review, and applying it later lists the photo once. Only a phone batch
// whose approval a new start found open can be sent again and take it up.
TEST_F(OperationHistoryTest, ChangesNoRunWillTakeUpAreNotListedAsWaiting) {
  struct Case {
    const char* name;
    const char* failing_write;  // the journal change that fails, as a trigger condition
    std::string origin;
    bool finish_fails;
    bool restart;
    std::optional<std::string> listed_state;  // before the decision is applied again
  };
  constexpr const char* kApproval = "OLD.state='pending' AND NEW.state='approved'";
  constexpr const char* kClaim = "OLD.state='approved' AND NEW.state='in_flight'";
  const Case cases[] = {
      {"desktop, approval not written", kApproval, "desktop", false, false, std::nullopt},
      {"desktop, claim not written", kClaim, "desktop", false, false, std::nullopt},
      {"desktop, neither claim nor finish written", kClaim, "desktop", true, false, std::nullopt},
      {"desktop, neither claim nor finish written, new start", kClaim, "desktop", true, true, std::nullopt},
      {"phone, approval not written", kApproval, "phone", false, false, std::nullopt},
      {"phone, claim not written", kClaim, "phone", false, false, std::nullopt},
      {"phone, neither approval nor finish written", kApproval, "phone", true, false, std::nullopt},
      {"phone, neither approval nor finish written, new start", kApproval, "phone", true, true, "pending"},
      {"phone, neither claim nor finish written, new start", kClaim, "phone", true, true, "approved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
    exec_on(workspace_->journal, std::string("CREATE TEMP TRIGGER no_write BEFORE UPDATE ON operations_v1 WHEN ") +
                                     c.failing_write + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    if (c.finish_fails) {
      exec_on(workspace_->history, "CREATE TEMP TRIGGER no_finish BEFORE UPDATE ON approvals_v2 "
                                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    const auto failed = apply(batch, c.origin);
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_NE(test_support::as_failed(failed[0]), nullptr);
    EXPECT_TRUE(fs::exists(root_ / "a.jpg"));
    if (c.restart) {
      restart();
      review({batch.operations[0].decision});  // as the restore reads the stored decisions back
    } else {
      exec_on(workspace_->journal, "DROP TRIGGER no_write");
      if (c.finish_fails) exec_on(workspace_->history, "DROP TRIGGER no_finish");
    }
    const auto listed = list();
    if (c.listed_state) {
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].state, *c.listed_state);
    } else {
      EXPECT_TRUE(listed.empty()) << listed[0].state;
    }

    // Applied again: by a replay where one can still run, otherwise by a new batch.
    const auto again = c.listed_state ? batch : reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
    const auto applied = apply(again, c.origin);
    ASSERT_EQ(applied.size(), 1u);
    ASSERT_NE(test_support::as_applied(applied[0]), nullptr) << test_support::as_failed(applied[0])->message;
    const auto after = list();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].filename, "a.jpg");
    EXPECT_EQ(after[0].state, "applied");
    EXPECT_EQ(after[0].id, journal_id(again.operations[0]));
  }
}

// A change whose first name the journal did not take is released to run again, with the photo
// untouched. On a full disk the release is not written either: the change is taken back all the
// same, and never listed in flight. After a new start (as after a stop before the move) it is in
// flight, and Reconcile releases it. Applied again, by a replay of the same phone batch (which
// takes the released change up) or by a new batch (which makes a new change), the photo's change
// is listed once, applied, and the released one never waits beside it.
TEST_F(OperationHistoryTest, AChangeReleasedByReconcileIsListedOnceAfterItsDecisionApplies) {
  struct Case {
    const char* name;
    std::string origin;
    DecisionAction action;
    std::optional<std::string> destination;
    bool replay;   // the same batch is sent again; otherwise a new batch
    bool restart;  // a new start, then Reconcile; otherwise the disk has space again
  };
  const Case cases[] = {
      {"desktop delete, applied again", "desktop", DecisionAction::Delete, std::nullopt, false, true},
      {"desktop move, applied again", "desktop", DecisionAction::Keep, "Keep", false, true},
      {"phone delete, same batch sent again", "phone", DecisionAction::Delete, std::nullopt, true, true},
      {"phone move, same batch sent again", "phone", DecisionAction::Keep, "Keep", true, true},
      {"phone delete, new batch", "phone", DecisionAction::Delete, std::nullopt, false, true},
      {"phone move, new batch", "phone", DecisionAction::Keep, "Keep", false, true},
      {"desktop delete, full disk, applied again", "desktop", DecisionAction::Delete, std::nullopt, false, false},
      {"desktop move, full disk, applied again", "desktop", DecisionAction::Keep, "Keep", false, false},
      {"phone delete, full disk, new batch", "phone", DecisionAction::Delete, std::nullopt, false, false},
      {"phone move, full disk, new batch", "phone", DecisionAction::Keep, "Keep", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const pairing::PendingDecision decision = decision_for("a.jpg", c.action, c.destination);
    const auto batch = reviewed_batch({decision});
    const auto failed = apply_stopped_before_the_move(batch, c.origin);
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_NE(test_support::as_failed(failed[0]), nullptr);
    const std::string released = journal_id(batch.operations[0]);
    if (c.restart) {
      restart();
      review({decision});  // as the restore reads the stored decisions back
      ASSERT_EQ(journal_entry(released)->state, desktop::OperationState::InFlight);
      constexpr std::string_view kReleased =
          "The photo was untouched. The change is approved again and can be retried.";
      EXPECT_EQ(*reconcile_history_entry(*workspace_, released), (ActionOutcome{"retryable", std::string(kReleased)}));
    } else {
      let_writes_through();
      const auto listed = list();
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].state, "approved");
      EXPECT_FALSE(listed[0].can_reconcile);
      // The phone reads it as the History does: released, its approval still open, never in flight.
      EXPECT_EQ(first_status(phone_batch_status(*workspace_, folder_id_, batch)), "unknown");
    }
    EXPECT_TRUE(fs::exists(root_ / "a.jpg"));

    const auto again = c.replay ? batch : reviewed_batch({decision});
    const auto applied = apply(again, c.origin);
    ASSERT_EQ(applied.size(), 1u);
    ASSERT_NE(test_support::as_applied(applied[0]), nullptr) << test_support::as_failed(applied[0])->message;
    const auto listed = list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, journal_id(again.operations[0]));
    EXPECT_EQ(listed[0].filename, "a.jpg");
    EXPECT_EQ(listed[0].state, "applied");
    EXPECT_TRUE(listed[0].can_undo);
  }
}

// A change that a stop left in flight before its first change, released by Reconcile ("approved
// again"), waits for its decision to be applied again. Once the person takes that decision out of
// the review (discarded on the desktop, or skipped from the phone), nothing will take the change
// up: the History leaves it out, before and after a new start, and the phone's batch status reads
// it as not applied. A decision made anew lists it again, until that decision applies.
TEST_F(OperationHistoryTest, AReleasedChangeWhoseDecisionIsDiscardedIsNotListedAsWaiting) {
  struct Case {
    const char* name;
    std::string origin;
    DecisionAction action;
    std::optional<std::string> destination;
    bool from_the_phone;  // the decision skipped from the phone; otherwise discarded on the desktop
    bool restart;         // a new start after the decision went
  };
  const Case cases[] = {
      {"desktop delete, discarded", "desktop", DecisionAction::Delete, std::nullopt, false, false},
      {"desktop move, discarded, new start", "desktop", DecisionAction::Keep, "Keep", false, true},
      {"phone delete, skipped from the phone", "phone", DecisionAction::Delete, std::nullopt, true, false},
      {"phone move, skipped from the phone, new start", "phone", DecisionAction::Keep, "Keep", true, true},
      {"phone move, discarded", "phone", DecisionAction::Keep, "Keep", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const pairing::PendingDecision decision = decision_for("a.jpg", c.action, c.destination);
    const auto batch = reviewed_batch({decision});
    ASSERT_NE(test_support::as_failed(apply_stopped_before_the_move(batch, c.origin).at(0)), nullptr);
    const std::string released = journal_id(batch.operations[0]);
    restart();
    review({decision});  // as the restore reads the stored decisions back
    ASSERT_EQ(reconcile_history_entry(*workspace_, released)->status, "retryable");
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].state, "approved");

    if (c.from_the_phone) {
      pairing::PendingDecision skipped = decision;
      skipped.revision += 1;
      skipped.action = DecisionAction::Skip;
      skipped.destination.reset();
      const pairing::SessionReply saved = phone_set_decision(
          *workspace_, folder_id_, pairing::body::SetDecision{review_session_id(folder_id_), skipped});
      ASSERT_TRUE(std::holds_alternative<pairing::session_reply::Message>(saved));
    } else {
      ASSERT_TRUE(discard_decision(*workspace_, folder_id_, decision.image.id).has_value());
    }
    if (c.restart) restart();
    EXPECT_TRUE(list().empty()) << list()[0].state;
    EXPECT_EQ(first_status(phone_batch_status(*workspace_, folder_id_, batch)), "not_applied");
    EXPECT_TRUE(fs::exists(root_ / "a.jpg"));

    // Decided anew and applied, the photo's change is listed once.
    pairing::PendingDecision anew = decision_for("a.jpg", c.action, c.destination);
    anew.revision = c.from_the_phone && !c.restart ? decision.revision + 2 : 1;
    const auto again = reviewed_batch({anew});
    ASSERT_EQ(list().size(), 1u);
    const auto applied = apply(again, c.origin);
    ASSERT_NE(test_support::as_applied(applied.at(0)), nullptr) << test_support::as_failed(applied[0])->message;
    const auto listed = list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, journal_id(again.operations[0]));
    EXPECT_EQ(listed[0].state, "applied");
  }
}

TEST_F(OperationHistoryTest, OpenTrashShowsTheComputersTrashAndTheOwnFolderOnlyWhenThatFails) {
  const fs::path trash = temp_ / "data" / "gone" / "trash";
  const std::string own = platform::file_uri_from_path(trash);
  using platform::LocationShown;
  struct Case {
    const char* name;
    LocationShown trash_answer;  // who took "trash:///" on
    LocationShown own_answer;    // who took the own folder on
    std::vector<std::string> asked;
    bool opened;
  } cases[] = {
      {"the computer's Trash", LocationShown::ByDefaultHandler, LocationShown::ByDefaultHandler, {"trash:///"}, true},
      // xdg-open started for "trash:///" cannot say that anything opened.
      {"no handler of trash:", LocationShown::ByXdgOpen, LocationShown::ByDefaultHandler, {"trash:///", own}, true},
      {"only xdg-open", LocationShown::ByXdgOpen, LocationShown::ByXdgOpen, {"trash:///", own}, true},
      {"no trash: location", LocationShown::NotStarted, LocationShown::ByDefaultHandler, {"trash:///", own}, true},
      {"no file manager", LocationShown::NotStarted, LocationShown::NotStarted, {"trash:///", own}, false},
  };
  // Deleted photos land in the own folder: it is the user's alone whatever the umask allows.
  const mode_t umask_before = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_ / "data" / "gone");
    std::vector<std::string> asked;
    const auto opened = open_trash_folder(trash, [&](const std::string& uri) {
      asked.push_back(uri);
      return uri == "trash:///" ? c.trash_answer : c.own_answer;
    });
    EXPECT_EQ(opened.has_value(), c.opened);
    if (!c.opened) {
      EXPECT_EQ(opened.error(), "The Trash folder could not be opened.");
    }
    EXPECT_EQ(asked, c.asked);
    for (const fs::path& made : {trash, trash.parent_path()}) {
      struct stat st {};
      ASSERT_EQ(::stat(made.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
  }
  ::umask(umask_before);
  // An own folder that cannot be made is not shown.
  test_support::write_file_bytes(temp_ / "file", "x");
  std::vector<std::string> asked;
  EXPECT_EQ(open_trash_folder(temp_ / "file" / "trash",
                              [&](const std::string& uri) {
                                asked.push_back(uri);
                                return uri == "trash:///" ? platform::LocationShown::NotStarted
                                                          : platform::LocationShown::ByDefaultHandler;
                              })
                .error(),
            "The Trash folder could not be opened.");
  EXPECT_EQ(asked, std::vector<std::string>{"trash:///"});
}

}  // namespace
}  // namespace brisvale::app
