/*
 * Opens whole workspaces in temporary folders and checks what lies on disk afterwards: file
 * identities, key, permissions and unchanged bytes. The fixture only names the data folder, so
 * each test first puts there what the opening should meet, then opens and compares. Failures are
 * checked through the sentence the person sees, which covers the error mapping as well as the
 * opening.
 */
#include "app/workspace/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/test_support/temp_folder.h"
#include "platform/sqlite.h"
#include "platform/test_support/live_threads.h"

namespace brisvale::app {
namespace {

using platform::Database;
using platform::OpenMode;
using test_support::TempFolder;

// The identity and the schema of a database file, read without changing it.
std::string describe_database(const std::filesystem::path& path) {
  auto db = Database::open(path.string(), OpenMode::ReadOnly);
  if (!db) return "unopenable";
  auto identity = platform::read_schema_identity(*db);
  // The text starts with version and application id, then lists the schema, as in "2/1112951886
  // table:operations_v1".
  std::string text = std::to_string(identity->user_version) + "/" + std::to_string(identity->application_id);
  // Sorting by the joined text makes the result independent of the order in which the objects were
  // created.
  auto names = db->prepare("SELECT type || ':' || name FROM sqlite_schema ORDER BY 1");
  while (*names->step()) text += " " + names->column_text(0);
  return text;
}

class WorkspaceTest : public ::testing::Test {
 protected:
  // Not created by the fixture: a test that wants something there before the opening makes it
  // itself.
  std::filesystem::path data() const { return folder_ / "app.brisvale.desktop"; }
  WorkspaceResult<SharedWorkspace> open() { return open_workspace(data(), std::nullopt); }

  TempFolder folder_;
};

TEST_F(WorkspaceTest, EmptyFolderGetsDatabasesKeyAndFolders) {
  auto workspace = open();
  ASSERT_TRUE(workspace.has_value()) << display_workspace_error(workspace.error());
  const std::string journal = describe_database(data() / kJournalFileName);
  // Cut at the first space, which leaves the identity without the schema names.
  EXPECT_EQ(journal.substr(0, journal.find(' ')), "2/1112951886");
  EXPECT_NE(journal.find("table:operations_v1"), std::string::npos);
  EXPECT_NE(journal.find("table:undo_receipts_v1"), std::string::npos);
  // Twelve characters are the one-digit version, the slash and the ten-digit application id.
  EXPECT_EQ(describe_database(data() / kHistoryFileName).substr(0, 12), "3/1112950857");
  EXPECT_EQ(describe_database(data() / kFolderMemoryFileName).substr(0, 12), "1/1112950355");
  EXPECT_EQ(std::filesystem::file_size(data() / kFolderKeyName), 32u);
  // The partial name is gone because the finished key was renamed, not copied.
  EXPECT_FALSE(std::filesystem::exists(data() / kFolderKeyPartialName));
  EXPECT_TRUE(std::filesystem::is_directory(data() / kTrashFolderName));
  EXPECT_EQ((*workspace)->trash_dir, data() / kTrashFolderName);
  EXPECT_FALSE((*workspace)->user_trash_dir.has_value());
  auto sessions = lock_workspace((*workspace)->sessions);
  ASSERT_TRUE(sessions.has_value());
  EXPECT_TRUE((*sessions)->empty());
}

// A closed workspace leaves no thread behind: its playback reaper ends with it.
TEST_F(WorkspaceTest, ClosingLeavesNoThreadBehind) {
  using platform::test_support::live_thread_baseline;
  using platform::test_support::live_threads_since;
  // Taken before the opening, so threads the test process already runs are not counted.
  const std::set<pid_t> before = live_thread_baseline();
  auto workspace = open();
  ASSERT_TRUE(workspace.has_value()) << display_workspace_error(workspace.error());
  EXPECT_EQ(live_threads_since(before).size(), 1u) << "the playback reaper";
  // The arrow reaches the shared pointer inside the result, so this gives up the test's reference
  // and destroys the workspace; the result itself still holds a value, now a null pointer.
  workspace->reset();
  EXPECT_EQ(live_threads_since(before), std::set<pid_t>{});
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type but keeps the setuid, setgid and sticky bits: 040700 becomes
  // 0700, and a stray sticky bit would show as 01700.
  return st.st_mode & 07777;
}

// The data folder holds the folder-id key and the databases: nobody else may read it. A folder
// that exists already, with wider permissions, is tightened.
TEST_F(WorkspaceTest, DataFolderAndWhatItHoldsArePrivate) {
  std::filesystem::create_directories(data() / kTrashFolderName);
  // Set explicitly, because the mode a new folder gets depends on the umask of the process.
  ASSERT_EQ(::chmod(data().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data() / kTrashFolderName).c_str(), 0777), 0);
  // A partial key file left from an interrupted creation, readable by all.
  test_support::write_file_bytes(data() / kFolderKeyPartialName, "half");
  // The mode passed when opening applies only to a file being created, so this one stays 0644
  // until it is changed on the open file.
  ASSERT_EQ(::chmod((data() / kFolderKeyPartialName).c_str(), 0644), 0);
  ASSERT_TRUE(open().has_value());
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(data() / kTrashFolderName), 0700u);
  EXPECT_EQ(mode_of(data() / kPlaybackFolderName), 0700u);
  // A rename keeps the mode, so the key shows what the partial file had when it was moved into
  // place.
  EXPECT_EQ(mode_of(data() / kFolderKeyName), 0600u);

  // Here the parent folder is missing as well, so the opening has to create both levels.
  const std::filesystem::path fresh = folder_ / "fresh" / "app.brisvale.desktop";
  ASSERT_TRUE(open_workspace(fresh, std::nullopt).has_value());
  for (const auto& path : {fresh, fresh / kTrashFolderName, fresh / kPlaybackFolderName}) {
    EXPECT_EQ(mode_of(path), 0700u) << path;
  }
  EXPECT_EQ(mode_of(fresh / kFolderKeyName), 0600u);
}

TEST_F(WorkspaceTest, SecondOpeningKeepsKeyAndDatabases) {
  {
    // The inner scope ends the first workspace, so its connections are closed before the files are
    // opened directly.
    auto workspace = open();
    ASSERT_TRUE(workspace.has_value());
  }
  // One row in each database, so that a second opening that recreated or emptied one shows.
  const struct {
    const char* file;
    const char* insert;
  } rows[] = {
      {kJournalFileName, "INSERT INTO undo_receipts_v1 VALUES('op-1', 'request-1', 'receipt')"},
      {kHistoryFileName,
       "INSERT INTO approvals_v2(source_id, batch_id, payload, origin, created_at) VALUES('s', 'b', '{}', 'o', 1)"},
      {kFolderMemoryFileName, "INSERT INTO granted_folders VALUES('/photos', 1)"},
  };
  std::vector<std::string> first;
  // Each connection closes at the end of its turn, so none is open when the bytes are read below.
  for (const auto& row : rows) {
    auto db = Database::open((data() / row.file).string(), OpenMode::ReadWriteExisting);
    ASSERT_TRUE(db.has_value()) << row.file;
    ASSERT_TRUE(db->exec(row.insert).has_value()) << row.insert;
  }
  const std::string key = test_support::read_file_bytes(data() / kFolderKeyName);
  // Kept in the order of the rows, so that the two lists can be compared entry by entry.
  for (const auto& row : rows) first.push_back(test_support::read_file_bytes(data() / row.file));

  auto again = open();
  ASSERT_TRUE(again.has_value());
  auto registry = lock_workspace((*again)->browser);
  // The registry holds the key it was built with; equality with the file's bytes shows that the
  // second opening read the key instead of making one.
  EXPECT_EQ(std::string((*registry)->id_key.begin(), (*registry)->id_key.end()), key);
  std::vector<std::string> second;
  for (const auto& row : rows) second.push_back(test_support::read_file_bytes(data() / row.file));
  // Whole files are compared, so a rewritten header or a repeated migration would show as well as
  // a lost row.
  EXPECT_EQ(first, second) << "the databases' bytes, each with its row";
}

TEST_F(WorkspaceTest, RefusedFilesGiveTheirSentenceAndStayUnchanged) {
  const auto make_database = [](const std::string& sql) {
    // The text is captured by value: the returned function runs in the loop below, long after the
    // string passed in is gone.
    return [sql](const std::filesystem::path& path) {
      auto db = Database::open(path.string(), OpenMode::ReadWriteCreate);
      // A failed assertion here leaves only this function, not the test around it.
      ASSERT_TRUE(db->exec(sql).has_value());
    };
  };
  // The cases cover versions above those the first test finds (journal 3 over 2, history 5 over 3,
  // folder memory 2 over 1), a foreign application id, a table in a database without an identity,
  // bytes that are no database, and keys one byte short or long.
  struct Case {
    const char* file;
    std::function<void(const std::filesystem::path&)> make;
    const char* sentence;
  } cases[] = {
      {kJournalFileName, make_database("PRAGMA application_id=1112951886; PRAGMA user_version=3"),
       "The operation journal could not be opened."},
      {kJournalFileName, make_database("PRAGMA application_id=7; PRAGMA user_version=2"),
       "The operation journal could not be opened."},
      {kJournalFileName, make_database("CREATE TABLE t(x)"), "The operation journal could not be opened."},
      {kHistoryFileName, make_database("PRAGMA application_id=1112950857; PRAGMA user_version=5"),
       "The operation history uses an unsupported format."},
      {kFolderMemoryFileName, make_database("PRAGMA application_id=1112950355; PRAGMA user_version=2"),
       "The folder memory uses an unsupported format."},
      {kFolderMemoryFileName, [](const auto& path) { test_support::write_file_bytes(path, std::string(2048, 'x')); },
       "The folder memory could not be opened."},
      {kFolderKeyName, [](const auto& path) { test_support::write_file_bytes(path, std::string(31, 'k')); },
       "The folder memory key is damaged."},
      {kFolderKeyName, [](const auto& path) { test_support::write_file_bytes(path, std::string(33, 'k')); },
       "The folder memory key is damaged."},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh folder: the journal is opened first, so a refused one left behind
    // would give its sentence for the later history, memory and key cases too.
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data());
    c.make(data() / c.file);
    // Read before the opening, since a refused file must be neither repaired nor replaced, so that
    // its content is still there for the person.
    const std::string before = test_support::read_file_bytes(data() / c.file);
    auto workspace = open();
    ASSERT_FALSE(workspace.has_value()) << c.file << ": " << c.sentence;
    EXPECT_EQ(display_workspace_error(workspace.error()), c.sentence) << c.file;
    EXPECT_EQ(test_support::read_file_bytes(data() / c.file), before) << c.file << ": " << c.sentence;
  }
}

TEST_F(WorkspaceTest, AppDataFolderThatCannotBeCreatedIsReported) {
  // A regular file has the data folder's name, so no directory can be made there, whatever rights
  // the test runs with.
  test_support::write_file_bytes(data(), "a file in the way");
  auto workspace = open();
  ASSERT_FALSE(workspace.has_value());
  EXPECT_EQ(display_workspace_error(workspace.error()), "The app data folder could not be created.");
}

TEST_F(WorkspaceTest, FileNamedTrashDoesNotStopTheOpening) {
  std::filesystem::create_directories(data());
  // The private folder cannot be made here either, but the result of that step is ignored, so the
  // opening goes on and the file stays in the way.
  test_support::write_file_bytes(data() / kTrashFolderName, "not a folder");
  EXPECT_TRUE(open().has_value());
}

TEST_F(WorkspaceTest, PoisonedMutexGivesTheWorkspaceSentence) {
  auto workspace = open();
  ASSERT_TRUE(workspace.has_value());
  (*workspace)->sessions.poison_for_test();
  // A poisoned mutex gives an error instead of a guard, so nothing is held after this line.
  auto guard = lock_workspace((*workspace)->sessions);
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(display_workspace_error(guard.error()), "The desktop workspace is unavailable. Restart the desktop app.");
  // Poison stays with the one mutex: the others of the same workspace can still be locked.
  EXPECT_TRUE(lock_workspace((*workspace)->workspace_lock).has_value());
}

}  // namespace
}  // namespace brisvale::app
