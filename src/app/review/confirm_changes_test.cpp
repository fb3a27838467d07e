/*
 * Tests how a reviewed set of photo decisions is confirmed and applied to a folder on disk. A
 * helper creates real photos, builds one decision for each from the folder's listing and submits
 * them; the tests then confirm at a chosen session revision. Results are checked in the session,
 * the history and journal tables and the files under the root. Refusals are compared by the
 * sentence shown to the user. The order matters throughout: decisions must be reviewed first, and
 * the revision passed must be the session's current one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/review/session_commands.h"
#include "app/test_support/apply_fixture.h"
#include "pairing/protocol/field_checks.h"
#include "pairing/protocol/record_read.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using test_support::as_applied;
using test_support::as_failed;

class ConfirmChangesTest : public test_support::ApplyFixture {
 public:
  // The base set-up runs first because the inherited root_ is used right after it. "Trip" must
  // exist before any review, since each keep built here names it as its destination folder.
  void SetUp() override {
    ApplyFixture::SetUp();
    fs::create_directory(root_ / "Trip");
  }

  // Opens a folder of `count` photos and reviews each with the action `action_of` gives it (a
  // keep goes to "Trip").
  // Decisions are built from one listing, so a large folder is walked once.
  void review_photos(size_t count, const std::function<pairing::DecisionAction(size_t)>& action_of) {
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < count; ++i) {
      char name[32];
      // Zero padding gives p00000.jpg, p00001.jpg and so on up to p10000.jpg, ten characters each,
      // well within the buffer. The name is also part of the contents, so no two photos have the
      // same bytes.
      std::snprintf(name, sizeof name, "p%05zu.jpg", i);
      files.emplace_back(name, "photo " + std::string(name));
    }
    open_photos(files);
    std::map<std::string, std::string> id_of_name;
    {
      // The browser lock is held only for this block; the ids are copied into the map, so the
      // hashing below runs without it.
      auto browser = workspace_->browser.lock();
      for (const auto& listing : desktop::collect_folder_listings(**browser)) {
        // Listings of other folders are skipped, so a name is looked up only among this folder's
        // own items.
        if (listing.id != folder_id_) continue;
        for (const auto& item : listing.items) id_of_name[item.name] = item.id;
      }
    }
    const desktop::AuthorizedFolder photos = folder();
    std::vector<pairing::PendingDecision> decisions;
    for (size_t i = 0; i < count; ++i) {
      const std::string& name = files[i].first;
      pairing::PendingDecision decision;
      // at() throws if a created photo was not listed, so a missing item cannot become a decision
      // with an empty id.
      decision.image = {{pairing::SourceKind::Computer, folder_id_}, id_of_name.at(name)};
      decision.revision = 1;
      // The expected revision is the hash of the file as it is on disk now, which ties the
      // decision to these exact contents. A failed ASSERT here leaves only this helper, not the
      // test that called it.
      auto fingerprint = desktop::hash_file_stable(photos, name);
      ASSERT_TRUE(fingerprint.has_value());
      decision.expected_image_revision = desktop::fingerprint_hash_hex(*fingerprint);
      decision.action = action_of(i);
      // Only a keep carries a destination; deletes and skips leave it unset.
      if (decision.action == DecisionAction::Keep) {
        decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, "Trip"};
      }
      decisions.push_back(std::move(decision));
    }
    review(decisions);
  }

  int64_t count(StoreConnection& connection, const std::string& sql) {
    auto db = connection.lock();
    return *(**db).query_int(sql);
  }

  // Tries a real confirmation and gives the refusal's sentence. If it goes through, the changes
  // are applied and "confirmed" is returned, which matches none of the expected sentences.
  std::string confirm_error(uint64_t expected_revision) {
    const auto refused = confirm_pending_changes(*workspace_, folder_id_, expected_revision);
    if (refused) return "confirmed";
    return display_session_command_error(refused.error());
  }
};

TEST_F(ConfirmChangesTest, TakesTenThousandInImageOrderAndLeavesTheRestPending) {
  // One photo more than a batch may hold, so exactly one decision must be left over.
  constexpr size_t kPhotos = kMaxDesktopBatchOperations + 1;
  // Even indexes are deleted and odd ones kept, so both kinds of change run in the same batch.
  review_photos(kPhotos, [](size_t i) { return i % 2 == 0 ? DecisionAction::Delete : DecisionAction::Keep; });
  const ReviewSession before = session();
  // Taken before confirming, because the decisions that are applied leave the session.
  const std::string last_image_id = std::prev(before.decisions.end())->first;

  const auto outcomes = confirm_pending_changes(*workspace_, folder_id_, before.revision);
  ASSERT_TRUE(outcomes.has_value()) << display_session_command_error(outcomes.error());
  ASSERT_EQ(outcomes->size(), kMaxDesktopBatchOperations);
  for (const auto& outcome : *outcomes) {
    ASSERT_NE(as_applied(outcome), nullptr) << as_failed(outcome)->message;
  }
  // The one beyond the limit, last in image-id order, is still pending and still in the folder.
  const ReviewSession after = session();
  ASSERT_EQ(after.decisions.size(), 1u);
  EXPECT_EQ(after.decisions.begin()->first, last_image_id);
  // The whole batch moves the revision on by one, not by one for each photo.
  EXPECT_EQ(after.revision, before.revision + 1);

  // The approved batch as recorded.
  ASSERT_EQ(count(workspace_->history, "SELECT count(*) FROM approvals_v2"), 1);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approval_ops_v2"),
            static_cast<int64_t>(kMaxDesktopBatchOperations));
  std::string payload;
  {
    // The payload is copied out in its own block, so the statement and the history lock are
    // released before it is parsed.
    auto db = workspace_->history.lock();
    auto statement = (**db).prepare("SELECT payload FROM approvals_v2 WHERE origin='desktop'");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(*statement->step());
    payload = *statement->read_text(0);
  }
  const auto batch = pairing::parse_apply_batch(payload);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->id.substr(0, 14), "desktop-batch-");
  // The prefix is 14 characters long and 36 more follow it.
  EXPECT_EQ(batch->id.size(), 14u + 36u);
  EXPECT_EQ(batch->session_id, "session-" + folder_id_);
  EXPECT_EQ(batch->source, (pairing::SourceRef{pairing::SourceKind::Computer, folder_id_}));
  EXPECT_EQ(batch->expected_session_revision, before.revision);
  EXPECT_TRUE(pairing::is_rfc3339_utc(batch->confirmed_at)) << batch->confirmed_at;
  EXPECT_EQ(batch->operations.front().decision, before.decisions.begin()->second);
  // The last decision before confirming is the one left over, so the last one in the batch is the
  // one before it, two back from the end.
  EXPECT_EQ(batch->operations.back().decision.image.id, std::prev(before.decisions.end(), 2)->first);
  // Every applied delete went to the Trash, every applied keep into "Trip"; the last photo stayed.
  size_t deletes = 0;
  // Counted from the recorded batch because the photo left over may be of either kind. With a
  // limit of 10,000 there are 5,001 deletes and 5,000 keeps: if a delete is left over, 5,000 files
  // are in "Trip" and 5,001 under the root.
  for (const auto& operation : batch->operations) deletes += operation.decision.action == DecisionAction::Delete;
  EXPECT_EQ(files_below(root_ / "Trip").size(), kMaxDesktopBatchOperations - deletes);
  // Kept photos only move to a folder below the root and still count here; only the deletes lower
  // the total.
  EXPECT_EQ(files_below(root_).size(), kPhotos - deletes);

  // The old revision is stale now; the new one confirms the photo left over.
  EXPECT_EQ(confirm_error(before.revision),
            "The pending changes were updated since you reviewed them. Review them again.");
  const auto rest = confirm_pending_changes(*workspace_, folder_id_, after.revision);
  ASSERT_TRUE(rest.has_value()) << display_session_command_error(rest.error());
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_NE(as_applied(rest->front()), nullptr);
  EXPECT_TRUE(session().decisions.empty());
}

TEST_F(ConfirmChangesTest, AStaleReviewIsRefusedAndWritesNothing) {
  review_photos(3, [](size_t) { return DecisionAction::Delete; });
  const ReviewSession before = session();
  const auto files = photo_files();
  // One revision behind and one ahead are both refused, so the match must be exact; a higher
  // number is no better than a lower one.
  for (const uint64_t stale : {before.revision - 1, before.revision + 1}) {
    EXPECT_EQ(confirm_error(stale), "The pending changes were updated since you reviewed them. Review them again.");
  }
  EXPECT_EQ(session(), before);
  EXPECT_EQ(photo_files(), files);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approvals_v2"), 0);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approval_ops_v2"), 0);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM history_v1"), 0);
  EXPECT_EQ(count(workspace_->journal, "SELECT count(*) FROM operations_v1"), 0);
}

TEST_F(ConfirmChangesTest, NothingApplicableAndClosedFoldersAreRefused) {
  // A skip and a keep without a destination plan no operation.
  review_photos(2, [](size_t i) { return i == 0 ? DecisionAction::Skip : DecisionAction::Keep; });
  {
    auto sessions = workspace_->sessions.lock();
    // The helper gave the keep a destination, so it is taken away directly in the stored session.
    // The lock ends with this block, before the confirmation.
    for (auto& [id, decision] : (**sessions)[folder_id_].decisions) decision.destination.reset();
  }
  EXPECT_EQ(confirm_error(session().revision), "There are no pending changes to apply.");
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approvals_v2"), 0);

  const auto unknown = confirm_pending_changes(*workspace_, "unknown-folder", 1);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(display_session_command_error(unknown.error()), "That folder is no longer open.");

  // Poisoning comes last because the workspace stays unavailable for the rest of the test, which
  // would hide the other two refusals.
  workspace_->workspace_lock.poison_for_test();
  EXPECT_EQ(confirm_error(session().revision), "The desktop workspace is unavailable. Restart the desktop app.");
}

TEST(ApprovalRefusals, ReadAsTheReviewOrAClosedFolder) {
  EXPECT_EQ(session_command_error_from_approval(ApprovalError::ReviewChanged).kind,
            SessionCommandErrorKind::ReviewChanged);
  EXPECT_EQ(session_command_error_from_approval(ApprovalError::NotRecorded).kind,
            SessionCommandErrorKind::FolderNotOpen);
}

// An approval that cannot be recorded says why, in the sentence of what failed: a closed folder
// only when the folder is closed.
TEST(ApprovalRefusals, EachCauseHasItsOwnSentence) {
  const struct {
    ApprovalError error;
    const char* sentence;
  } cases[] = {
      {ApprovalError::ReviewChanged, "The pending changes were updated since you reviewed them. Review them again."},
      {ApprovalError::NotRecorded, "That folder is no longer open."},
      {ApprovalError::SessionsUnavailable, "The desktop workspace is unavailable. Restart the desktop app."},
      {ApprovalError::HistoryUnavailable, "The operation history is unavailable."},
      {ApprovalError::HistoryNotRead, "The operation history could not be read."},
      {ApprovalError::HistoryNotWritten, "The operation history could not be written."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_session_command_error(session_command_error_from_approval(c.error)), c.sentence);
  }
}

// The folder is open and listed while the History cannot take the approval (a full disk): the
// refusal names the History, nothing changes, and the review stays pending for another try.
TEST_F(ConfirmChangesTest, AnApprovalTheHistoryCannotTakeNamesTheHistory) {
  review_photos(2, [](size_t i) { return i == 0 ? DecisionAction::Delete : DecisionAction::Keep; });
  const uint64_t revision = session().revision;
  // A TEMP trigger belongs to the connection that creates it, so it has to be made on the
  // workspace's own history connection. It aborts the insert of the approval itself, before any
  // change to a photo.
  exec_on(workspace_->history, "CREATE TEMP TRIGGER disk_full BEFORE INSERT ON approvals_v2 "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  EXPECT_EQ(confirm_error(revision), "The operation history could not be written.");
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM approvals_v2"), 0);
  EXPECT_EQ(count(workspace_->history, "SELECT count(*) FROM history_v1"), 0);
  EXPECT_EQ(session().revision, revision);
  EXPECT_EQ(session().decisions.size(), 2u);
  // p00000.jpg is the photo marked for deletion, so its presence shows that no change ran without
  // a recorded approval.
  EXPECT_TRUE(fs::exists(root_ / "p00000.jpg"));
  auto overview = build_session_overview(*workspace_, folder_id_);
  ASSERT_TRUE(overview.has_value()) << display_session_command_error(overview.error());

  // Once it can be written, the same review goes through.
  exec_on(workspace_->history, "DROP TRIGGER disk_full");
  // The revision read before the failure still works, because the refusal did not move it on.
  const auto outcomes = confirm_pending_changes(*workspace_, folder_id_, revision);
  ASSERT_TRUE(outcomes.has_value()) << display_session_command_error(outcomes.error());
  EXPECT_EQ(outcomes->size(), 2u);
}

TEST_F(ConfirmChangesTest, AnUnavailableHistoryIsNamedAsSuch) {
  review_photos(1, [](size_t) { return DecisionAction::Delete; });
  workspace_->history.poison_for_test();
  EXPECT_EQ(confirm_error(session().revision), "The operation history is unavailable.");
  // The history cannot be queried once poisoned, so the photo still being in place is the evidence
  // that nothing was applied.
  EXPECT_TRUE(fs::exists(root_ / "p00000.jpg"));
}

}  // namespace
}  // namespace brisvale::app
