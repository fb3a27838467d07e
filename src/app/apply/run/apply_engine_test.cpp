/*
 * Runs the apply engine on real files in a temporary folder and compares the outcome, the state of
 * the journal entry and the files left behind. A test reviews some photos into a batch, then
 * breaks one thing before or during the run: a file, an earlier journal entry, a database write
 * stopped by a TEMP trigger, or a step of the move stopped by an injected fault. Some tests send
 * the batch through apply; others bind the approval themselves and call run_engine, so that they
 * can alter the context, add a hook or use the same approval twice.
 */
#include "app/apply/run/apply_engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <functional>

#include "app/apply/operation_history.h"
#include "app/store/statements.h"
#include "app/test_support/apply_fixture.h"
#include "desktop/busy/busy_registry.h"
#include "platform/move_faults.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using desktop::OperationState;
using pairing::DecisionAction;
using test_support::as_applied;
using test_support::as_failed;

// Opens four photos for each test: two plain ones that the cases change, one whose reserved name
// makes the engine refuse it (row F15), and a video for the check of a changed file that is not a
// picture.
class ApplyEngineTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    // The engine does not make destinations: row F12 names a folder that is not there and is
    // refused. Keep therefore has to exist before a move into it is tried.
    fs::create_directory(root_ / "Keep");
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"aux.jpg", "reserved name"}, {"v.mp4", "video"}});
  }

  // Leaves a journal entry in the given state under the id, as an earlier run would have.
  void leave_entry(const std::string& id, OperationState state) {
    // The journal stays locked through all the steps, each of which needs the state the one before
    // it left. The lock ends with this method, before the engine asks for the journal.
    auto journal = workspace_->journal.lock();
    auto& db = **journal;
    // This text is not an intent the engine would write. Rows F4 and F5 are still answered by the
    // entry's state, so the state has to be judged before the texts are compared; row F17 shows
    // the conflict a pending entry gives.
    auto entry = desktop::record_intent(db, id, "an earlier intent");
    ASSERT_TRUE(entry.has_value());
    const desktop::ApprovalKey key = desktop::approval_key(*entry);
    ASSERT_TRUE(desktop::approve_batch(db, std::span(&key, 1)).has_value());
    auto claimed = desktop::claim_operation(db, id);
    // Parking and completing both take this claim, so an entry cannot reach either state without
    // being claimed first.
    const auto& claim = std::get<desktop::OperationClaim>(*claimed);
    // A state other than the two handled here leaves the entry claimed, neither parked nor
    // completed.
    if (state == OperationState::NeedsAttention) {
      ASSERT_TRUE(desktop::park_operation(db, claim, "unclear").has_value());
    }
    if (state == OperationState::Applied) {
      ASSERT_TRUE(desktop::complete_operation(db, claim, "done").has_value());
    }
  }
};

// One way for a single operation to fail: the decision made, what is broken between the review and
// the run, the whole outcome expected and the journal state left behind. An empty state_after
// means that no entry exists under the id, which shows that the failure came before the intent was
// recorded.
struct FailureCase {
  const char* row;
  std::function<pairing::PendingDecision(ApplyEngineTest&)> decision;
  std::function<void(ApplyEngineTest&, const pairing::ApplyBatch&)> before_apply;
  FailedOutcome expected;  // operation id left empty
  std::optional<OperationState> state_after;
};

// For rows that start without an entry, the final state tells how far the run came: none means
// refused by a check, Pending recorded but not approved, Approved claimed and released again,
// InFlight or Applied that the photo had already moved. A change to the order of the engine's
// steps shows up here as another state.
TEST_F(ApplyEngineTest, FailureRows) {
  const auto del = [](const char* name) {
    // The name is captured by value; a reference to the parameter would dangle once del has
    // returned.
    return [=](ApplyEngineTest& t) { return t.decision_for(name, DecisionAction::Delete); };
  };
  // For rows where the decision alone causes the failure.
  const auto nothing = [](ApplyEngineTest&, const pairing::ApplyBatch&) {};
  // This answer is given before anything moves, so it may say that nothing was changed. The answer
  // for a change parked after its move, in ParkedAfterTheMove, must not.
  constexpr const char* kNeedsAttention =
      "An earlier change of this photo is not settled yet. Check what happened to it in the History, then apply "
      "again. Nothing was changed.";
  // The two edits of row F11 change the size as well as the bytes: "photo a" has 7 bytes and
  // "edited" 6, "video" has 5 and "longer video" 12.
  const FailureCase cases[] = {
      {"F4", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch& b) { t.leave_entry(t.journal_id(b.operations[0]), OperationState::NeedsAttention); },
       {"", "a.jpg", kNeedsAttention, "unavailable", false}, OperationState::NeedsAttention},
      {"F5", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch& b) { t.leave_entry(t.journal_id(b.operations[0]), OperationState::Applied); },
       {"", "a.jpg", "This change was applied, but its completion record is missing. Check the history on the desktop.",
        "unknown", false}, OperationState::Applied},
      {"F9",
       [](ApplyEngineTest& t) {
         // The decision is made for a real photo and its id swapped afterwards. No photo is then
         // found for it, so the outcome says "photo" where the other checks can say "a.jpg".
         auto decision = t.decision_for("a.jpg", DecisionAction::Delete);
         decision.image.id = "00000000000000000000000000000000";
         return decision;
       },
       nothing, {"", "photo", "The photo is no longer in the open folder.", "missing", false}, std::nullopt},
      {"F10", del("a.jpg"), [](ApplyEngineTest& t, const pairing::ApplyBatch&) { fs::remove(t.root_ / "a.jpg"); },
       {"", "a.jpg", "The photo is no longer there.", "missing", false}, std::nullopt},
      {"F11", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) { test_support::write_file_bytes(t.root_ / "a.jpg", "edited"); },
       {"", "a.jpg", "The photo changed after it was reviewed.", "modified", false}, std::nullopt},
      {"F11 video", del("v.mp4"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) { test_support::write_file_bytes(t.root_ / "v.mp4", "longer video"); },
       {"", "v.mp4", "The photo changed after it was reviewed.", "modified", false}, std::nullopt},
      {"F12", [](ApplyEngineTest& t) { return t.decision_for("a.jpg", DecisionAction::Keep, "Nowhere"); }, nothing,
       {"", "a.jpg", "That destination folder does not exist on the desktop.", "unsupported", false}, std::nullopt},
      {"F13", [](ApplyEngineTest& t) { return t.decision_for("a.jpg", DecisionAction::Skip); }, nothing,
       {"", "a.jpg", "skipped photos are not applied", "unsupported", false}, std::nullopt},
      {"F14", [](ApplyEngineTest& t) { return t.decision_for("a.jpg", DecisionAction::Keep); }, nothing,
       {"", "a.jpg", "There is nothing to change for this photo.", "unsupported", false}, std::nullopt},
      {"F15", del("aux.jpg"), nothing,
       {"", "aux.jpg", "This photo cannot be changed safely. Nothing was changed.", "unsupported", false}, std::nullopt},
      {"F17", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch& b) {
         // The lock belongs to this hook and is given back when it returns; held any longer, it
         // would keep the journal from the engine.
         auto journal = t.workspace_->journal.lock();
         // The id is the one the batch will use and the text is another. With the same text the
         // entry would be accepted as the same intent recorded twice, and there would be no
         // conflict.
         ASSERT_TRUE(desktop::record_intent(**journal, t.journal_id(b.operations[0]), "another intent"));
       },
       {"", "a.jpg", "This operation ID was already used for a different change.", "idempotency_conflict", false},
       OperationState::Pending},
      {"F18", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) {
         // A TEMP trigger lives only in this connection, and RAISE(ABORT) makes the statement fail
         // and undoes it. The intent is already in the journal when the history row is refused, so
         // the entry stays Pending and the change may be retried.
         t.exec_on(t.workspace_->history, "CREATE TEMP TRIGGER no_rows BEFORE INSERT ON history_v1 "
                                          "BEGIN SELECT RAISE(ABORT, 'full'); END");
       },
       {"", "a.jpg", "The desktop could not record this change. Nothing was changed.", "unavailable", true},
       OperationState::Pending},
      {"F19", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) {
         // An intent is recorded by an insert and approved by an update, so refusing updates lets
         // the intent in and stops the batch at its approval. The failure is the batch's, and the
         // outcome says "photo" instead of a name.
         t.exec_on(t.workspace_->journal, "CREATE TEMP TRIGGER no_approval BEFORE UPDATE ON operations_v1 "
                                          "BEGIN SELECT RAISE(ABORT, 'full'); END");
       },
       {"", "photo", "The desktop could not approve this batch. Nothing was changed.", "unavailable", true},
       OperationState::Pending},
      {"F23 collision", [](ApplyEngineTest& t) { return t.decision_for("a.jpg", DecisionAction::Keep, "Keep"); },
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) { test_support::write_file_bytes(t.root_ / "Keep" / "a.jpg", "other"); },
       {"", "a.jpg", "A file with that name already exists in the destination folder.", "collision", false},
       OperationState::Approved},
      {"F24", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) {
         // Only updates are refused: the history row goes in during the check, and its completion
         // fails after the photo has moved. The journal already says Applied, so the answer must
         // neither claim that nothing changed nor offer a retry.
         t.exec_on(t.workspace_->history, "CREATE TEMP TRIGGER no_completion BEFORE UPDATE ON history_v1 "
                                          "BEGIN SELECT RAISE(ABORT, 'full'); END");
       },
       {"", "a.jpg", "The change ran but its completion could not be recorded. Check the history on the desktop.",
        "unknown", false}, OperationState::Applied},
      {"completion not journalled", del("a.jpg"),
       [](ApplyEngineTest& t, const pairing::ApplyBatch&) {
         // The approval and the claim update this table too and must succeed, so the trigger looks
         // at the new state and stops the last write alone. The photo has moved by then, and the
         // entry stays in flight.
         t.exec_on(t.workspace_->journal, "CREATE TEMP TRIGGER no_applied BEFORE UPDATE ON operations_v1 "
                                          "WHEN NEW.state = 'applied' BEGIN SELECT RAISE(ABORT, 'full'); END");
       },
       {"", "a.jpg", "The change ran but could not be recorded. Check the history on the desktop.", "unknown", false},
       OperationState::InFlight},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.row);
    // A row leaves triggers, entries and changed files behind, which would decide the next row if
    // it did not start anew.
    reset();
    const auto batch = reviewed_batch({c.decision(*this)});
    // The damage has to come after the review and before the run. Done earlier, an edit would be
    // part of what was reviewed and nothing would count as changed.
    c.before_apply(*this, batch);
    const auto outcomes = apply(batch);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_NE(as_failed(outcomes[0]), nullptr);
    FailedOutcome expected = c.expected;
    // The id exists only once the batch is built, so the table leaves it empty. It is filled in
    // here so that the outcome can be compared as a whole.
    expected.operation_id = batch.operations[0].id;
    EXPECT_EQ(*as_failed(outcomes[0]), expected);
    const auto entry = journal_entry(journal_id(batch.operations[0]));
    // A missing entry becomes nullopt, so rows that expect no entry are checked as strictly as the
    // others.
    EXPECT_EQ(entry ? std::optional(entry->state) : std::nullopt, c.state_after);
  }
}

// Clears the move seam however the test ends.
struct MoveFaultsSet {
  // The faults are set by a free function and are not tied to this object. Two guards must not
  // overlap, as the end of one would clear the faults the other still needs.
  explicit MoveFaultsSet(const platform::MoveFaults& faults) { platform::set_move_faults(faults); }
  // A copy would clear the faults at its own end, while the first guard is still meant to hold
  // them.
  MoveFaultsSet(const MoveFaultsSet&) = delete;
  MoveFaultsSet& operator=(const MoveFaultsSet&) = delete;
  ~MoveFaultsSet() { platform::clear_move_faults(); }
};

// The photo's drive as FUSE mounts of exFAT and FAT are: no RENAME_NOREPLACE, no hard links. A move
// and a delete apply there and undo back to the same bytes. When the drive fails the write, or
// cannot make the change at all, the answer says so; the photo was readable throughout and the
// desktop was allowed to change it.
TEST_F(ApplyEngineTest, DriveWithoutHardLinksAppliesAndItsRefusalsNameTheirCause) {
  // EPERM is what link() answers on a filesystem without hard links. With the no-replace rename
  // refused as well, the move has to take its remaining form, an empty file that reserves the
  // name.
  const platform::MoveFaults no_hard_links{.refuse_no_replace = true, .refuse_link = EPERM};
  {
    const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Keep, "Keep"),
                                       decision_for("b.jpg", DecisionAction::Delete)});
    // The guard stands until the end of the block, so the undos below also run without hard links.
    MoveFaultsSet faults(no_hard_links);
    for (const ApplyOutcome& outcome : apply(batch)) {
      EXPECT_NE(as_applied(outcome), nullptr) << (as_failed(outcome) ? as_failed(outcome)->message : "");
    }
    EXPECT_EQ(test_support::read_file_bytes(root_ / "Keep" / "a.jpg"), "photo a");
    EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
    // The one info file belongs to the deleted b.jpg; the move of a.jpg into Keep must leave
    // nothing in the Trash.
    EXPECT_EQ(files_below(temp_ / "xdg" / "Trash" / "info").size(), 1u);
    for (const auto& operation : batch.operations) {
      auto undone = undo_from_history(journal_id(operation), "undo-" + operation.id);
      ASSERT_TRUE(undone.has_value()) << undone.error();
      EXPECT_EQ(undone->status, "undone") << undone->message;
    }
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
    EXPECT_EQ(test_support::read_file_bytes(root_ / "b.jpg"), "photo b");
  }

  // The two rows differ in whether a retry can help. EIO is a failed write and may pass, so the
  // outcome is retryable. With the exclusive create refused too, no form of the move is left, and
  // the same attempt would fail again.
  struct Case {
    const char* name;
    platform::MoveFaults faults;
    FailedOutcome expected;  // operation id left empty
    // The cause as the History keeps it, with the system's own text and number: 5 for EIO, 95 for
    // EOPNOTSUPP. The outcome's message leaves these out.
    const char* detail;
  } cases[] = {
      {"the link fails to write", {.refuse_no_replace = true, .refuse_link = EIO},
       {"", "a.jpg", "The photo's drive could not be written. Nothing was changed.", "unavailable", true},
       "filesystem check failed: Input/output error (os error 5)."},
      {"no hard links and no exclusive create",
       {.refuse_no_replace = true, .refuse_link = EPERM, .refuse_exclusive_create = EOPNOTSUPP},
       {"", "a.jpg", "The photo's drive cannot make this change. Nothing was changed.", "unsupported", false},
       "filesystem check failed: Operation not supported (os error 95)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Keep, "Keep")});
    std::vector<ApplyOutcome> outcomes;
    {
      // The faults cover the run alone; the outcomes are declared outside the block because they
      // are read after the guard has ended.
      MoveFaultsSet faults(c.faults);
      outcomes = apply(batch);
    }
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_NE(as_failed(outcomes[0]), nullptr);
    FailedOutcome expected = c.expected;
    expected.operation_id = batch.operations[0].id;
    EXPECT_EQ(*as_failed(outcomes[0]), expected);
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
    // A refused move must not leave its name behind in the destination either, as the next attempt
    // would meet it as a collision.
    EXPECT_FALSE(fs::exists(root_ / "Keep" / "a.jpg"));
    auto history = list_operation_history(*workspace_);
    // A change that was refused at the move still has its row, since the row is written in the
    // checking pass, before the move is tried.
    ASSERT_TRUE(history.has_value() && history->size() == 1u);
    EXPECT_EQ(history->at(0).detail, c.detail);
  }
}

// The names a change will make are written before the move that makes them: when that write
// fails (the names, or the identity of the empty file that reserves one), the move does not
// happen, the photo is untouched, no Trash holds anything, and the change is released. Once the
// journal takes writes again, the same change applies.
TEST_F(ApplyEngineTest, NamesThatCannotBeRecordedLeaveThePhotoAndReleaseTheChange) {
  // Two forms of a move without the no-replace rename: by a hard link, or, when that is refused as
  // well, by an empty placeholder that reserves the name. Only the placeholder has an identity to
  // add to the names already recorded, so only its rows stop an update of operation_names_v1.
  const platform::MoveFaults link_form{.refuse_no_replace = true};
  const platform::MoveFaults placeholder_form{.refuse_no_replace = true, .refuse_link = EPERM};
  struct Case {
    const char* name;
    DecisionAction action;
    std::optional<std::string> destination;
    platform::MoveFaults faults;
    const char* trigger;
  } cases[] = {
      {"delete", DecisionAction::Delete, std::nullopt, link_form, "BEFORE INSERT ON operation_names_v1"},
      {"move", DecisionAction::Keep, "Keep", link_form, "BEFORE INSERT ON operation_names_v1"},
      {"delete, placeholder identity", DecisionAction::Delete, std::nullopt, placeholder_form,
       "BEFORE UPDATE ON operation_names_v1"},
      {"move, placeholder identity", DecisionAction::Keep, "Keep", placeholder_form,
       "BEFORE UPDATE ON operation_names_v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Taken over the whole temporary folder, not just the photos, so that a stray file in the home
    // Trash would show as a difference.
    const auto before = files_below(temp_.path());
    const auto batch = reviewed_batch({decision_for("a.jpg", c.action, c.destination)});
    exec_on(workspace_->journal, std::string("CREATE TEMP TRIGGER no_names ") + c.trigger +
                                     " BEGIN SELECT RAISE(ABORT, 'full'); END");
    std::vector<ApplyOutcome> outcomes;
    {
      MoveFaultsSet faults(c.faults);
      outcomes = apply(batch);
    }
    // The trigger must go before the second attempt below, which writes to the same table.
    exec_on(workspace_->journal, "DROP TRIGGER no_names");
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_NE(as_failed(outcomes[0]), nullptr);
    EXPECT_EQ(*as_failed(outcomes[0]),
              (FailedOutcome{batch.operations[0].id, "a.jpg",
                             "The desktop could not record this change. Nothing was changed.", "unavailable", true}));
    const std::string id = journal_id(batch.operations[0]);
    // The claim is given back but the approval stands, so the entry can be claimed again by a
    // later run.
    EXPECT_EQ(journal_entry(id)->state, OperationState::Approved);
    // Nothing on the disk changed: the photo, the subfolder and both Trash folders as they were.
    auto after = files_below(temp_.path());
    // What lies under data/ may change during a run without any photo being touched, so it is left
    // out on both sides. The Trash kept there is checked by itself below.
    std::erase_if(after, [](const auto& file) { return file.first.starts_with("data/"); });
    auto photos_before = before;
    std::erase_if(photos_before, [](const auto& file) { return file.first.starts_with("data/"); });
    EXPECT_EQ(after, photos_before);
    EXPECT_TRUE(files_below(temp_ / "data" / "trash").empty());

    std::vector<ApplyOutcome> again;
    {
      MoveFaultsSet faults(c.faults);
      // The photo is reviewed afresh here, under the same faults as before;
      // TrashUnavailableIsReleasedAndARetryApplies sends the same batch again instead.
      again = apply(reviewed_batch({decision_for("a.jpg", c.action, c.destination)}));
    }
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(as_applied(again[0]), nullptr) << (as_failed(again[0]) ? as_failed(again[0])->message : "");
    EXPECT_EQ(fs::exists(root_ / "a.jpg"), false);
  }
}

// These rows give the engine a folder id or a context that does not agree with the batch. They
// share one batch without a reset in between, which works because each of them fails before an
// entry is written for the operation.
TEST_F(ApplyEngineTest, RowsOfTheEngineAlone) {
  auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  // A fatal assertion in here leaves only this lambda, so the rows after a failed one still run.
  const auto failed_with = [&](const std::vector<ApplyOutcome>& outcomes, std::string_view code,
                               std::string_view message) {
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_NE(as_failed(outcomes[0]), nullptr);
    EXPECT_EQ(as_failed(outcomes[0])->code, code);
    EXPECT_EQ(as_failed(outcomes[0])->message, message);
  };
  // The context that fits the batch. The rows for F2, F7 and F8 each spoil one part of it and keep
  // the rest, so that the answer can be put down to that part.
  const ApplyContext context = bind_approval(batch);
  // F1: the folder is not open; nothing is written.
  failed_with(run_engine(batch, context, "ffffffffffffffffffffffffffffffff"), "unavailable",
              "This folder is no longer open on the desktop.");
  // F2: no binding for the operation, or one of other content.
  failed_with(run_engine(batch, ApplyContext{{}, context.decisions, false, {}, {}}), "idempotency_conflict",
              "This operation ID was already used for a different change.");
  auto other_payload = context;
  // A trailing space does not change what the JSON means, yet the row must fail: the approval is
  // bound to the exact text, not to the parsed content.
  other_payload.op_payloads[0].json += " ";
  failed_with(run_engine(batch, other_payload), "idempotency_conflict",
              "This operation ID was already used for a different change.");
  // F7: the approval finished earlier without applying this one.
  failed_with(run_engine(batch, ApplyContext{context.op_payloads, context.decisions, true, {}, {}}), "unavailable",
              "This approval already finished without applying this change. Review it again to try once more. "
              "Nothing was changed.");
  // F8: the decision is not in the snapshot.
  failed_with(run_engine(batch, ApplyContext{context.op_payloads, {}, false, {}, {}}), "modified",
              "This choice changed on the desktop after it was approved. Nothing was changed.");
  // Covers all the rows above at once: not one of them recorded an intent. It has to stand before
  // the journal is poisoned, as it reads the journal itself.
  EXPECT_FALSE(journal_entry(journal_id(batch.operations[0])).has_value());
  EXPECT_TRUE(fs::exists(root_ / "a.jpg"));

  // F3: the journal cannot be read.
  workspace_->journal.poison_for_test();
  // The context is the unspoiled one again, so the journal is the only thing wrong.
  failed_with(run_engine(batch, context), "unavailable", "The desktop could not read its operation journal.");
}

// Two ways in which an operation is taken already: by a history row of another batch, and by a
// worker that is busy with it.
TEST_F(ApplyEngineTest, AppliedInAnotherBatchAndBusy) {
  const auto first = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  // The photo has to be applied for real first, or there would be no history row to hand to
  // another batch.
  ASSERT_NE(as_applied(apply(first)[0]), nullptr);
  // F6: the journal id's history row belongs to another batch.
  {
    // The block gives the history back before the replay, which has to read the altered row.
    auto db = workspace_->history.lock();
    ASSERT_TRUE(run_statement(**db, "UPDATE history_v1 SET batch_id='batch-elsewhere' WHERE journal_id=?1",
                              journal_id(first.operations[0])));
  }
  // The same batch once more. The altered batch_id is all that sets this apart from a plain repeat
  // of an applied change.
  const auto replay = apply(first);
  ASSERT_NE(as_failed(replay[0]), nullptr);
  EXPECT_EQ(*as_failed(replay[0]), (FailedOutcome{first.operations[0].id, "a.jpg",
                                                 "This operation ID was already used in a different batch.",
                                                 "idempotency_conflict", false}));

  // F21: another worker holds the operation.
  const auto busy_batch = reviewed_batch({decision_for("b.jpg", DecisionAction::Delete)});
  // The guard must be kept in a variable: it holds the operation until the test ends, and so
  // through the whole run below.
  auto guard = desktop::try_begin_operation(folder().path, journal_id(busy_batch.operations[0]));
  ASSERT_TRUE(guard.has_value());
  const auto outcomes = apply(busy_batch);
  ASSERT_NE(as_failed(outcomes[0]), nullptr);
  EXPECT_EQ(as_failed(outcomes[0])->message, "This change needs attention on the desktop before it can be retried.");
  EXPECT_FALSE(as_failed(outcomes[0])->retryable);
  // The checks passed and the approval was written, since the busy check comes only with the
  // claim. The entry was not claimed, so it is Approved and not InFlight.
  EXPECT_EQ(journal_entry(journal_id(busy_batch.operations[0]))->state, OperationState::Approved);
  EXPECT_TRUE(fs::exists(root_ / "b.jpg"));
}

// After the photo moved into its destination, anything that keeps it from being verified there
// parks the change: whatever the journal managed to write, the outcome asks for attention and
// never says that nothing changed.
struct ParkCase {
  const char* name;
  std::function<void(ApplyEngineTest&, const fs::path& moved_to)> after_move;
  // Makes the journal refuse the state needs_attention, so the entry has to stay in flight while
  // the answer remains the same.
  bool park_write_fails;
  std::optional<OperationState> state_after;
  std::string stored_text;  // the entry's outcome text when it was parked
  // Path and bytes of the files below the folder, compared as a whole, so a photo that was lost,
  // doubled or overwritten shows up.
  std::map<std::string, std::string> files_after;
};

TEST_F(ApplyEngineTest, ParkedAfterTheMove) {
  // Expected where a.jpg is still free after the move: the edited file goes back there with its
  // new bytes, and the entry says why it was parked.
  const std::string edited_back = "needs attention: the source changed during the move; it was put back without "
                                  "overwriting anything";
  const ParkCase cases[] = {
      {"moved file edited, put back",
       [](ApplyEngineTest& t, const fs::path& moved_to) { test_support::write_file_bytes(t.root_ / moved_to, "edited"); },
       false, OperationState::NeedsAttention, edited_back,
       {{"a.jpg", "edited"}, {"b.jpg", "photo b"}, {"aux.jpg", "reserved name"}, {"v.mp4", "video"}}},
      {"moved file gone", [](ApplyEngineTest& t, const fs::path& moved_to) { fs::remove(t.root_ / moved_to); }, false,
       OperationState::NeedsAttention, "needs attention: could not verify the moved file: ",
       {{"b.jpg", "photo b"}, {"aux.jpg", "reserved name"}, {"v.mp4", "video"}}},
      {"moved file edited, its place taken, park not written",
       [](ApplyEngineTest& t, const fs::path& moved_to) {
         // Both ends are spoiled: the moved file no longer matches the review, and its old place
         // is taken. Putting it back would overwrite the newcomer, so it stays in Keep.
         test_support::write_file_bytes(t.root_ / moved_to, "edited");
         test_support::write_file_bytes(t.root_ / "a.jpg", "newcomer");
       },
       true, OperationState::InFlight, "",
       {{"a.jpg", "newcomer"}, {"Keep/a.jpg", "edited"}, {"b.jpg", "photo b"}, {"aux.jpg", "reserved name"},
        {"v.mp4", "video"}}},
  };
  for (const ParkCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Keep, "Keep")});
    ApplyContext context = bind_approval(batch);
    std::vector<fs::path> moves;
    // Notes the path before running the row's own step. It holds references to `moves` and the
    // row, which both outlive the run below.
    context.after_move = [&](const fs::path& moved_to) {
      moves.push_back(moved_to);
      c.after_move(*this, moved_to);
    };
    if (c.park_write_fails) {
      // The approval and the claim update the same table, so the trigger stops only the write that
      // parks the entry.
      exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_park BEFORE UPDATE ON operations_v1 "
                                   "WHEN NEW.state = 'needs_attention' BEGIN SELECT RAISE(ABORT, 'full'); END");
    }
    const auto outcomes = run_engine(batch, context);
    // One call for the one move, with the path relative to the folder. Putting the photo back in
    // the first row does not call the hook again.
    EXPECT_EQ(moves, std::vector<fs::path>{"Keep/a.jpg"});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_NE(as_failed(outcomes[0]), nullptr);
    EXPECT_EQ(*as_failed(outcomes[0]),
              (FailedOutcome{batch.operations[0].id, "a.jpg",
                             "The result needs attention on the desktop before it can be retried.", "unknown", false}));
    const auto entry = journal_entry(journal_id(batch.operations[0]));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->state, c.state_after);
    // Compared as a beginning, since the text for a vanished file goes on with the cause. The row
    // whose park could not be written has no text to compare.
    if (!c.stored_text.empty()) {
      EXPECT_TRUE(entry->outcome.value_or("").starts_with(c.stored_text)) << entry->outcome.value_or("");
    }
    EXPECT_EQ(files_below(root_), c.files_after);
  }
}

// The photo is edited after the checking pass hashed it, at the moment its entry is claimed: the
// claim finds it changed, releases the entry and touches nothing.
TEST_F(ApplyEngineTest, PhotoEditedBetweenCheckAndClaimIsReleased) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  const ApplyContext context = bind_approval(batch);
  // SQLite is given the address of this path below, so it has to live as long as the trigger can
  // fire.
  const fs::path photo = root_ / "a.jpg";
  {
    auto journal = workspace_->journal.lock();
    // Lets SQL run the edit. The lambda captures nothing, as SQLite takes a plain function
    // pointer, and finds the path through the user data instead.
    const auto edit = [](sqlite3_context* call, int, sqlite3_value**) {
      test_support::write_file_bytes(*static_cast<const fs::path*>(sqlite3_user_data(call)), "edited at the claim");
      sqlite3_result_null(call);
    };
    // The function exists only on this connection, the one the trigger is made on. The two last
    // null pointers are the step and final calls of an aggregate, which a plain function does not
    // have.
    ASSERT_EQ(sqlite3_create_function((**journal).handle(), "edit_photo", 0, SQLITE_UTF8,
                                      const_cast<fs::path*>(&photo), edit, nullptr, nullptr),
              SQLITE_OK);
  }
  // The claim is the update that sets in_flight, and it comes after the checking pass has hashed
  // the photo. The release that follows sets another state, so the edit is made once.
  exec_on(workspace_->journal, "CREATE TEMP TRIGGER edit_on_claim AFTER UPDATE ON operations_v1 "
                               "WHEN NEW.state = 'in_flight' BEGIN SELECT edit_photo(); END");
  const auto outcomes = run_engine(batch, context);
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_NE(as_failed(outcomes[0]), nullptr);
  EXPECT_EQ(*as_failed(outcomes[0]), (FailedOutcome{batch.operations[0].id, "a.jpg",
                                                   "The photo changed after it was reviewed.", "modified", false}));
  // Approved and not Pending or InFlight: the entry was claimed, then given back.
  EXPECT_EQ(journal_entry(journal_id(batch.operations[0]))->state, OperationState::Approved);
  EXPECT_EQ(photo_files()["a.jpg"], "edited at the claim");
  // Still the four photos that were opened, so the run left no second copy behind.
  EXPECT_EQ(photo_files().size(), 4u);
}

// An operation id that the journal cannot hold once the folder is put before it can never run:
// it is refused for good before anything is written, and the rest of the batch goes on.
TEST_F(ApplyEngineTest, OperationIdTooLongForTheJournal) {
  auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete), decision_for("b.jpg", DecisionAction::Delete)});
  // The journal id is the folder id, ":" and this id. With a folder id of 32 bytes that makes 32 +
  // 1 + (limit - 32), which is limit + 1.
  batch.operations[0].id = std::string(desktop::kMaxJournalIdBytes - folder_id_.size(), 'x');  // one byte over
  // The further byte taken off makes room for the ":", so the same sum gives 32 + 1 + (limit -
  // 33), exactly the limit, and the id is accepted.
  batch.operations[1].id = std::string(desktop::kMaxJournalIdBytes - folder_id_.size() - 1, 'y');  // at the bound
  const auto outcomes = apply(batch, "phone");
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_NE(as_failed(outcomes[0]), nullptr);
  EXPECT_EQ(*as_failed(outcomes[0]),
            (FailedOutcome{batch.operations[0].id, "a.jpg", "This photo cannot be changed safely. Nothing was changed.",
                           "unsupported", false}));
  // Neither the journal nor the History knows the refused operation, so no later run can find it
  // waiting.
  EXPECT_FALSE(journal_entry(journal_id(batch.operations[0])).has_value());
  EXPECT_FALSE(history_row(journal_id(batch.operations[0])).has_value());
  EXPECT_TRUE(fs::exists(root_ / "a.jpg"));
  EXPECT_NE(as_applied(outcomes[1]), nullptr);
  EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
}

// No Trash can take the photo, which is still in place: the change is released, and the same
// operation of the unfinished batch applies once a Trash is back.
TEST_F(ApplyEngineTest, TrashUnavailableIsReleasedAndARetryApplies) {
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete)});
  const ApplyContext context = bind_approval(batch);
  const fs::path home_trash = temp_ / "xdg" / "Trash";
  const fs::path own_trash = temp_ / "data" / "trash";
  // Removing the folders would not be enough, as they could be made again. A plain file at the
  // path keeps a folder from being created there.
  for (const fs::path& trash : {home_trash, own_trash}) {
    fs::remove_all(trash);
    test_support::write_file_bytes(trash, "not a folder");
  }
  const auto first = run_engine(batch, context);
  ASSERT_NE(as_failed(first[0]), nullptr);
  EXPECT_EQ(*as_failed(first[0]), (FailedOutcome{batch.operations[0].id, "a.jpg",
                                                "Trash is not available on the desktop. The photo was not moved.",
                                                "unavailable", true}));
  EXPECT_EQ(journal_entry(journal_id(batch.operations[0]))->state, OperationState::Approved);
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");

  // Only the desktop's own Trash is put back as a folder; at the home Trash's path the blocking
  // file is just removed.
  for (const fs::path& trash : {home_trash, own_trash}) fs::remove(trash);
  fs::create_directory(own_trash);
  // Same batch and same context as the first run. The approval is not marked finished in it, or
  // the retry would be refused as in row F7.
  const auto retry = run_engine(batch, context);
  ASSERT_NE(as_applied(retry[0]), nullptr) << as_failed(retry[0])->message;
  // This run made the change itself and did not merely report an earlier one.
  EXPECT_FALSE(as_applied(retry[0])->already_applied);
  EXPECT_EQ(journal_entry(journal_id(batch.operations[0]))->state, OperationState::Applied);
  // Counted by content because the file may have another path in the Trash. Exactly one copy, away
  // from a.jpg, shows that the photo was neither lost nor doubled by the two attempts.
  int copies = 0;
  for (const auto& [where, bytes] : photo_files()) {
    if (bytes == "photo a") {
      ++copies;
      EXPECT_NE(where, "a.jpg");
    }
  }
  EXPECT_EQ(copies, 1);
}

// The change ran but its history row cannot be completed: the photo has left its place, so its
// decision leaves the session like any applied one, or it would be offered again.
TEST_F(ApplyEngineTest, UnrecordedCompletionStillTakesThePhotoOutOfTheSession) {
  // The skipped b.jpg is there for comparison: it is not applied, so its decision must outlast the
  // run that takes a.jpg out.
  const auto batch = reviewed_batch({decision_for("a.jpg", DecisionAction::Delete), decision_for("b.jpg", DecisionAction::Skip)});
  const uint64_t revision = session().revision;
  exec_on(workspace_->history, "CREATE TEMP TRIGGER no_completion BEFORE UPDATE ON history_v1 "
                               "BEGIN SELECT RAISE(ABORT, 'full'); END");
  const auto outcomes = apply(batch);
  ASSERT_NE(as_failed(outcomes[0]), nullptr);
  EXPECT_EQ(as_failed(outcomes[0])->message,
            "The change ran but its completion could not be recorded. Check the history on the desktop.");
  // One step up for the run, although the batch had two operations.
  EXPECT_EQ(session().revision, revision + 1);
  EXPECT_FALSE(session().decisions.contains(batch.operations[0].decision.image.id));
  EXPECT_TRUE(session().decisions.contains(batch.operations[1].decision.image.id));
}

}  // namespace
}  // namespace brisvale::app
