/*
 * Runs the folder commands and the start-up restore against a real temporary folder tree and
 * folder memory. A test makes folders on disk, grants them, then disturbs one layer: the files,
 * the rows through SQL, the process memory or a lock. It then compares the three places a folder
 * lives in: the registry, read through the open-folder lists, the review session in memory and the
 * rows, read by counts. Reopening the workspace empties the registry but keeps the rows, so
 * nothing is open until a restore or a grant runs. Failures are checked by the sentence shown to
 * the user.
 */
#include "app/folders/folder_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/folders/folder_restore.h"
#include "app/review/session_commands.h"
#include "app/test_support/workspace_fixture.h"
#include "desktop/registry/registry.h"

namespace brisvale::app {
namespace {

using pairing::DecisionAction;
using test_support::make_decision;

// Expected when a poisoned lock stops a command, whichever of the workspace's locks it was.
const std::string kWorkspaceSentence = "The desktop workspace is unavailable. Restart the desktop app.";
// Expected here when a scan gets no memory: the failure is reported as an unreadable folder, with
// no sentence of its own.
const std::string kUnreadableSentence = "This item could not be read safely. Rescan the folder or choose it again.";

// Looks an item up by its file name, because the ids are not known beforehand. A missing name
// fails the test without stopping it and gives an empty id, so a later failure in the same test
// may only be its consequence.
std::string id_of(const desktop::FolderListing& listing, const std::string& name) {
  for (const auto& item : listing.items) {
    if (item.name == name) return item.id;
  }
  ADD_FAILURE() << "no item " << name;
  return {};
}

// Keeps the order of the listings, so comparing the result with a literal list also checks the
// sorting by name.
std::vector<std::string> names_of(const std::vector<desktop::FolderListing>& listings) {
  std::vector<std::string> names;
  for (const auto& listing : listings) names.push_back(listing.name);
  return names;
}

class FolderCommandsTest : public test_support::WorkspaceFixture {
 protected:
  // Grants a folder that is expected to open. A refusal is recorded as a failure but the test runs
  // on with an empty listing, whose id is empty too. Tests that expect a refusal call grant_folder
  // directly.
  desktop::FolderListing grant(const std::filesystem::path& path) {
    auto listing = grant_folder(*workspace_, path);
    EXPECT_TRUE(listing.has_value()) << display_folder_error(listing.error());
    return listing.value_or(desktop::FolderListing{});
  }

  std::string error_text(const FolderError& error) { return display_folder_error(error); }
};

TEST_F(FolderCommandsTest, GrantRestartRestoreGivesTheSameFoldersAndDecisions) {
  const auto holiday = make_folder("Holiday", {"a.jpg", "b.jpg", "c.mp4"});
  const auto garden = make_folder("Garden", {"rose.png"});
  const auto first = grant(holiday);
  const auto second = grant(garden);
  add_decisions(first.id, {make_decision(first.id, id_of(first, "a.jpg"), DecisionAction::Delete),
                           make_decision(first.id, id_of(first, "c.mp4"), DecisionAction::Keep)});
  // Taken before the reopening, so that the session compared later can have come back only through
  // the stored rows.
  const ReviewSession before = session_of(first.id);
  const auto listed_before = list_open_folders(*workspace_);
  ASSERT_TRUE(listed_before.has_value());

  reopen_workspace();
  // The grant rows alone open nothing. Without this check the later comparison could pass on
  // folders that were never closed.
  EXPECT_TRUE(list_open_folders(*workspace_)->empty());
  auto thread = spawn_folder_restore(workspace_);
  ASSERT_TRUE(thread.has_value());
  thread->join();

  const auto listed_after = list_open_folders(*workspace_);
  ASSERT_TRUE(listed_after.has_value());
  // Compares whole listings, ids included: the stored decisions are filed under those ids and
  // would be lost to a folder that came back with another.
  EXPECT_EQ(*listed_after, *listed_before);
  EXPECT_EQ(session_of(first.id), before);
  EXPECT_EQ(session_of(second.id).decisions.size(), 0u);
  const auto refs = list_open_folder_refs(*workspace_);
  ASSERT_TRUE(refs.has_value());
  // Garden was granted second but stands first, since the order is by name and not by grant time.
  EXPECT_EQ(*refs, (std::vector<desktop::FolderName>{{second.id, "Garden"}, {first.id, "Holiday"}}));
}

// After a restart the window asks for a folder's review as soon as the folder is listed, while a
// large stored review may still be loading. The review is in memory before the folder is listed:
// with the registry held, so that the folder cannot be listed yet, the restore still puts the
// session in place; once the folder is listed, its overview answers with the stored decisions.
TEST_F(FolderCommandsTest, ARestoredFolderIsListedOnlyOnceItsReviewIsLoaded) {
  const auto holiday = make_folder("Holiday", {"a.jpg", "b.jpg"});
  const auto listing = grant(holiday);
  add_decisions(listing.id, {make_decision(listing.id, id_of(listing, "a.jpg"), DecisionAction::Delete)});
  reopen_workspace();

  // Two latches fix the order of the threads. The first tells the test that the scan is done; the
  // second holds the restore inside its callback until the test has the registry. Without the
  // second, the restore could list the folder before the test looks.
  std::latch scanned(1);
  std::latch registry_held(1);
  std::thread restoring([&] {
    restore_granted_folders(*workspace_, [&](const RestoreEvent& event) {
      if (event.step != RestoreStep::Scanned) return;
      scanned.count_down();
      registry_held.wait();
    });
  });
  scanned.wait();
  // Takes the sessions lock only for the lookup and releases it on return, so that the restore can
  // take it between two polls.
  const auto session_loaded = [&] {
    auto sessions = workspace_->sessions.lock();
    return sessions && (**sessions).contains(listing.id);
  };
  bool loaded_before_listed = false;
  {
    // While this guard lives the restore cannot list the folder. A restore that listed first and
    // loaded the review afterwards would block here, and its session would not appear.
    auto registry = workspace_->browser.lock();
    ASSERT_TRUE(registry.has_value());
    registry_held.count_down();
    // Bounds the wait: with the order wrong the session would never come while the registry is
    // held, so the test must give up by itself and report false.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(loaded_before_listed = session_loaded()) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Joined after the registry guard's block has ended. Joining inside it would deadlock, as the
  // restore needs the registry to finish.
  restoring.join();
  EXPECT_TRUE(loaded_before_listed) << "the folder was to be listed before its review was loaded";

  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Holiday"}));
  const auto overview = build_session_overview(*workspace_, listing.id);
  ASSERT_TRUE(overview.has_value());
  EXPECT_NE(overview->find("\"a.jpg\""), std::string::npos) << *overview;
}

TEST_F(FolderCommandsTest, RestoreSkipsAFolderThatNoLongerOpensAndKeepsItsGrant) {
  const auto gone = make_folder("Gone", {"a.jpg"});
  const auto kept = make_folder("Kept", {"b.jpg"});
  grant(gone);
  grant(kept);
  reopen_workspace();
  // Removed behind the workspace's back, so the grant row still names a path that leads nowhere.
  std::filesystem::remove_all(gone);

  restore_granted_folders(*workspace_);
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Kept"}));
  // Both rows stay: a folder that does not open may only be away, and its grant is what lets a
  // later start find it again.
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 2);
}

// The address space this process has mapped, in bytes.
size_t mapped_bytes() {
  // The first field of statm is the total mapped size in pages, so it is multiplied by the page
  // size. An unreadable file leaves the count at 0.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// While one lives, the process can map only a little more than it has now: far less than a
// folder scan reserves for its entry names.
class ScopedAddressSpaceLimit {
 public:
  ScopedAddressSpaceLimit() {
    ::getrlimit(RLIMIT_AS, &saved_);
    // Starts from the saved limits and changes the soft one alone. The hard limit stays, because
    // an unprivileged process that lowered it could not raise it again in the destructor.
    struct rlimit tight = saved_;
    // Leaves 16 * 1024 * 1024 = 16777216 bytes above what is mapped now. Small allocations still
    // succeed, so the test and SQLite can go on, while a large reservation fails.
    tight.rlim_cur = mapped_bytes() + 16 * 1024 * 1024;
    active_ = ::setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~ScopedAddressSpaceLimit() {
    // Puts the old limits back only if the tight one was set.
    if (active_) ::setrlimit(RLIMIT_AS, &saved_);
  }
  // A copy would restore the limits a second time, possibly while another limit is meant to hold.
  ScopedAddressSpaceLimit(const ScopedAddressSpaceLimit&) = delete;
  ScopedAddressSpaceLimit& operator=(const ScopedAddressSpaceLimit&) = delete;
  // Tests must check this: where the limit cannot be set, the scan simply succeeds and the test
  // would show nothing about memory.
  bool active() const { return active_; }

 private:
  struct rlimit saved_ {};
  bool active_ = false;
};

TEST_F(FolderCommandsTest, RestoreGoesOnPastAFolderWhoseScanGetsNoMemory) {
  const auto starved = make_folder("Starved", {"a.jpg"});
  const auto kept = make_folder("Kept", {"b.jpg"});
  grant(starved);
  grant(kept);
  // The starved folder is restored first.
  exec("UPDATE granted_folders SET granted_at = CASE WHEN path = '" + starved.string() + "' THEN 1 ELSE 2 END");
  reopen_workspace();
  std::vector<std::pair<std::string, RestoreStep>> steps;
  std::optional<ReviewError> starved_error;
  // Optional because the limit has to outlive one callback and end in another: it starts when
  // Starved is about to be scanned and ends when Kept is.
  std::optional<ScopedAddressSpaceLimit> limit;
  restore_granted_folders(*workspace_, [&](const RestoreEvent& event) {
    // Recorded before the limit is set, so that the bookkeeping for this step does not itself run
    // short of memory.
    steps.emplace_back(event.path.filename().string(), event.step);
    if (event.step == RestoreStep::NotOpened) starved_error = event.error;
    if (event.step == RestoreStep::Scanning) {
      if (event.path.filename() == "Starved") {
        limit.emplace();
        EXPECT_TRUE(limit->active()) << "the address space could not be limited";
      } else {
        limit.reset();
      }
    }
  });
  // Lifts the limit also when the restore stopped before Kept, so that the checks below do not run
  // short of memory.
  limit.reset();
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, RestoreStep>>{{"Starved", RestoreStep::Scanning},
                                                                      {"Starved", RestoreStep::NotOpened},
                                                                      {"Kept", RestoreStep::Scanning},
                                                                      {"Kept", RestoreStep::Scanned},
                                                                      {"Kept", RestoreStep::Installed}}));
  // The scan answered its memory failure as the folder's own error.
  ASSERT_TRUE(starved_error.has_value());
  EXPECT_EQ(display_review_error(*starved_error), kUnreadableSentence);
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Kept"}));
  // Running out of memory says nothing against the grant, so the row of the skipped folder stays
  // for the next start.
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 2);
}

// A grant or a rescan whose scan cannot reserve its memory fails that folder alone; the
// workspace lock it held answers the next command.
TEST_F(FolderCommandsTest, ACommandWhoseScanGetsNoMemoryFailsThatFolderAlone) {
  const auto photos = make_folder("Photos", {"a.jpg"});
  const auto starved = make_folder("Starved", {"b.jpg"});
  const auto listing = grant(photos);
  struct Case {
    const char* command;
    std::function<FolderResult<desktop::FolderListing>()> run;
  };
  const Case cases[] = {
      {"grant", [&] { return grant_folder(*workspace_, starved); }},
      {"rescan", [&] { return rescan_open_folder(*workspace_, listing.id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Stays empty when the command lets bad_alloc escape, which tells that case apart from a
    // command that answered with an error.
    std::optional<FolderResult<desktop::FolderListing>> result;
    {
      // The limit covers the command alone. It ends with this block, before the checks and the
      // next rescan need memory.
      ScopedAddressSpaceLimit limit;
      ASSERT_TRUE(limit.active()) << "the address space could not be limited";
      try {
        result = c.run();
      } catch (const std::bad_alloc&) {
      }
    }
    ASSERT_TRUE(result.has_value()) << "the scan's memory failure left the command";
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(error_text(result->error()), kUnreadableSentence);
    // Answers only if the failed command released the workspace lock unpoisoned. After the rescan
    // case it also shows the recovery: the failed scan had emptied the listing, and this one
    // brings its one item back.
    const auto rescanned = rescan_open_folder(*workspace_, listing.id);
    ASSERT_TRUE(rescanned.has_value()) << error_text(rescanned.error());
    EXPECT_EQ(rescanned->items.size(), 1u);
  }
  // Starved was never registered, since its grant failed in the scan, before the session was
  // loaded and the folder installed.
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Photos"}));
  grant(starved);
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Photos", "Starved"}));
}

// Memory that runs out once a folder is scanned, before the restore takes the workspace lock and
// while it holds it, skips that folder alone: the next one is installed and commands answer.
TEST_F(FolderCommandsTest, RestoreGoesOnPastAMemoryFailureBeforeAndUnderTheWorkspaceLock) {
  const auto before_lock = make_folder("BeforeLock", {"a.jpg"});
  const auto under_lock = make_folder("UnderLock", {"b.jpg"});
  const auto kept = make_folder("Kept", {"c.jpg"});
  grant(before_lock);
  grant(under_lock);
  grant(kept);
  // Fixes the restore order by grant time: BeforeLock at 1, UnderLock at 2, Kept at 3. Kept comes
  // last so that its installation proves the restore survived both failures.
  exec("UPDATE granted_folders SET granted_at = CASE WHEN path = '" + before_lock.string() + "' THEN 1 WHEN path = '" +
       under_lock.string() + "' THEN 2 ELSE 3 END");
  reopen_workspace();
  std::vector<std::pair<std::string, RestoreStep>> steps;
  restore_granted_folders(*workspace_, [&](const RestoreEvent& event) {
    const std::string name = event.path.filename().string();
    steps.emplace_back(name, event.step);
    // The Scanned step is reported before the workspace lock is taken, so this exception unwinds
    // without the lock.
    if (name == "BeforeLock" && event.step == RestoreStep::Scanned) throw std::bad_alloc();
    // The grant goes while the folder is scanned; the restore sees it gone under the lock.
    if (name == "UnderLock" && event.step == RestoreStep::Scanning) {
      exec("DELETE FROM granted_folders WHERE path = '" + under_lock.string() + "'");
    }
    // Revoked is reported with the workspace lock held, so this exception passes through the
    // guard. It must neither poison the lock nor end the restore.
    if (name == "UnderLock" && event.step == RestoreStep::Revoked) throw std::bad_alloc();
  });
  // A failure after Scanned is followed by NotInstalled, but UnderLock ends at Revoked: its
  // callback threw while reporting that last step, and no further step is reported for it.
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, RestoreStep>>{{"BeforeLock", RestoreStep::Scanning},
                                                                      {"BeforeLock", RestoreStep::Scanned},
                                                                      {"BeforeLock", RestoreStep::NotInstalled},
                                                                      {"UnderLock", RestoreStep::Scanning},
                                                                      {"UnderLock", RestoreStep::Scanned},
                                                                      {"UnderLock", RestoreStep::Revoked},
                                                                      {"Kept", RestoreStep::Scanning},
                                                                      {"Kept", RestoreStep::Scanned},
                                                                      {"Kept", RestoreStep::Installed}}));
  EXPECT_FALSE(workspace_->workspace_lock.is_poisoned());
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Kept"}));
  // A grant needs the same workspace lock, so its success shows that the lock is free and usable.
  grant(before_lock);
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"BeforeLock", "Kept"}));
}

TEST_F(FolderCommandsTest, RestoreDoesNotInstallAFolderRevokedWhileItWasScanned) {
  const auto folder = make_folder("Photos", {"a.jpg"});
  grant(folder);
  reopen_workspace();
  std::vector<RestoreStep> steps;
  // The revoke lands after the restore has read the grant and while it opens and scans the
  // folder, before it takes the workspace lock.
  restore_granted_folders(*workspace_, [&](const RestoreEvent& event) {
    EXPECT_EQ(event.path.filename(), "Photos");
    steps.push_back(event.step);
    // Empties the whole table, which holds just this one grant. The restore already has the path
    // in hand and must look at the row again before installing.
    if (event.step == RestoreStep::Scanning) exec("DELETE FROM granted_folders");
  });
  EXPECT_EQ(steps, (std::vector<RestoreStep>{RestoreStep::Scanning, RestoreStep::Scanned, RestoreStep::Revoked}));
  EXPECT_TRUE(list_open_folders(*workspace_)->empty());
}

TEST_F(FolderCommandsTest, RestoreSkipsTheNinthFolderAndGoesOn) {
  // F0 to F7 fill the eight places; F8 is the ninth and is refused.
  for (int i = 0; i < 9; ++i) {
    const auto folder = make_folder("F" + std::to_string(i), {"a.jpg"});
    if (i < 8) {
      grant(folder);
    } else {
      EXPECT_EQ(error_text(grant_folder(*workspace_, folder).error()),
                "Eight folders are already open. Remove access to one before choosing another.");
    }
  }
  // The refused grant wrote no row, because the row is written only after the folder has opened.
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 8);
  // A ninth and a tenth grant row, as earlier runs with fewer folders open could have left,
  // restored last.
  make_folder("F9", {"a.jpg"});
  for (const char* name : {"F8", "F9"}) {
    exec("INSERT INTO granted_folders(path,granted_at) VALUES('" + (root_ / name).string() + "',0)");
  }
  // Orders the rows by the digit that ends the path: ".../F3" gets time 3, and F8 and F9 get 8 and
  // 9. The first eight therefore take the places and the last two find none.
  exec("UPDATE granted_folders SET granted_at=CAST(substr(path,-1) AS INTEGER)");
  reopen_workspace();
  std::vector<std::string> installed;
  std::vector<std::string> refused;
  restore_granted_folders(*workspace_, [&](const RestoreEvent& event) {
    const std::string name = event.path.filename().string();
    if (event.step == RestoreStep::Installed) installed.push_back(name);
    if (event.step == RestoreStep::NotOpened) {
      refused.push_back(name);
      // A failed assertion here returns from this callback only; the restore goes on.
      ASSERT_TRUE(event.error.has_value());
      EXPECT_EQ(display_review_error(*event.error),
                "Eight folders are already open. Remove access to one before choosing another.");
    }
  });
  EXPECT_EQ(list_open_folders(*workspace_)->size(), 8u);
  EXPECT_EQ(installed, (std::vector<std::string>{"F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7"}));
  // The ninth was tried and refused, and the restore went on to the tenth.
  EXPECT_EQ(refused, (std::vector<std::string>{"F8", "F9"}));
}

TEST_F(FolderCommandsTest, RegrantingAnOpenFolderKeepsItsListingAndFirstGrantTime) {
  const auto folder = make_folder("Photos", {"a.jpg"});
  const auto first = grant(folder);
  // A recognisable old time: a grant that replaced the row would write the present time instead of
  // 7.
  exec("UPDATE granted_folders SET granted_at=7");
  // A rescan would list this file, so an unchanged listing below proves that none was made.
  test_support::write_file_bytes(folder / "new.jpg", "x");
  const auto again = grant(folder);
  EXPECT_EQ(again, first);  // no rescan
  EXPECT_EQ(count_rows("SELECT granted_at FROM granted_folders"), 7);
}

TEST_F(FolderCommandsTest, GrantRefusesAPathThatIsNotUtf8) {
  // The byte 0xff occurs in no valid UTF-8 text, while Linux accepts it in a file name, so the
  // folder exists and is refused for its name alone.
  const auto folder = make_folder(std::string("bad\xff"), {"a.jpg"});
  const auto refused = grant_folder(*workspace_, folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_text(refused.error()), "This item could not be read safely. Rescan the folder or choose it again.");
  EXPECT_TRUE(list_open_folders(*workspace_)->empty());
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 0);
}

TEST_F(FolderCommandsTest, FailedGrantRowLeavesTheFolderOpenButNotRemembered) {
  const auto folder = make_folder("Photos", {"a.jpg"});
  // Makes the insert into the grant table fail while the rest of the memory still works. INSERT OR
  // IGNORE passes over an existing row, but not over this error.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON granted_folders BEGIN SELECT RAISE(FAIL,'no'); END");
  const auto refused = grant_folder(*workspace_, folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_text(refused.error()), "The folder memory could not be written.");
  // The grant row is the last step of a grant, so the folder is already registered when the write
  // fails, and it is not taken out again.
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Photos"}));
}

TEST_F(FolderCommandsTest, AGrantRowIsRememberedOnlyThroughARegistryThatAnswers) {
  const auto listing = grant(make_folder("Photos", {"a.jpg"}));
  // Removes the row the grant wrote, so the count of 0 at the end shows that neither refused call
  // added one.
  exec("DELETE FROM granted_folders");
  EXPECT_EQ(error_text(remember_grant(*workspace_, "0123").error()), "That folder is no longer open.");
  // The folder is still registered, but the registry no longer answers. This must be reported as
  // the unavailable workspace, not as a folder that is not open.
  workspace_->browser.poison_for_test();
  EXPECT_EQ(error_text(remember_grant(*workspace_, listing.id).error()), kWorkspaceSentence);
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 0);
}

// A path checked as a plain folder that is a link by the time it is granted (swapped in between).
TEST_F(FolderCommandsTest, ACheckedPathIsGrantedOnlyWhenItStillLeadsToItself) {
  const auto plain = make_folder("Plain", {"a.jpg"});
  const auto elsewhere = make_folder("Elsewhere", {"b.jpg"});
  const auto open_before = make_folder("Open", {"c.jpg"});
  const auto open_listing = grant(open_before);
  std::filesystem::create_directory_symlink(elsewhere, root_ / "Swapped");
  std::filesystem::create_directory_symlink(open_before, root_ / "SwappedToOpen");

  EXPECT_TRUE(grant_checked_folder(*workspace_, std::filesystem::canonical(plain)).has_value());
  // Both links open a folder whose root differs from the checked path. Swapped leads to Elsewhere,
  // which was not open before and is forgotten again; SwappedToOpen leads to Open, which was, and
  // so keeps its place and its row.
  for (const char* swapped : {"Swapped", "SwappedToOpen"}) {
    SCOPED_TRACE(swapped);
    // Only the parent is made canonical. Resolving the whole path would follow the link, and the
    // checked path would then equal the opened root.
    const auto refused = grant_checked_folder(*workspace_, std::filesystem::canonical(root_.path()) / swapped);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_text(refused.error()), "That folder is no longer open.");
  }
  // The folder the link led to is not kept; one that was open before stays open and remembered.
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Open", "Plain"}));
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 2);
  EXPECT_TRUE(find_open_folder(*workspace_, open_listing.id).has_value());
}

TEST_F(FolderCommandsTest, RescanPrunesExactlyTheDecisionsOfRemovedFiles) {
  const auto folder = make_folder("Photos", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
  const auto listing = grant(folder);
  add_decisions(listing.id, {make_decision(listing.id, id_of(listing, "a.jpg"), DecisionAction::Delete),
                             make_decision(listing.id, id_of(listing, "b.jpg"), DecisionAction::Skip),
                             make_decision(listing.id, id_of(listing, "c.jpg"), DecisionAction::Delete)});
  const uint64_t revision = session_of(listing.id).revision;
  std::filesystem::remove(folder / "a.jpg");
  // This file has no decision, so its removal shortens the listing but gives the pruning nothing
  // to drop.
  std::filesystem::remove(folder / "d.jpg");

  const auto rescanned = rescan_open_folder(*workspace_, listing.id);
  ASSERT_TRUE(rescanned.has_value()) << error_text(rescanned.error());
  EXPECT_EQ(rescanned->items.size(), 2u);
  const ReviewSession after = session_of(listing.id);
  // The pruning counts as one step of the revision.
  EXPECT_EQ(after.revision, revision + 1);
  std::vector<std::string> left;
  for (const auto& [image_id, decision] : after.decisions) left.push_back(image_id);
  std::vector<std::string> expected{id_of(listing, "b.jpg"), id_of(listing, "c.jpg")};
  // Only the expected ids are sorted, so the comparison relies on the session giving its decisions
  // in id order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(count_rows("SELECT count(*) FROM pending"), 2);
}

TEST_F(FolderCommandsTest, RescanWhoseListingFailsPrunesNothingAndLeavesTheFolderEmpty) {
  const auto folder = make_folder("Photos", {"a.jpg", "b.jpg"});
  const auto listing = grant(folder);
  add_decisions(listing.id, {make_decision(listing.id, id_of(listing, "a.jpg"), DecisionAction::Delete)});
  const ReviewSession before = session_of(listing.id);
  {
    // A descriptor that cannot be listed in place of the folder's, with the path it names, so
    // that the folder still counts as in place.
    auto browser = workspace_->browser.lock();
    ASSERT_TRUE(browser.has_value());
    // Opening a regular file works, but reading it as a directory fails, so the scan fails after
    // the folder has been found in place.
    platform::UniqueFd file(::open((folder / "b.jpg").c_str(), O_RDONLY | O_CLOEXEC));
    auto& granted = (**browser).folders.at(listing.id).granted;
    granted.dir = platform::share_fd(std::move(file));
    granted.path = folder / "b.jpg";
  }
  // The block above has released the registry by now; the rescan locks it itself and would
  // otherwise wait for this very thread.
  const auto failed = rescan_open_folder(*workspace_, listing.id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(error_text(failed.error()), "This item could not be read safely. Rescan the folder or choose it again.");
  const auto listed = list_open_folders(*workspace_);
  ASSERT_EQ(listed->size(), 1u);
  // The folder stays registered with no items. Pruning against that empty listing would drop every
  // decision, which is why the rescan returns before it; the next two checks hold it to that.
  EXPECT_TRUE(listed->front().items.empty());
  EXPECT_EQ(session_of(listing.id), before);
  EXPECT_EQ(count_rows("SELECT count(*) FROM pending"), 1);
}

TEST_F(FolderCommandsTest, ForgetDeletesTheRowsAndClosesTheFolder) {
  const auto folder = make_folder("Photos", {"a.jpg"});
  const auto other = make_folder("Other", {"b.jpg"});
  const auto listing = grant(folder);
  const auto kept = grant(other);
  add_decisions(listing.id, {make_decision(listing.id, id_of(listing, "a.jpg"), DecisionAction::Delete)});
  // Both folders get a decision, so each count of 1 below shows that the rows of one folder went
  // and those of the other stayed.
  add_decisions(kept.id, {make_decision(kept.id, id_of(kept, "b.jpg"), DecisionAction::Delete)});

  ASSERT_TRUE(forget_folder(*workspace_, listing.id).has_value());
  EXPECT_EQ(names_of(*list_open_folders(*workspace_)), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(session_of(listing.id).revision, 0u);  // no session left
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 1);
  EXPECT_EQ(count_rows("SELECT count(*) FROM pending"), 1);
  EXPECT_EQ(count_rows("SELECT count(*) FROM sessions"), 1);
  EXPECT_EQ(count_rows("SELECT count(*) FROM folder_places"), 1);

  // A folder that is not open: success, and no row changes.
  ASSERT_TRUE(forget_folder(*workspace_, listing.id).has_value());
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 1);
}

TEST_F(FolderCommandsTest, ForgetThatCannotWriteChangesNothing) {
  const auto listing = grant(make_folder("Photos", {"a.jpg"}));
  // The grant and pending rows are deleted before the session row, so a refusal at this point
  // comes in mid-transaction and shows that the earlier deletions are rolled back. The trigger
  // runs for a matching row only, so the folder needs a stored session.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON sessions BEGIN SELECT RAISE(FAIL,'no'); END");
  add_decisions(listing.id, {make_decision(listing.id, id_of(listing, "a.jpg"), DecisionAction::Delete)});
  const auto refused = forget_folder(*workspace_, listing.id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_text(refused.error()), "The folder memory could not be written.");
  EXPECT_EQ(count_rows("SELECT count(*) FROM granted_folders"), 1);
  EXPECT_EQ(count_rows("SELECT count(*) FROM pending"), 1);
  // The folder is closed only after its rows are gone, so a failed deletion leaves it open.
  EXPECT_EQ(list_open_folders(*workspace_)->size(), 1u);
}

TEST_F(FolderCommandsTest, PoisonedLocksAndUnknownFolders) {
  const auto listing = grant(make_folder("Photos", {"a.jpg"}));
  EXPECT_EQ(is_disk_access_blocked(*workspace_, listing.id), false);
  EXPECT_EQ(error_text(is_disk_access_blocked(*workspace_, "0123").error()), "That folder is no longer open.");
  // The sentence differs from the one above because a rescan fails on looking up the folder for
  // its scan, not on the check that the folder is open.
  EXPECT_EQ(error_text(rescan_open_folder(*workspace_, "0123").error()),
            "Folder access is unavailable. Choose the folder again.");

  workspace_->browser.poison_for_test();
  // This lookup has no error to return, so a poisoned registry looks the same as a folder that is
  // not open.
  EXPECT_FALSE(find_open_folder(*workspace_, listing.id).has_value());
  EXPECT_EQ(error_text(list_open_folders(*workspace_).error()), kWorkspaceSentence);
  workspace_->workspace_lock.poison_for_test();
  EXPECT_EQ(error_text(grant_folder(*workspace_, root_ / "Photos").error()), kWorkspaceSentence);
  EXPECT_EQ(error_text(forget_folder(*workspace_, listing.id).error()), kWorkspaceSentence);
}

TEST(GrantedPaths, EqualByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The ".." row compares five names, home, me, "..", me and Photos, with three. "/" and "//" are
  // both rooted and have no names, so they are equal. The relative path has the same names as its
  // partner and differs only in not being rooted.
  const Case cases[] = {
      {"/home/me/Photos", "/home/me/Photos", true},
      {"/home/me/Photos/", "/home/me//Photos", true},
      {"/home/./me/Photos", "/home/me/Photos", true},
      {"/home/me/../me/Photos", "/home/me/Photos", false},  // ".." is a name
      {"/home/me/Photos", "/home/me/photos", false},        // names compare byte for byte
      {"/home/me/Photos", "home/me/Photos", false},         // rooted against relative
      {"/home/me/Photos", "/home/me", false},
      {"/", "//", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(granted_paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace brisvale::app
