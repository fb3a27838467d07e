/*
 * Runs the history store against real SQLite files in a temporary folder. Some tests first write
 * an older, foreign or broken file by hand and then open it through the store; the others let the
 * store create the file, insert rows with plain SQL and check what the store's functions return.
 * The fixture keeps the open connection, and dropping it and opening again plays the part of a
 * restart. Store functions lock the connection themselves, so a test that holds a guard must
 * release it before calling one.
 */
#include "app/store/history_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_support/temp_folder.h"

namespace brisvale::app {
namespace {

using platform::Database;
using platform::OpenMode;
using test_support::TempFolder;

// Opens the file without the store's schema set-up, so a test can prepare or inspect it without
// any migration taking place.
Database raw_database(const std::filesystem::path& path) {
  auto db = Database::open(path.string(), OpenMode::ReadWriteCreate);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

std::vector<std::string> schema_names(Database& db) {
  // Each name carries its type in front, so the sort puts indexes first, then tables, triggers and
  // views. The LIKE filter leaves out SQLite's own objects, such as the automatic indexes behind
  // the primary keys.
  auto statement = db.prepare("SELECT type || ':' || name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY 1");
  std::vector<std::string> names;
  while (*statement->step()) names.push_back(statement->column_text(0));
  return names;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_ / "history.sqlite3"; }

  // The new database is opened before emplace destroys an earlier connection. A test that wants
  // the file closed in between must reset connection_ first.
  StoreConnection& open_store() {
    auto db = open_history_store(file());
    EXPECT_TRUE(db.has_value());
    connection_.emplace(std::move(*db));
    return *connection_;
  }

  // Takes the lock for this one call and releases it on return, so it must not be called while the
  // test holds a guard. It returns void because the ASSERT macros need that; a failed assertion
  // leaves only this helper, not the test.
  void exec(const std::string& sql) {
    auto guard = lock_history(*connection_);
    ASSERT_TRUE(guard.has_value());
    auto done = (**guard).exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // An empty string means the SQL succeeded. Returning the message lets a test tell a trigger's
  // abort from some other failure.
  std::string exec_error(const std::string& sql) {
    auto guard = lock_history(*connection_);
    auto done = (**guard).exec(sql);
    return done ? std::string() : done.error().message;
  }

  // Declared before the connection, so it is destroyed after it: the database is closed before the
  // folder object goes.
  TempFolder folder_;
  std::optional<StoreConnection> connection_;
};

TEST_F(HistoryStoreTest, NewFileGetsWholeSchemaAndIdentity) {
  open_store();
  auto guard = lock_history(*connection_);
  ASSERT_TRUE(guard.has_value());
  // The identity is written as plain numbers instead of the header's constants, so a change to
  // either constant makes this test fail.
  EXPECT_EQ(*platform::read_schema_identity(**guard), (platform::SchemaIdentity{3, 0x42564849}));
  // The list is complete: an object added to the schema, or one no longer created, fails here
  // until the list is changed as well.
  EXPECT_EQ(schema_names(**guard), (std::vector<std::string>{
                                       "index:history_v1_created_at",
                                       "index:history_v1_uncompleted",
                                       "table:approval_ops_v2",
                                       "table:approvals_v2",
                                       "table:history_settled",
                                       "table:history_v1",
                                       "trigger:approval_ops_v2_frozen",
                                       "trigger:approval_ops_v2_keep",
                                       "trigger:approvals_v2_immutable",
                                       "trigger:approvals_v2_keep",
                                   }));
  // The comparison inside the SELECT turns the mode's name into 1 or 0, which query_int can read.
  EXPECT_EQ(*(**guard).query_int("SELECT journal_mode = 'wal' FROM pragma_journal_mode"), 1);
}

TEST_F(HistoryStoreTest, SecondOpeningChangesNothing) {
  open_store();
  // The NULLs are the destination and the completion, the two columns that may hold one.
  exec("INSERT INTO history_v1 VALUES('s:o','o','/r','a.jpg','trash',NULL,'b','phone',5,NULL)");
  // Dropping the connection makes the second opening start from the file alone. It then takes the
  // branch for an existing version 3 file, not the one that creates the schema.
  connection_.reset();
  open_store();
  auto entry = find_history_entry(*connection_, "s:o");
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ((*entry)->created_at, 5);
}

TEST_F(HistoryStoreTest, OlderVersionsMigrateInPlace) {
  // Version 3 runs through the same file, which has no approval tables and still holds the old
  // kinds. The opening applies those steps to every version from 1 to 3, so the result must be the
  // same for all three.
  for (int version : {1, 2, 3}) {
    std::filesystem::remove(file());
    {
      auto db = raw_database(file());
      // The application id is the decimal form of 0x42564849; without it the opening would refuse
      // the file. Each row has a different kind: two that the migration rewrites and 'trash',
      // which it must leave alone.
      ASSERT_TRUE(db.exec("CREATE TABLE history_v1(journal_id TEXT PRIMARY KEY NOT NULL, operation_id TEXT NOT NULL,"
                          " root TEXT NOT NULL, filename TEXT NOT NULL, kind TEXT NOT NULL, destination TEXT,"
                          " batch_id TEXT NOT NULL, origin TEXT NOT NULL, created_at INTEGER NOT NULL,"
                          " completed_at INTEGER);"
                          "INSERT INTO history_v1 VALUES('s:1','1','/r','a','move_tags','d','b','phone',1,NULL);"
                          "INSERT INTO history_v1 VALUES('s:2','2','/r','b','tags',NULL,'b','phone',1,NULL);"
                          "INSERT INTO history_v1 VALUES('s:3','3','/r','c','trash',NULL,'b','phone',1,NULL);"
                          "PRAGMA application_id=1112950857; PRAGMA user_version=" +
                          std::to_string(version))
                      .has_value());
    }
    open_store();
    {
      // The guard lives in its own block because unsettled_history_entries, called after it, takes
      // the lock itself.
      auto guard = lock_history(*connection_);
      EXPECT_EQ(platform::read_schema_identity(**guard)->user_version, 3) << version;
      // The inner SELECT puts the rows in journal id order before they are joined, so the expected
      // text follows s:1, s:2, s:3: 'move_tags' became 'move', 'tags' became 'none' and 'trash'
      // stayed.
      auto kinds =
          (**guard).prepare("SELECT group_concat(kind, ',') FROM (SELECT kind FROM history_v1 ORDER BY journal_id)");
      ASSERT_TRUE(*kinds->step());
      EXPECT_EQ(kinds->column_text(0), "move,none,trash") << version;
      // Two indexes, four tables and four triggers make ten, the same number that a new file gets.
      EXPECT_EQ(schema_names(**guard).size(), 10u) << version;
    }
    // Every old row is still to be looked at by the next opening.
    EXPECT_EQ(unsettled_history_entries(*connection_)->size(), 3u) << version;
  }
}

TEST_F(HistoryStoreTest, RefusesForeignAndUnknownFilesLeavingThemUnchanged) {
  // The cases reach the refusal in two ways. The foreign ids, and the missing one at version 3,
  // fail the application id check. Versions 5, -1 and 0 under the store's own id pass that check
  // but lie outside 1 to 3 and are not 4. Creation needs both numbers to be 0, so neither file at
  // version 0 counts as new.
  struct Case {
    const char* name;
    std::string sql;
  } cases[] = {
      {"newer version", "CREATE TABLE history_v1(x); PRAGMA application_id=1112950857; PRAGMA user_version=5"},
      {"negative version", "PRAGMA application_id=1112950857; PRAGMA user_version=-1"},
      {"own id at version 0", "CREATE TABLE history_v1(x); PRAGMA application_id=1112950857"},
      {"foreign application", "CREATE TABLE other(x); PRAGMA application_id=7; PRAGMA user_version=3"},
      {"foreign id at version 0", "PRAGMA application_id=1112950355"},
      {"version without id", "CREATE TABLE t(x); PRAGMA user_version=3"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file());
    { ASSERT_TRUE(raw_database(file()).exec(c.sql).has_value()) << c.name; }
    // The connection that wrote the file is already gone, so these are its finished bytes.
    // Comparing them after the refusal also covers the journal mode, because a switch to WAL is
    // recorded in the file's header.
    const std::string before = test_support::read_file_bytes(file());
    auto opened = open_history_store(file());
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(display_history_store_error(opened.error()), "The operation history uses an unsupported format.")
        << c.name;
    EXPECT_EQ(test_support::read_file_bytes(file()), before) << c.name;
  }
}

TEST_F(HistoryStoreTest, UnreadableFileIsNotOpened) {
  // These bytes lack the header of a SQLite file, so reading the schema fails before any verdict.
  // That gives NotOpened, whereas UnsupportedFormat is for a readable file with the wrong
  // identity.
  test_support::write_file_bytes(file(), std::string(4096, 'x'));
  auto opened = open_history_store(file());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(display_history_store_error(opened.error()), "The operation history could not be opened.");
}

TEST_F(HistoryStoreTest, FailedCreationLeavesNeitherTablesNorIdentity) {
  // A view in the way makes the approvals block fail after history_v1 was created.
  { ASSERT_TRUE(raw_database(file()).exec("CREATE VIEW approvals_v2 AS SELECT 1").has_value()); }
  // Both identity numbers are 0, so the opening takes the creation branch. It breaks off in the
  // approvals block, as SQLite allows no BEFORE trigger on a view.
  auto opened = open_history_store(file());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), HistoryStoreError::NotOpened);
  auto db = raw_database(file());
  // With both numbers still 0, a later opening would treat the file as new again. Only the view is
  // left, so history_v1, created before the failure, was rolled back.
  EXPECT_EQ(*platform::read_schema_identity(db), (platform::SchemaIdentity{0, 0}));
  EXPECT_EQ(schema_names(db), (std::vector<std::string>{"view:approvals_v2"}));
}

TEST_F(HistoryStoreTest, CompletionIsSetOnceAndUnknownIdsSucceed) {
  open_store();
  exec("INSERT INTO history_v1 VALUES('s:o','o','/r','a.jpg','move','sub','b','desktop',5,NULL)");
  // The first call stores 10. The second finds no uncompleted row and the third no row at all, yet
  // both succeed.
  EXPECT_TRUE(complete_history_entry(*connection_, "s:o", 10).has_value());
  EXPECT_TRUE(complete_history_entry(*connection_, "s:o", 20).has_value());
  EXPECT_TRUE(complete_history_entry(*connection_, "s:unknown", 20).has_value());
  auto entry = find_history_entry(*connection_, "s:o");
  ASSERT_TRUE(entry.has_value() && entry->has_value());
  // Comparing the whole entry shows that the completion changed no other field, and that 10 was
  // not replaced by 20.
  EXPECT_EQ(**entry, (HistoryEntry{"s:o", "o", "/r", "a.jpg", "move", "sub", "b", "desktop", 5, 10}));
  auto missing = find_history_entry(*connection_, "s:none");
  // The lookup itself succeeded; only the optional inside it is empty.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(HistoryStoreTest, RowWithWrongColumnTypeIsNotRead) {
  open_store();
  // SQLite keeps text that is no number as text even in an INTEGER column, so the insert passes
  // and the fault shows only when created_at is read.
  exec("INSERT INTO history_v1 VALUES('s:t','o','/r','a','trash',NULL,'b','phone','yesterday',NULL)");
  // A blob likewise stays a blob in a TEXT column. The destination may be NULL, but a value of
  // another type must still fail the read.
  exec("INSERT INTO history_v1 VALUES('s:d','o','/r','a','trash',x'07','b','phone',1,NULL)");
  for (const char* id : {"s:t", "s:d"}) {
    auto entry = find_history_entry(*connection_, id);
    ASSERT_FALSE(entry.has_value()) << id;
    EXPECT_EQ(display_history_store_error(entry.error()), "The operation history could not be read.");
  }
}

TEST_F(HistoryStoreTest, ApprovalsAcceptOnlyTheirFinishOnce) {
  open_store();
  exec("INSERT INTO approvals_v2 VALUES('src','b1','{}','phone',1,NULL)");
  exec("INSERT INTO approval_ops_v2 VALUES('src','op1','b1','{\"id\":\"op1\"}')");

  EXPECT_TRUE(finish_approval(*connection_, "src", "unknown", 9).has_value());
  EXPECT_TRUE(finish_approval(*connection_, "src", "b1", 9).has_value());
  EXPECT_TRUE(finish_approval(*connection_, "src", "b1", 11).has_value());  // already finished: no row matches
  auto approval = read_approval(*connection_, "src", "b1");
  ASSERT_TRUE(approval.has_value() && approval->has_value());
  // The time is 9, not 11: the third call matched no row and so never met the trigger.
  EXPECT_EQ(**approval, (StoredApproval{"{}", 9}));
  EXPECT_FALSE(read_approval(*connection_, "src", "b2")->has_value());

  auto binding = find_approval_binding(*connection_, "src", "op1");
  ASSERT_TRUE(binding.has_value() && binding->has_value());
  EXPECT_EQ(**binding, (ApprovalBinding{"b1", "{\"id\":\"op1\"}"}));
  // The same operation id under another source is a different key, so nothing is found.
  EXPECT_FALSE(find_approval_binding(*connection_, "other", "op1")->has_value());

  exec("INSERT INTO approvals_v2 VALUES('src','b2','{}','phone',1,NULL)");
  // The first change touches a finished approval; the next three alter a fixed column of one that
  // is still open. Setting created_at to NULL depends on the trigger's IS NOT: a comparison with
  // <> would give NULL, and the trigger would not fire. The deletes and the change to
  // approval_ops_v2 are refused whatever the row holds.
  for (const char* change : {
           "UPDATE approvals_v2 SET finished_at=12 WHERE batch_id='b1'",
           "UPDATE approvals_v2 SET payload='[]' WHERE batch_id='b2'",
           "UPDATE approvals_v2 SET origin='desktop' WHERE batch_id='b2'",
           "UPDATE approvals_v2 SET created_at=NULL WHERE batch_id='b2'",
           "DELETE FROM approvals_v2 WHERE batch_id='b2'",
           "UPDATE approval_ops_v2 SET payload='{}'",
           "DELETE FROM approval_ops_v2",
       }) {
    EXPECT_NE(exec_error(change).find("approval bindings are immutable"), std::string::npos) << change;
  }
  // The refused changes left b2 open, so its one permitted change, setting finished_at, still goes
  // through.
  exec("UPDATE approvals_v2 SET finished_at=12 WHERE batch_id='b2'");
}

// Only unfinished desktop approvals are finished at the opening; a finished one keeps its time
// (touching it would abort the whole statement) and a phone one stays open for its replay.
TEST_F(HistoryStoreTest, OpeningFinishesDesktopApprovalsAndListsUncompletedRows) {
  open_store();
  // The batch id 'cut' appears under two sources, and the update must reach both. 'done' already
  // has time 5, which has to survive.
  exec("INSERT INTO approvals_v2 VALUES('src','done','{}','desktop',1,5);"
       "INSERT INTO approvals_v2 VALUES('src','cut','{}','desktop',1,NULL);"
       "INSERT INTO approvals_v2 VALUES('other','cut','{}','desktop',1,NULL);"
       "INSERT INTO approvals_v2 VALUES('src','phone','{}','phone',1,NULL);");
  ASSERT_TRUE(finish_desktop_approvals(*connection_, 50).has_value());
  EXPECT_EQ((*read_approval(*connection_, "src", "done"))->finished_at, 5);
  EXPECT_EQ((*read_approval(*connection_, "src", "cut"))->finished_at, 50);
  EXPECT_EQ((*read_approval(*connection_, "other", "cut"))->finished_at, 50);
  EXPECT_EQ((*read_approval(*connection_, "src", "phone"))->finished_at, std::nullopt);

  // The ids go in as b, a, c, so the expected order shows that rows come by insertion and not by
  // id.
  for (const char* id : {"s:b", "s:a", "s:c"}) {
    exec(std::string("INSERT INTO history_v1 VALUES('") + id + "','o','/r','x.jpg','trash',NULL,'b','desktop',1,NULL)");
  }
  ASSERT_TRUE(complete_history_entry(*connection_, "s:a", 7).has_value());
  // s:a is gone because it was completed. The flag is false for the others because source 's' has
  // no approval at all.
  EXPECT_EQ(*unsettled_history_entries(*connection_),
            (std::vector<UnsettledRow>{{"s:b", false}, {"s:c", false}}));
}

// Each unsettled row comes with whether its batch can still run: an approval that is a desktop
// one or finished has ended; an open phone approval, or none, has not. A settled row no longer
// comes, nor does a completed one, and settling a completed row leaves it as it was.
TEST_F(HistoryStoreTest, SettledRowsLeaveTheRowsTheOpeningReads) {
  open_store();
  // 'open' exists twice: as a phone approval of 'src' and as a desktop one of 'other'. A lookup by
  // batch id alone would find the desktop one and report src:3 as ended.
  exec("INSERT INTO approvals_v2 VALUES('src','desk','{}','desktop',1,NULL);"
       "INSERT INTO approvals_v2 VALUES('src','done','{}','phone',1,5);"
       "INSERT INTO approvals_v2 VALUES('src','open','{}','phone',1,NULL);"
       "INSERT INTO approvals_v2 VALUES('other','open','{}','desktop',1,NULL);");
  for (const auto& [id, batch] : std::vector<std::pair<std::string, std::string>>{
           {"src:1", "desk"}, {"src:2", "done"}, {"src:3", "open"}, {"src:4", "none"}, {"src:5", "desk"}}) {
    exec("INSERT INTO history_v1 VALUES('" + id + "','o','/r','x.jpg','trash',NULL,'" + batch +
         "','phone',1,NULL)");
  }
  // src:1 has ended because its approval is a desktop one, though unfinished, and src:2 because
  // its phone approval is finished. src:3 waits on an open phone approval and src:4 has none.
  EXPECT_EQ(*unsettled_history_entries(*connection_),
            (std::vector<UnsettledRow>{{"src:1", true}, {"src:2", true}, {"src:3", false}, {"src:4", false},
                                       {"src:5", true}}));
  ASSERT_TRUE(complete_history_entry(*connection_, "src:5", 7).has_value());
  // The completed src:5 and the unknown id are passed over without failing the call for the two
  // rows that can be settled.
  ASSERT_TRUE(settle_history_entries(*connection_, {"src:1", "src:2", "src:5", "unknown"}, 9).has_value());
  EXPECT_EQ(*unsettled_history_entries(*connection_),
            (std::vector<UnsettledRow>{{"src:3", false}, {"src:4", false}}));
  EXPECT_EQ((*find_history_entry(*connection_, "src:5"))->completed_at, 7);
  // Taken only now, after the last store function, because the guard is held to the end of the
  // test.
  auto guard = lock_history(*connection_);
  // Two marks, for src:1 and src:2; the completed row and the unknown id got none.
  EXPECT_EQ(*(**guard).query_int("SELECT count(*) FROM history_settled WHERE settled_at=9"), 2);
}

// What the build before the settled marks does with a history file: it takes its own
// application's version 3 as it is (refusing any other version it does not migrate), then reads,
// writes and completes rows by that version's columns. False where it would refuse to start.
bool previous_build_uses(const std::filesystem::path& path, const std::string& new_journal_id) {
  // Opening the raw file matters here: open_history_store would migrate it first and hide what the
  // other build would find.
  auto db = raw_database(path);
  const auto identity = platform::read_schema_identity(db);
  // The 3 is fixed on purpose of the check and does not follow kHistoryUserVersion, so raising
  // that constant makes the tests that call this function fail.
  if (!identity || identity->application_id != 0x42564849 || identity->user_version != 3) return false;
  // Naming every column makes the call fail if one is missing, and the insert would also fail if a
  // new required column without a default were added. The id is pasted into the SQL text, so it
  // must not contain a quote. An update that matches no row still counts as success.
  return db.exec("CREATE INDEX IF NOT EXISTS history_v1_created_at ON history_v1(created_at);"
                 "SELECT journal_id,operation_id,root,filename,kind,destination,batch_id,origin,created_at,"
                 "completed_at FROM history_v1;"
                 "SELECT payload,finished_at FROM approvals_v2;"
                 "SELECT batch_id,payload FROM approval_ops_v2;"
                 "INSERT OR IGNORE INTO history_v1(journal_id,operation_id,root,filename,kind,destination,"
                 "batch_id,origin,created_at,completed_at) VALUES('" +
                 new_journal_id +
                 "','o','/r','new.jpg','trash',NULL,'b','desktop',3,NULL);"
                 "UPDATE history_v1 SET completed_at=8 WHERE journal_id='s:done' AND completed_at IS NULL;")
      .has_value();
}

// Going back one build works: the file this build writes is one the previous build opens and
// uses, and what it wrote meanwhile is there when this build opens the file again, every settled
// mark kept.
TEST_F(HistoryStoreTest, PreviousBuildOpensTheFileAndItsMarksStay) {
  open_store();
  for (const char* id : {"s:settled", "s:open", "s:done"}) {
    exec(std::string("INSERT INTO history_v1(journal_id,operation_id,root,filename,kind,destination,batch_id,"
                     "origin,created_at,completed_at) VALUES('") +
         id + "','o','/r','x.jpg','trash',NULL,'b','desktop',1,NULL)");
  }
  ASSERT_TRUE(settle_history_entries(*connection_, {"s:settled"}, 9).has_value());
  // Closes this build's connection before the file is used in the manner of the other build.
  connection_.reset();

  // This adds s:new without a completion and completes s:done at 8, which the checks after the
  // next opening look for.
  ASSERT_TRUE(previous_build_uses(file(), "s:new"));

  open_store();
  // s:settled stays hidden by its mark and s:done by the completion written meanwhile. s:new comes
  // last because it was inserted last.
  EXPECT_EQ(*unsettled_history_entries(*connection_),
            (std::vector<UnsettledRow>{{"s:open", false}, {"s:new", false}}));
  EXPECT_EQ((*find_history_entry(*connection_, "s:done"))->completed_at, 8);
  connection_.reset();
  // The second opening must leave the file usable as well; a fresh id makes the insert add a row
  // instead of being ignored.
  EXPECT_TRUE(previous_build_uses(file(), "s:newer"));
}

// A file that an earlier form of this build moved to version 4, its settled marks in a column of
// the rows, goes back to version 3 with every row and mark, and the previous build opens it.
TEST_F(HistoryStoreTest, VersionFourFileGoesBackToThreeKeepingRowsAndMarks) {
  {
    auto db = raw_database(file());
    // The index history_v1_unsettled names settled_at in its condition, and SQLite will not drop a
    // column that a partial index uses, so the migration must remove the index first. The rows
    // cover the three states: settled at 6, still open, and completed at 4.
    ASSERT_TRUE(db.exec("CREATE TABLE history_v1(journal_id TEXT PRIMARY KEY NOT NULL, operation_id TEXT NOT NULL,"
                        " root TEXT NOT NULL, filename TEXT NOT NULL, kind TEXT NOT NULL, destination TEXT,"
                        " batch_id TEXT NOT NULL, origin TEXT NOT NULL, created_at INTEGER NOT NULL,"
                        " completed_at INTEGER, settled_at INTEGER);"
                        "CREATE TABLE approvals_v2(source_id TEXT NOT NULL, batch_id TEXT NOT NULL,"
                        " payload TEXT NOT NULL, origin TEXT NOT NULL, created_at INTEGER NOT NULL,"
                        " finished_at INTEGER, PRIMARY KEY(source_id,batch_id));"
                        "CREATE TABLE approval_ops_v2(source_id TEXT NOT NULL, operation_id TEXT NOT NULL,"
                        " batch_id TEXT NOT NULL, payload TEXT NOT NULL, PRIMARY KEY(source_id,operation_id));"
                        "CREATE INDEX history_v1_created_at ON history_v1(created_at);"
                        "CREATE INDEX history_v1_unsettled ON history_v1(journal_id)"
                        " WHERE completed_at IS NULL AND settled_at IS NULL;"
                        "INSERT INTO approvals_v2 VALUES('s','b','{}','phone',1,NULL);"
                        "INSERT INTO history_v1 VALUES('s:settled','1','/r','a','trash',NULL,'b','phone',1,NULL,6);"
                        "INSERT INTO history_v1 VALUES('s:open','2','/r','b','move','d','b','phone',2,NULL,NULL);"
                        "INSERT INTO history_v1 VALUES('s:done','3','/r','c','trash',NULL,'b','phone',3,4,NULL);"
                        "PRAGMA application_id=1112950857; PRAGMA user_version=4")
                    .has_value());
  }
  open_store();
  {
    auto guard = lock_history(*connection_);
    EXPECT_EQ(*platform::read_schema_identity(**guard), (platform::SchemaIdentity{3, 0x42564849}));
    EXPECT_EQ(*(**guard).query_int("SELECT count(*) FROM history_v1"), 3);
    // The column has to be gone and not merely unused, since the version 4 branch moves its marks
    // and then drops it.
    EXPECT_EQ(*(**guard).query_int("SELECT count(*) FROM pragma_table_info('history_v1') WHERE name='settled_at'"), 0);
    // The mark keeps its original time of 6 and is not given the time of the migration.
    EXPECT_EQ(*(**guard).query_int("SELECT settled_at FROM history_settled WHERE journal_id='s:settled'"), 6);
    EXPECT_EQ(*(**guard).query_int("SELECT count(*) FROM approvals_v2"), 1);
  }
  // Only s:open is left: s:settled is held back by its moved mark and s:done by its completion.
  EXPECT_EQ(*unsettled_history_entries(*connection_), (std::vector<UnsettledRow>{{"s:open", false}}));
  // Dropping a column rewrites the table's rows, so the fields of an ordinary row are checked to
  // have come through unchanged.
  const auto moved = *find_history_entry(*connection_, "s:open");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->destination, "d");
  EXPECT_EQ(moved->created_at, 2);
  EXPECT_EQ((*find_history_entry(*connection_, "s:done"))->completed_at, 4);
  connection_.reset();

  // s:done already has its completion from the old file, so only the insert of s:new changes the
  // rows this time.
  ASSERT_TRUE(previous_build_uses(file(), "s:new"));
  // The file is now at version 3, so this opening takes the ordinary branch and must not disturb
  // the moved marks.
  open_store();
  EXPECT_EQ(*unsettled_history_entries(*connection_),
            (std::vector<UnsettledRow>{{"s:open", false}, {"s:new", false}}));
}

TEST_F(HistoryStoreTest, PoisonedLockAnswersUnavailable) {
  open_store().poison_for_test();
  // The file holds no such row, but that does not matter: the lock fails before any statement
  // runs. An update and a lookup therefore give the same error instead of NotWritten and NotRead.
  EXPECT_EQ(complete_history_entry(*connection_, "s:o", 1).error(), HistoryStoreError::Unavailable);
  EXPECT_EQ(find_history_entry(*connection_, "s:o").error(), HistoryStoreError::Unavailable);
  EXPECT_EQ(display_history_store_error(HistoryStoreError::Unavailable), "The operation history is unavailable.");
}

}  // namespace
}  // namespace brisvale::app
