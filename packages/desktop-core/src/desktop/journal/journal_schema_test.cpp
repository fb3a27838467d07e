/*
 * Checks what open_operation_journal makes of the files it may meet: none yet, its own from
 * earlier builds, those it must refuse, and a path it cannot open. Tests of older or foreign files
 * first write one with raw SQL over a plain connection, then open it through the journal and read
 * back its tables, identity and rows. The older schemas are spelled out in those statements rather
 * than taken from the journal's constants, so they stay as they were when the current schema
 * changes.
 */
#include "desktop/journal/journal_schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "desktop/journal/journal.h"
#include "desktop/journal/journal_names.h"
#include "platform/temp_dir.h"

namespace brisvale::desktop {
namespace {

using platform::Database;

// Gives each test a directory of its own and one journal path in it, at which nothing exists until
// the test opens or writes it. The helpers go around the journal's functions, so that the checks
// do not lean on the code they test.
class JournalSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::create("journal-schema-");
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
  }

  std::filesystem::path path() const { return dir_->path() / "operations.sqlite3"; }

  // Writes a database file with the given statements, outside the journal's opener.
  void prepare_file(const std::string& sql) {
    // The connection is local, so it is gone before the journal opens the same path. A failed
    // assertion here ends only this helper; the test itself runs on and fails at its own checks.
    auto db = Database::open(path().string(), platform::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec(sql).has_value()) << sql;
  }

  std::string file_bytes() const {
    // Reads the main database file alone, in binary so that no byte is translated. The
    // default-made second iterator marks the end of the stream.
    std::ifstream in(path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::vector<std::string> tables(Database& db) {
    std::vector<std::string> names;
    // A failed prepare or step ends the list early instead of reporting an error, so a broken
    // query shows up as a list that does not match the expected one.
    auto statement = db.prepare("SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name");
    while (statement && statement->step().value_or(false)) names.push_back(statement->column_text(0));
    return names;
  }

  // The indexes and triggers of the schema, but SQLite's own for its keys.
  static std::vector<std::string> indexes(Database& db) {
    std::vector<std::string> names;
    // The text primary keys and the UNIQUE request id make SQLite add indexes of its own, named
    // sqlite_autoindex_ and so on. They are left out, so that the expected list holds just what
    // the schema creates by name.
    auto statement = db.prepare("SELECT name FROM sqlite_schema WHERE type IN ('index','trigger') "
                                "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name");
    while (statement && statement->step().value_or(false)) names.push_back(statement->column_text(0));
    return names;
  }

  std::optional<platform::TempDir> dir_;
};

TEST_F(JournalSchemaTest, EmptyFileReceivesTheCurrentSchema) {
  // Nothing is at the path yet, so opening creates the file. It reads as version 0 with
  // application id 0 and no tables, the one unversioned state that prepare_schema accepts.
  auto db = open_operation_journal(path());
  ASSERT_TRUE(db.has_value()) << display_journal_error(db.error());
  EXPECT_EQ(platform::read_schema_identity(*db),
            (platform::SchemaIdentity{kOperationJournalUserVersion, kOperationJournalApplicationId}));
  EXPECT_EQ(tables(*db), (std::vector<std::string>{"operation_names_v1", "operations_v1", "undo_receipts_v1"}));
  EXPECT_EQ(indexes(*db), (std::vector<std::string>{"operation_names_v1_root", "operations_v1_state"}));
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step().value_or(false));
  EXPECT_EQ(mode->column_text(0), "wal");
  EXPECT_EQ(db->query_int("PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(db->query_int("PRAGMA foreign_keys"), 1);
}

TEST_F(JournalSchemaTest, TableConstraintsGuardTheStates) {
  auto db = open_operation_journal(path());
  ASSERT_TRUE(db.has_value());
  // One statement for each CHECK of the table: a state outside the list, an in_flight row without
  // a claim token, and an applied row that has its token but no outcome.
  for (const char* sql : {
           "INSERT INTO operations_v1(id,intent,digest,state) VALUES('a','i','d','lost')",
           "INSERT INTO operations_v1(id,intent,digest,state) VALUES('a','i','d','in_flight')",
           "INSERT INTO operations_v1(id,intent,digest,state,claim_token) VALUES('a','i','d','applied','t')",
       }) {
    auto inserted = db->exec(sql);
    ASSERT_FALSE(inserted.has_value()) << sql;
    EXPECT_TRUE(inserted.error().is_constraint()) << sql;
  }
}

TEST_F(JournalSchemaTest, SecondOpeningKeepsTheContent) {
  {
    auto db = open_operation_journal(path());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(record_intent(*db, "src:op", "intent").has_value());
  }
  // This opening finds version 2 and skips both the creation and the migration; the statements
  // that still run create only what is missing. An unconditional CREATE TABLE for operations_v1
  // would fail here.
  auto db = open_operation_journal(path());
  ASSERT_TRUE(db.has_value());
  auto entry = load_operation(*db, "src:op");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->intent, "intent");
  EXPECT_EQ(platform::read_schema_identity(*db),
            (platform::SchemaIdentity{kOperationJournalUserVersion, kOperationJournalApplicationId}));
}

TEST_F(JournalSchemaTest, VersionOneIsMigratedInPlace) {
  // 1112951886 is kOperationJournalApplicationId, 0x42564C4E, in decimal. The file has neither an
  // undo_receipts_v1 nor an operation_names_v1, so the migration must add both, drop image_tags_v1
  // and leave the applied row alone.
  prepare_file(
      "CREATE TABLE operations_v1(id TEXT PRIMARY KEY NOT NULL, intent TEXT NOT NULL, digest TEXT NOT NULL, "
      "state TEXT NOT NULL, claim_token TEXT, outcome TEXT);"
      "INSERT INTO operations_v1 VALUES('old','intent','d','applied','t','done');"
      "CREATE TABLE image_tags_v1(image TEXT, tag TEXT);"
      "PRAGMA application_id=1112951886; PRAGMA user_version=1;");
  auto db = open_operation_journal(path());
  ASSERT_TRUE(db.has_value()) << display_journal_error(db.error());
  EXPECT_EQ(tables(*db), (std::vector<std::string>{"operation_names_v1", "operations_v1", "undo_receipts_v1"}));
  EXPECT_EQ(platform::read_schema_identity(*db)->user_version, 2);
  auto entry = load_operation(*db, "old");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->outcome, "done");
}

// A file of the build before the change names: version 2 without their table. It gets the table
// and keeps its version and rows, so that the previous build, which accepts exactly version 2 of
// this application, still opens it and works on it.
TEST_F(JournalSchemaTest, PreviousBuildsFileGetsTheNamesTableWithoutAVersionStep) {
  prepare_file(
      "CREATE TABLE operations_v1(id TEXT PRIMARY KEY NOT NULL, intent TEXT NOT NULL, digest TEXT NOT NULL, "
      "state TEXT NOT NULL, claim_token TEXT, outcome TEXT);"
      "CREATE TABLE undo_receipts_v1(operation_id TEXT PRIMARY KEY NOT NULL, request_id TEXT NOT NULL UNIQUE, "
      "receipt TEXT NOT NULL);"
      "INSERT INTO operations_v1 VALUES('old','intent','d','needs_attention','t','parked');"
      "PRAGMA application_id=1112951886; PRAGMA user_version=2;");
  {
    auto db = open_operation_journal(path());
    ASSERT_TRUE(db.has_value()) << display_journal_error(db.error());
    EXPECT_EQ(tables(*db), (std::vector<std::string>{"operation_names_v1", "operations_v1", "undo_receipts_v1"}));
    EXPECT_EQ(indexes(*db), (std::vector<std::string>{"operation_names_v1_root", "operations_v1_state"}));
    EXPECT_EQ(platform::read_schema_identity(*db),
              (platform::SchemaIdentity{kOperationJournalUserVersion, kOperationJournalApplicationId}));
    // Pins the number itself: the comparison above would still hold if the constant and the file
    // moved on to 3 together, and a build that accepts exactly version 2 would then refuse the
    // file.
    EXPECT_EQ(kOperationJournalUserVersion, 2);
    auto names = load_change_names(*db, "old");
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(names->empty());
  }
  // What the previous build does with it: its statements run on the tables it knows.
  auto previous = platform::Database::open(path().string(), platform::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(previous.has_value());
  // Sends the parked row back to approved and clears its token, a write that also has to update
  // the new index on state. It works because SQLite keeps indexes current from the schema in the
  // file, whatever the build knows of them.
  ASSERT_TRUE(previous->exec("UPDATE operations_v1 SET state='approved', claim_token=NULL WHERE id='old'").has_value());
  EXPECT_EQ(previous->query_int("SELECT count(*) FROM operations_v1 WHERE state='approved'"), 1);
}

// A names table of the build that did not date its names gets the column, without a version step;
// its rows read undated, and that build's own statements still run on the table.
TEST_F(JournalSchemaTest, UndatedNamesTableGetsItsDateColumn) {
  prepare_file(
      "CREATE TABLE operations_v1(id TEXT PRIMARY KEY NOT NULL, intent TEXT NOT NULL, digest TEXT NOT NULL, "
      "state TEXT NOT NULL, claim_token TEXT, outcome TEXT);"
      "CREATE TABLE operation_names_v1(operation_id TEXT NOT NULL, root TEXT NOT NULL, kind TEXT NOT NULL, "
      "place TEXT NOT NULL, name TEXT NOT NULL, location TEXT NOT NULL, placeholder_device INTEGER, "
      "placeholder_inode INTEGER, placeholder_modified_s INTEGER, placeholder_modified_ns INTEGER, "
      "PRIMARY KEY(operation_id,kind,place,name));"
      "INSERT INTO operations_v1 VALUES('old','intent','d','in_flight','t',NULL);"
      "INSERT INTO operation_names_v1 VALUES('old','/d','destination','Sorted','a.jpg','Sorted/a.jpg',"
      "NULL,NULL,NULL,NULL);"
      "PRAGMA application_id=1112951886; PRAGMA user_version=2;");
  // The first opening adds reserve_began_ns. The second must see that it is there and skip the
  // ALTER TABLE, since SQLite refuses to add a column twice and the whole opening would fail.
  for (int opening = 0; opening < 2; ++opening) {
    auto db = open_operation_journal(path());
    ASSERT_TRUE(db.has_value()) << display_journal_error(db.error());
    EXPECT_EQ(platform::read_schema_identity(*db)->user_version, 2);
    auto names = load_change_names(*db, "old");
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<ChangeName>{
                          ChangeName{ChangeNameKind::Destination, "Sorted", "a.jpg", "Sorted/a.jpg", std::nullopt}}));
  }
  auto previous = platform::Database::open(path().string(), platform::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(previous.has_value());
  // The statement names its six columns, so the added one takes NULL. An insert without a column
  // list would fail on a table that has grown from ten columns to eleven.
  ASSERT_TRUE(previous
                  ->exec("INSERT INTO operation_names_v1(operation_id,root,kind,place,name,location) "
                         "VALUES('old','/d','trash','staged','t','x/t')")
                  .has_value());
}

TEST_F(JournalSchemaTest, UnknownFilesAreRefusedAndLeftUnchanged) {
  // Each case stops at another check of prepare_schema. Version 3 is above the known range; -1
  // becomes 4294967295 as an unsigned number and fails the same test; version 2 fails on its
  // application id; application id 7 is refused at version 0; and the last has no identity at all
  // but already holds a table.
  struct Case {
    const char* name;
    const char* sql;
  } cases[] = {
      {"newer version",
       "CREATE TABLE operations_v1(id TEXT); PRAGMA application_id=1112951886; PRAGMA user_version=3;"},
      {"negative version", "PRAGMA application_id=1112951886; PRAGMA user_version=-1;"},
      {"foreign application", "CREATE TABLE t(x); PRAGMA application_id=1112950857; PRAGMA user_version=2;"},
      {"foreign unversioned", "PRAGMA application_id=7;"},
      {"unversioned with a table", "CREATE TABLE notes(x);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new file, or the tables and identity of the case before would
    // decide the answer.
    std::filesystem::remove(path());
    prepare_file(c.sql);
    const std::string before = file_bytes();
    auto db = open_operation_journal(path());
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().kind, JournalErrorKind::UnsupportedSchema);
    // Holds because the refusal comes before the transaction writes anything and before the switch
    // to the write-ahead log, which would change the file's header.
    EXPECT_EQ(file_bytes(), before);
  }
}

TEST_F(JournalSchemaTest, UnopenableFileIsADatabaseError) {
  // A directory at the path cannot be opened as a database file. The failure comes from SQLite
  // before any schema is read, so it must not be reported as UnsupportedSchema.
  std::filesystem::create_directory(path());
  auto db = open_operation_journal(path());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, JournalErrorKind::Database);
}

}  // namespace
}  // namespace brisvale::desktop
