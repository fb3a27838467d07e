/*
 * Runs the opening, loading and pruning of review sessions against a workspace and folder memory
 * kept on disk in a temporary folder. A test typically opens the photo folder, alters the stored
 * rows, the sessions map or the photos, then loads or prunes again. It compares what the sessions
 * map holds with what SQL finds stored. Tests that need the stored session read start the
 * workspace again first, because a session still in memory wins over the stored one. Locks taken
 * by a test sit in short blocks, since the code under test takes the same mutexes itself.
 */
#include "app/review/session_loading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/records/review_records.h"
#include "app/store/folder_memory_store.h"
#include "app/test_support/temp_folder.h"
#include "desktop/browser/scan.h"
#include "desktop/hash/blake3_hasher.h"
#include "platform/bytes.h"
#include "platform/directory_listing.h"
#include "platform/unique_fd.h"

namespace brisvale::app {
namespace {

using test_support::TempFolder;

// Every photo of the fixture holds "x"; this is its content hash, the revision a decision on any
// of them carries, so that an opening that weighs decisions by their photos finds them.
std::string photo_revision() {
  return platform::hex_lower(desktop::blake3_hash("x"));
}

// The image id goes into the decision itself. Loading keeps a row only when that id equals the
// row's own image id, so passing a different id here makes a row that loading skips.
pairing::PendingDecision decision_for(const std::string& folder_id, const std::string& image_id,
                                      pairing::DecisionAction action = pairing::DecisionAction::Delete) {
  pairing::PendingDecision decision;
  decision.image = pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, folder_id}, image_id};
  decision.revision = 1;
  decision.expected_image_revision = photo_revision();
  decision.action = action;
  return decision;
}

std::string stored_text(const pairing::PendingDecision& decision) {
  std::string text;
  write_pending_decision(text, decision);
  return text;
}

// The workspace's data and the photos are sibling directories under one temporary folder, so what
// the workspace stores never shows up in a scan of the photos.
class SessionLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photos_ = folder_ / "Photos";
    std::filesystem::create_directories(photos_);
    for (const char* name : {"a.jpg", "b.jpg", "c.png"}) test_support::write_file_bytes(photos_ / name, "x");
    reopen_workspace();
  }

  void reopen_workspace() {
    // The old workspace is let go before the new one opens the same data directory. Sessions and
    // open folders kept only in memory go with it, while stored rows remain to be read.
    workspace_.reset();
    auto opened = open_workspace(folder_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << display_workspace_error(opened.error());
    workspace_ = *opened;
  }

  ReviewResult<desktop::FolderListing> open_and_load() {
    auto opened = open_granted_folder(*workspace_, photos_);
    if (!opened) return std::unexpected(opened.error());
    return load_review_session(*workspace_, std::move(*opened));
  }

  // Opens the folder once to learn its ids, stores `rows` with `revision`, and starts again.
  desktop::FolderListing store_then_restart(const std::function<std::vector<PendingRow>(const desktop::FolderListing&)>& rows,
                                            std::optional<int64_t> revision) {
    auto listing = open_and_load();
    EXPECT_TRUE(listing.has_value());
    // Clears what earlier rounds stored, so that a test may call this repeatedly and still count
    // only its own rows.
    exec("DELETE FROM sessions; DELETE FROM pending;");
    // Revision 1 is provisional: the statement below replaces it or removes the row. Going through
    // the normal save puts the pending rows in place under the folder's real id.
    ReviewSessionWrite change{listing->id, 1, ClearPending::No, rows(*listing), {}};
    EXPECT_TRUE(save_review_session(workspace_->folder_memory, change).has_value());
    if (revision) {
      // Needs no WHERE clause, because the table was emptied above and holds just the row saved
      // here. Raw SQL also allows values such as -5, which the unsigned revision of a session
      // cannot express.
      exec("UPDATE sessions SET revision=" + std::to_string(*revision));
    } else {
      // Leaves the pending rows behind without a session row, the state in which loading must not
      // read them.
      exec("DELETE FROM sessions");
    }
    // Without the restart the sessions map would still contain the folder, and load_review_session
    // would return before reading anything stored.
    reopen_workspace();
    // This listing dates from before the restart. Callers look up sessions by its ids, so they
    // rely on a folder and its photos getting the same ids when opened again.
    return *listing;
  }

  void exec(const std::string& sql) {
    auto db = lock_folder_memory(workspace_->folder_memory);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((**db).exec(sql).has_value()) << sql;
  }

  // Returns the single integer a query yields, so it serves for a stored revision as well as for a
  // count. Both results are dereferenced unchecked: the folder memory must be usable and the query
  // must give a value.
  int64_t count(const std::string& sql) {
    auto db = lock_folder_memory(workspace_->folder_memory);
    return *(**db).query_int(sql);
  }

  // Decisions for every item of the listing, in memory only.
  void decide_all(const desktop::FolderListing& listing) {
    auto sessions = lock_workspace(workspace_->sessions);
    for (const auto& item : listing.items) (**sessions)[listing.id].decisions[item.id] = decision_for(listing.id, item.id);
  }

  // Scans the registered folder again and puts the result in place.
  void rescan(const std::string& folder_id) {
    // The seed is taken inside a lambda so that the registry guard ends with it; the scan then
    // runs with no lock held, and the registry is locked again only to swap in the result.
    desktop::ScanSeed seed = [&] {
      auto browser = lock_workspace(workspace_->browser);
      return *desktop::folder_scan_seed(**browser, folder_id);
    }();
    auto rescanned = desktop::scan_folder(std::move(seed));
    ASSERT_TRUE(rescanned.has_value());
    auto browser = lock_workspace(workspace_->browser);
    ASSERT_TRUE(desktop::replace_folder(**browser, std::move(*rescanned)).has_value());
  }

  ReviewSession session(const std::string& folder_id) {
    auto sessions = lock_workspace(workspace_->sessions);
    auto found = (*sessions)->find(folder_id);
    // Revision 0 without decisions stands for a missing session, distinct from the revision 1 that
    // a newly loaded folder gets.
    return found == (*sessions)->end() ? ReviewSession{0, {}} : found->second;
  }

  TempFolder folder_;
  std::filesystem::path photos_;
  SharedWorkspace workspace_;
};

TEST_F(SessionLoadingTest, NewFolderLoadsEmptySessionAtRevisionOne) {
  auto listing = open_and_load();
  ASSERT_TRUE(listing.has_value()) << display_review_error(listing.error());
  EXPECT_EQ(listing->items.size(), 3u);
  // With no session row stored, read_stored_session returns a default ReviewSession, so this also
  // pins the default revision to 1.
  EXPECT_EQ(session(listing->id), (ReviewSession{1, {}}));
  EXPECT_EQ(review_session_id(listing->id), "session-" + listing->id);
}

TEST_F(SessionLoadingTest, StoredDecisionsLoadAndUnreadableOnesStayStored) {
  const auto listing = store_then_restart(
      [](const desktop::FolderListing& l) {
        const auto& a = l.items[0].id;
        const auto& b = l.items[1].id;
        return std::vector<PendingRow>{
            {a, stored_text(decision_for(l.id, a))},
            {b, stored_text(decision_for(l.id, a))},  // names another image
            {l.items[2].id, "{\"image\":"},           // not JSON
        };
      },
      7);
  auto loaded = open_and_load();
  ASSERT_TRUE(loaded.has_value()) << display_review_error(loaded.error());
  const ReviewSession s = session(listing.id);
  // Still 7: the two skipped rows never enter the session, so pruning does not weigh them and
  // takes no revision step. The one loaded decision belongs to a listed photo.
  EXPECT_EQ(s.revision, 7u);
  ASSERT_EQ(s.decisions.size(), 1u);
  EXPECT_EQ(s.decisions.begin()->first, listing.items[0].id);
  EXPECT_EQ(s.decisions.begin()->second, decision_for(listing.id, listing.items[0].id));
  // All three rows remain, because removals are drawn from the decisions in memory and the skipped
  // ones are not among them.
  EXPECT_EQ(count("SELECT count(*) FROM pending"), 3);
}

TEST_F(SessionLoadingTest, StoredRevisionRules) {
  // A negative stored revision falls back to 1 instead of wrapping to a huge unsigned value, while
  // 0 is kept as it is. Decisions load in both cases, since a session row exists.
  struct Case {
    std::optional<int64_t> stored;
    uint64_t loaded;
    size_t decisions;
  } cases[] = {
      {std::nullopt, 1, 0},  // no session row: pending rows are not read
      {-5, 1, 1},
      {0, 0, 1},
      {42, 42, 1},
  };
  for (const auto& c : cases) {
    const auto listing = store_then_restart(
        [](const desktop::FolderListing& l) {
          return std::vector<PendingRow>{{l.items[0].id, stored_text(decision_for(l.id, l.items[0].id))}};
        },
        c.stored);
    ASSERT_TRUE(open_and_load().has_value());
    const ReviewSession s = session(listing.id);
    EXPECT_EQ(s.revision, c.loaded) << c.loaded;
    EXPECT_EQ(s.decisions.size(), c.decisions) << c.loaded;
    EXPECT_EQ(count("SELECT count(*) FROM pending"), 1) << c.loaded;
  }
}

TEST_F(SessionLoadingTest, DecisionsOfVanishedPhotosArePrunedInOneStep) {
  const auto listing = store_then_restart(
      [](const desktop::FolderListing& l) {
        std::vector<PendingRow> rows;
        // Each decision names its own row's id, so it does load; a mismatch would be dropped while
        // reading and leave nothing to prune.
        for (const char* gone : {"gone-1", "gone-2"}) rows.push_back({gone, stored_text(decision_for(l.id, gone))});
        rows.push_back({l.items[1].id, stored_text(decision_for(l.id, l.items[1].id))});
        return rows;
      },
      4);
  ASSERT_TRUE(open_and_load().has_value());
  const ReviewSession s = session(listing.id);
  // Two decisions go but the revision rises once, from 4 to 5, and of the three stored rows one is
  // left.
  EXPECT_EQ(s.revision, 5u);
  EXPECT_EQ(s.decisions.size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM pending"), 1);
  EXPECT_EQ(count("SELECT revision FROM sessions"), 5);
}

TEST_F(SessionLoadingTest, RescannedFolderPrunesWhatLeftAndTruncatedListingPrunesNothing) {
  auto listing = open_and_load();
  ASSERT_TRUE(listing.has_value());
  const std::string folder_id = listing->id;
  decide_all(*listing);
  std::filesystem::remove(photos_ / "a.jpg");
  std::filesystem::remove(photos_ / "b.jpg");
  // The new listing holds only c.png, so two of the three decisions are unlisted. With the
  // truncated flag set below, pruning must still stop before it weighs them.
  rescan(folder_id);
  {
    // The guard has to be gone before prune_stale_decisions runs, which locks the registry itself.
    auto browser = lock_workspace(workspace_->browser);
    (**browser).folders.at(folder_id).listing.truncated = true;
  }
  ASSERT_TRUE(prune_stale_decisions(*workspace_, folder_id).has_value());
  EXPECT_EQ(session(folder_id).decisions.size(), 3u);
  EXPECT_EQ(session(folder_id).revision, 1u);

  {
    auto browser = lock_workspace(workspace_->browser);
    (**browser).folders.at(folder_id).listing.truncated = false;
  }
  ASSERT_TRUE(prune_stale_decisions(*workspace_, folder_id).has_value());
  // The same call with the flag cleared removes the decisions for a.jpg and b.jpg: 3 become 1, and
  // revision 1 becomes 2 in memory and in the store.
  EXPECT_EQ(session(folder_id).decisions.size(), 1u);
  EXPECT_EQ(session(folder_id).revision, 2u);
  EXPECT_EQ(count("SELECT revision FROM sessions"), 2);

  // A folder that is no longer open tells nothing about its images.
  {
    auto browser = lock_workspace(workspace_->browser);
    // Only the registry entry goes; the session stays in the sessions map, so pruning gets as far
    // as looking for the folder and returns there.
    desktop::remove_open_folder(**browser, folder_id);
  }
  ASSERT_TRUE(prune_stale_decisions(*workspace_, folder_id).has_value());
  EXPECT_EQ(session(folder_id).decisions.size(), 1u);
}

// A rescan whose listing fails part-way, the emptied listing of a failed rescan, and a file that
// is there but no longer listed: none of them shows an image gone, so no decision goes. Only a
// file that is really gone takes its decision with it.
TEST_F(SessionLoadingTest, OnlyFilesReallyGoneArePruned) {
  auto listing = open_and_load();
  ASSERT_TRUE(listing.has_value());
  const std::string folder_id = listing->id;
  decide_all(*listing);
  // The steps below share one session, so the count carries over from one to the next: it has to
  // stay at 3 until a file is really removed.
  const auto decisions_after_prune = [&] {
    EXPECT_TRUE(prune_stale_decisions(*workspace_, folder_id).has_value());
    return session(folder_id).decisions.size();
  };

  {
    platform::UniqueFd dir(::open(photos_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    platform::ScopedListingFailure failure(dir.get(), 1, EIO);
    // rescan asserts that the scan succeeds, so a directory listing that breaks off still yields a
    // folder to put in place. The block ends the simulated failure before the pruning looks at the
    // directory.
    rescan(folder_id);
  }
  EXPECT_EQ(decisions_after_prune(), 3u);

  {
    auto browser = lock_workspace(workspace_->browser);
    desktop::clear_folder_contents(**browser, folder_id);
  }
  EXPECT_EQ(decisions_after_prune(), 3u);

  // Over the photo size limit: left out of the listing, still in the folder.
  ASSERT_EQ(::truncate((photos_ / "a.jpg").c_str(), static_cast<off_t>(desktop::kMaxPhotoBytes + 1)), 0);
  rescan(folder_id);
  // a.jpg is now unlisted and therefore weighed, but the second look finds the file and its
  // decision stays. Revision 1 below shows that none of the three prunings wrote anything.
  EXPECT_EQ(decisions_after_prune(), 3u);
  EXPECT_EQ(session(folder_id).revision, 1u);

  std::filesystem::remove(photos_ / "a.jpg");
  rescan(folder_id);
  EXPECT_EQ(decisions_after_prune(), 2u);
  EXPECT_EQ(session(folder_id).revision, 2u);
}

TEST_F(SessionLoadingTest, SessionInMemoryIsNeitherReadAgainNorPruned) {
  auto listing = open_and_load();
  ASSERT_TRUE(listing.has_value());
  {
    auto sessions = lock_workspace(workspace_->sessions);
    (**sessions)[listing->id] = ReviewSession{9, {{"gone", decision_for(listing->id, "gone")}}};
  }
  // A plain INSERT works only while the folder has no session row, as folder_id is the primary
  // key. The value 100 would show up below if the stored session were read.
  exec("INSERT INTO sessions VALUES('" + listing->id + "', 100)");
  ASSERT_TRUE(open_and_load().has_value());
  // A read would give 100 and a pruning 10. The folder is still registered and its session in
  // memory, so loading returns the listing before either step.
  EXPECT_EQ(session(listing->id).revision, 9u);
  EXPECT_EQ(session(listing->id).decisions.size(), 1u);
}

TEST_F(SessionLoadingTest, FailedWritesAndReadsLeaveMemoryAlone) {
  auto listing = open_and_load();
  ASSERT_TRUE(listing.has_value());
  const ReviewSession before{3, {{"gone", decision_for(listing->id, "gone")}}};
  {
    auto sessions = lock_workspace(workspace_->sessions);
    (**sessions)[listing->id] = before;
  }
  // Makes the save fail inside the database while the lock still works. Pruning stores before it
  // erases, so the refused write must leave both the decisions and revision 3 as they were.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto pruned = prune_stale_decisions(*workspace_, listing->id);
  ASSERT_FALSE(pruned.has_value());
  EXPECT_EQ(display_review_error(pruned.error()), "The folder memory could not be written.");
  EXPECT_EQ(session(listing->id), before);

  // Now the lock itself fails, ahead of any SQL, which gives a different sentence although the
  // trigger is still in place.
  workspace_->folder_memory.poison_for_test();
  pruned = prune_stale_decisions(*workspace_, listing->id);
  ASSERT_FALSE(pruned.has_value());
  EXPECT_EQ(display_review_error(pruned.error()), "The folder memory is unavailable.");
  EXPECT_EQ(session(listing->id), before);
}

TEST_F(SessionLoadingTest, PoisonedFolderMemoryGivesItsSentence) {
  auto opened = open_granted_folder(*workspace_, photos_);
  ASSERT_TRUE(opened.has_value());
  // Poisoned only after the opening has succeeded, so the error comes from the loading step.
  workspace_->folder_memory.poison_for_test();
  auto loaded = load_review_session(*workspace_, std::move(*opened));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(display_review_error(loaded.error()), "The folder memory is unavailable.");
}

TEST_F(SessionLoadingTest, StoredSessionThatCannotBeReadIsAnError) {
  for (const char* table : {"pending", "sessions"}) {
    // The stored revision matters when `pending` is dropped: without a session row,
    // read_stored_session would return an empty session before it reached the missing table.
    store_then_restart([](const desktop::FolderListing&) { return std::vector<PendingRow>{}; }, 2);
    exec(std::string("DROP TABLE ") + table);
    auto loaded = open_and_load();
    ASSERT_FALSE(loaded.has_value()) << table;
    EXPECT_EQ(display_review_error(loaded.error()), "The folder memory could not be read.") << table;
    // The folder is not opened: it is never listed without its session.
    auto browser = lock_workspace(workspace_->browser);
    // Registration comes after the stored session is read, so a failed read leaves the registry of
    // the restarted workspace empty.
    EXPECT_EQ((**browser).folders.size(), 0u) << table;
    // Puts back the dropped table for the next round, whose store_then_restart deletes from both;
    // IF NOT EXISTS leaves the other one alone. The registry guard is still held here, but exec
    // takes only the folder memory's mutex.
    exec("CREATE TABLE IF NOT EXISTS sessions(folder_id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS pending(folder_id TEXT NOT NULL, image_id TEXT NOT NULL,"
         " decision TEXT NOT NULL, PRIMARY KEY(folder_id,image_id));");
  }
}

TEST_F(SessionLoadingTest, NinthFolderIsRefusedAndPoisonedRegistryReported) {
  for (int i = 0; i < 8; ++i) {
    const auto dir = folder_ / ("f" + std::to_string(i));
    std::filesystem::create_directories(dir);
    auto opened = open_granted_folder(*workspace_, dir);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(load_review_session(*workspace_, std::move(*opened)).has_value());
  }
  // The limit is reported by the opening, so the caller learns of it before there is anything to
  // load.
  auto ninth = open_granted_folder(*workspace_, photos_);
  ASSERT_FALSE(ninth.has_value());
  EXPECT_EQ(display_review_error(ninth.error()),
            "Eight folders are already open. Remove access to one before choosing another.");
  // With eight folders open, one of them can still be opened again: it comes back as AlreadyOpen
  // and takes no further place.
  auto again = open_granted_folder(*workspace_, folder_ / "f0");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::holds_alternative<desktop::AlreadyOpen>(*again));

  workspace_->browser.poison_for_test();
  // The same path was refused for the folder limit above. Now the registry lock fails first, so
  // the sentence is about the workspace instead.
  auto poisoned = open_granted_folder(*workspace_, photos_);
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(display_review_error(poisoned.error()), "The desktop workspace is unavailable. Restart the desktop app.");
}

}  // namespace
}  // namespace brisvale::app
