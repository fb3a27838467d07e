/*
 * Exercises the folder memory against real SQLite files: creation, refusal of unknown files,
 * session writes with their rollback, and the reads. The fixture opens a new store for a test and
 * wraps it in a StoreConnection; tests change it through save_review_session or raw SQL, then read
 * the rows back through the store's own functions. The lock decides the order of calls: whatever
 * takes the StoreConnection locks it itself, so a test takes its own guard only after such calls,
 * or in a block that ends before the next one. Triggers raising an error stand in for a failing
 * disk.
 */
#include "app/store/folder_memory_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/test_support/temp_folder.h"

namespace brisvale::app {
namespace {

using platform::Database;
using platform::OpenMode;
using test_support::TempFolder;

// Gives a test one open store and helpers that lock it per call. Calling a helper while the test
// holds a guard would lock the same connection twice.
class FolderMemoryStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_ / "folders.sqlite3"; }

  // A fatal failure here keeps the test body from running, so tests may dereference `connection_`
  // unchecked. It is an optional because the connection can only be built once the database is
  // open.
  void SetUp() override {
    auto db = open_folder_memory_store(file());
    ASSERT_TRUE(db.has_value());
    connection_.emplace(std::move(*db));
  }

  // Returns void because ASSERT_TRUE needs that; a failed statement ends this helper but not the
  // calling test.
  void exec(const std::string& sql) {
    auto guard = lock_folder_memory(*connection_);
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE((**guard).exec(sql).has_value()) << sql;
  }

  // "image=decision" for every pending row of the folder, by image id.
  std::vector<std::string> pending(const std::string& folder_id) {
    // The guard lives until the return, which covers the read. Rows come in whatever order SQLite
    // returns them, so the texts are sorted to compare exactly.
    auto guard = lock_folder_memory(*connection_);
    auto rows = read_pending_rows(**guard, folder_id);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> texts;
    for (const auto& row : *rows) texts.push_back(row.image_id + "=" + row.decision);
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  std::optional<int64_t> revision(const std::string& folder_id) {
    auto guard = lock_folder_memory(*connection_);
    // None can mean nothing stored or a failed read; only the failed read also marks the test as
    // failed.
    auto stored = read_stored_revision(**guard, folder_id);
    EXPECT_TRUE(stored.has_value());
    return stored ? *stored : std::nullopt;
  }

  // Declared before the connection and so destroyed after it: the database is closed before the
  // folder object goes.
  TempFolder folder_;
  std::optional<StoreConnection> connection_;
};

TEST_F(FolderMemoryStoreTest, NewFileGetsTablesAndIdentity) {
  auto guard = lock_folder_memory(*connection_);
  // The version comes first, then the application id. The count below filters by name, so further
  // tables in the schema do not change it.
  EXPECT_EQ(*platform::read_schema_identity(**guard), (platform::SchemaIdentity{1, 0x42564653}));
  EXPECT_EQ(*(**guard).query_int("SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN "
                                 "('granted_folders','sessions','pending')"),
            3);
}

TEST_F(FolderMemoryStoreTest, RefusesForeignAndUnknownFilesLeavingThemUnchanged) {
  // The first case has the right id (1112950355 is 0x42564653) and only the version is wrong; the
  // second has the right version and only the id is wrong. The third has no tables and version 0
  // like a new file, yet its nonzero id must keep it from being taken for one.
  struct Case {
    const char* name;
    const char* sql;
  } cases[] = {
      {"version 2", "CREATE TABLE sessions(x); PRAGMA application_id=1112950355; PRAGMA user_version=2"},
      {"foreign id", "CREATE TABLE sessions(x); PRAGMA application_id=1112950857; PRAGMA user_version=1"},
      {"foreign id at version 0", "PRAGMA application_id=5"},
  };
  const auto path = folder_ / "other.sqlite3";
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    {
      // The block closes this connection before the bytes are read and the store opens the file.
      auto db = Database::open(path.string(), OpenMode::ReadWriteCreate);
      ASSERT_TRUE(db->exec(c.sql).has_value()) << c.name;
    }
    const std::string before = test_support::read_file_bytes(path);
    auto opened = open_folder_memory_store(path);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(display_folder_memory_error(opened.error()), "The folder memory uses an unsupported format.") << c.name;
    EXPECT_EQ(test_support::read_file_bytes(path), before) << c.name;
  }
}

// A file written before folder places were kept opens with its rows, and its folders have no
// place until they are next opened.
TEST_F(FolderMemoryStoreTest, AFileWithoutPlacesKeepsItsRowsAndGetsThem) {
  // A separate file, since SetUp has already created the fixture's own with the current schema.
  const auto path = folder_ / "first.sqlite3";
  {
    auto db = Database::open(path.string(), OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db->exec("CREATE TABLE granted_folders(path TEXT PRIMARY KEY NOT NULL, granted_at INTEGER NOT NULL);"
                         "CREATE TABLE sessions(folder_id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL);"
                         "CREATE TABLE pending(folder_id TEXT NOT NULL, image_id TEXT NOT NULL, decision TEXT NOT NULL,"
                         "PRIMARY KEY(folder_id,image_id));"
                         "INSERT INTO granted_folders VALUES('/media/drive',1);"
                         "INSERT INTO pending VALUES('f1','a','A');"
                         "PRAGMA application_id=1112950355; PRAGMA user_version=1")
                    .has_value());
  }
  auto opened = open_folder_memory_store(path);
  ASSERT_TRUE(opened.has_value());
  StoreConnection connection(std::move(*opened));
  // Listed before the guard below is taken, because this call locks the connection itself.
  EXPECT_EQ(*list_granted_folders(connection), (std::vector<std::filesystem::path>{"/media/drive"}));
  auto guard = lock_folder_memory(connection);
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(*has_pending_rows(**guard, "f1"), true);
  EXPECT_EQ(*has_pending_rows(**guard, "f2"), false);
  EXPECT_EQ(*read_folder_place(**guard, "f1"), std::nullopt);
  EXPECT_EQ(*read_aside_rows(**guard, "f1"), std::vector<AsideRow>{});
  EXPECT_EQ(*read_verified_photos(**guard, "f1"), std::vector<VerifiedPhoto>{});
  // The tables are added beside the old ones at the same version, so the build before this one
  // still opens the file and reads what it knows.
  EXPECT_EQ(*platform::read_schema_identity(**guard), (platform::SchemaIdentity{1, 0x42564653}));

  const platform::VolumePlace place{"uuid:1234-ABCD", "/"};
  ASSERT_TRUE(write_folder_place(**guard, "f1", place).has_value());
  EXPECT_EQ(*read_folder_place(**guard, "f1"), place);
  const platform::VolumePlace moved{"uuid:1234-ABCD", "/Photos"};
  // A second write for the same folder must replace the row, not fail on it or add another.
  ASSERT_TRUE(write_folder_place(**guard, "f1", moved).has_value());
  EXPECT_EQ(*read_folder_place(**guard, "f1"), moved);
}

TEST_F(FolderMemoryStoreTest, SaveAppliesClearRemovalsAndUpsertsInOrder) {
  ASSERT_TRUE(save_review_session(*connection_, {"f1", 2, ClearPending::No, {{"a", "A"}, {"b", "B"}, {"c", "C"}}, {}})
                  .has_value());
  // Shares image id "a" with f1, so the later removal and clearing in f1 show whether they stay
  // within their folder.
  ASSERT_TRUE(save_review_session(*connection_, {"f2", 4, ClearPending::No, {{"a", "other"}}, {}}).has_value());
  // A removal runs before the upserts of the same call.
  ASSERT_TRUE(save_review_session(*connection_, {"f1", 3, ClearPending::No, {{"b", "B2"}}, {"a", "b"}}).has_value());
  // "b" was both removed and upserted: deleted first, it comes back as B2. The other order would
  // leave only "c=C".
  EXPECT_EQ(pending("f1"), (std::vector<std::string>{"b=B2", "c=C"}));
  EXPECT_EQ(revision("f1"), 3);

  // Clearing also runs before the upserts, so "z" from the same call survives while "b" and "c"
  // go.
  ASSERT_TRUE(save_review_session(*connection_, {"f1", 4, ClearPending::Yes, {{"z", "Z"}}, {}}).has_value());
  EXPECT_EQ(pending("f1"), (std::vector<std::string>{"z=Z"}));
  EXPECT_EQ(pending("f2"), (std::vector<std::string>{"a=other"}));

  // A revision-only save still writes the session row.
  ASSERT_TRUE(save_review_session(*connection_, {"f3", 7, ClearPending::No, {}, {}}).has_value());
  EXPECT_EQ(revision("f3"), 7);
}

// "image@revision=decision" for every kept-aside row of the folder.
std::vector<std::string> aside_texts(StoreConnection& connection, const std::string& folder_id) {
  // Locks for the length of the call, so the caller must not hold a guard.
  auto guard = lock_folder_memory(connection);
  auto rows = read_aside_rows(**guard, folder_id);
  EXPECT_TRUE(rows.has_value());
  std::vector<std::string> texts;
  for (const auto& row : *rows) texts.push_back(row.image_id + "@" + row.revision + "=" + row.decision);
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Decisions move between pending and kept aside in the session's own write: a decision on another
// photo of the same name is kept beside the one already aside, and the one brought back takes its
// image's pending row. A write that fails leaves the rows, the revision and the place as they were.
TEST_F(FolderMemoryStoreTest, KeptAsideRowsMoveWithTheSessionsWriteAllOrNothing) {
  const platform::VolumePlace place{"uuid:1234-ABCD", "/"};
  ASSERT_TRUE(save_review_session(*connection_, {"f1", 2, ClearPending::No, {{"a", "A"}, {"b", "B"}}, {}, {}, {}, {},
                                                 PlaceWrite::Record, place})
                  .has_value());
  // Setting aside takes two entries here: "a" in the removals deletes the pending row, and the
  // `set_aside` row stores the decision under the photo's revision.
  ASSERT_TRUE(save_review_session(*connection_, {"f1", 3, ClearPending::No, {}, {"a"}, {{"a", "card A", "A"}}, {}, {},
                                                 PlaceWrite::Forget})
                  .has_value());
  EXPECT_EQ(pending("f1"), (std::vector<std::string>{"b=B"}));
  EXPECT_EQ(aside_texts(*connection_, "f1"), (std::vector<std::string>{"a@card A=A"}));
  {
    // The block releases the lock before the next save, which takes it itself.
    auto guard = lock_folder_memory(*connection_);
    EXPECT_EQ(*read_folder_place(**guard, "f1"), std::nullopt);
  }

  ASSERT_TRUE(save_review_session(*connection_, {"f1", 4, ClearPending::No, {{"a", "A2"}}, {}}).has_value());
  // Same image, other photo revision: "card B" gets a row of its own beside "card A" instead of
  // replacing it.
  ASSERT_TRUE(save_review_session(*connection_, {"f1", 5, ClearPending::No, {}, {"a"}, {{"a", "card B", "A2"}}}).has_value());
  EXPECT_EQ(aside_texts(*connection_, "f1"), (std::vector<std::string>{"a@card A=A", "a@card B=A2"}));
  // Moves only the "card A" row back to pending; "card B" stays aside. The place is recorded again
  // so that the refused write below has one to lose.
  ASSERT_TRUE(save_review_session(*connection_, {"f1", 6, ClearPending::No, {}, {}, {}, {}, {{"a", "card A", "A"}},
                                                 PlaceWrite::Record, place})
                  .has_value());
  EXPECT_EQ(pending("f1"), (std::vector<std::string>{"a=A", "b=B"}));
  EXPECT_EQ(aside_texts(*connection_, "f1"), (std::vector<std::string>{"a@card B=A2"}));

  // Fails the write midway: the session row and the removal of "b" come before the insert into
  // `kept_aside`. ABORT undoes only its own statement, so the store must roll back the earlier
  // ones.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON kept_aside BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  const auto refused = save_review_session(
      *connection_, {"f1", 7, ClearPending::No, {}, {"b"}, {{"b", "card A", "B"}}, {}, {}, PlaceWrite::Forget});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(revision("f1"), 6);
  EXPECT_EQ(pending("f1"), (std::vector<std::string>{"a=A", "b=B"}));
  EXPECT_EQ(aside_texts(*connection_, "f1"), (std::vector<std::string>{"a@card B=A2"}));
  // Taken only now, as the helpers above lock for themselves.
  auto guard = lock_folder_memory(*connection_);
  EXPECT_EQ(*read_folder_place(**guard, "f1"), place);
  EXPECT_EQ(*count_aside_rows(**guard, "f1"), 1u);

  // Dropping the kept-aside decisions leaves the pending ones.
  ASSERT_TRUE(drop_aside_rows(**guard, "f1").has_value());
  EXPECT_EQ(*count_aside_rows(**guard, "f1"), 0u);
  EXPECT_EQ(*has_pending_rows(**guard, "f1"), true);
}

TEST_F(FolderMemoryStoreTest, LargestRevisionIsClamped) {
  // SQLite integers are signed 64-bit, so UINT64_MAX does not fit; a plain cast would store -1.
  ASSERT_TRUE(save_review_session(*connection_, {"f", UINT64_MAX, ClearPending::No, {}, {}}).has_value());
  EXPECT_EQ(revision("f"), INT64_MAX);
}

TEST_F(FolderMemoryStoreTest, FailingStatementWritesNothingOfTheCall) {
  ASSERT_TRUE(save_review_session(*connection_, {"f", 2, ClearPending::No, {{"a", "A"}}, {}}).has_value());
  // Refuses only "bad", the second upsert. By then revision 3 is set, "a" is cleared and "ok" is
  // inserted, and the checks below expect all of that undone.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON pending WHEN NEW.image_id='bad' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto saved = save_review_session(*connection_, {"f", 3, ClearPending::Yes, {{"ok", "1"}, {"bad", "2"}}, {}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(display_folder_memory_error(saved.error()), "The folder memory could not be written.");
  EXPECT_EQ(revision("f"), 2);
  EXPECT_EQ(pending("f"), (std::vector<std::string>{"a=A"}));
  // The connection is usable again afterwards.
  EXPECT_TRUE(save_review_session(*connection_, {"f", 3, ClearPending::No, {{"ok", "1"}}, {}}).has_value());
}

TEST_F(FolderMemoryStoreTest, GrantedFoldersComeOldestFirstThenByPath) {
  // "/b" goes in before "/a" with the same time, so insertion order cannot pass for path order.
  exec("INSERT INTO granted_folders VALUES('/b', 10), ('/a', 10), ('/c', 5)");
  auto paths = list_granted_folders(*connection_);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (std::vector<std::filesystem::path>{"/c", "/a", "/b"}));
  // A blob stays a blob in a text column. One unreadable path fails the whole list rather than
  // being skipped.
  exec("INSERT INTO granted_folders VALUES(x'00', 11)");
  EXPECT_EQ(list_granted_folders(*connection_).error(), FolderMemoryError::NotRead);
}

TEST_F(FolderMemoryStoreTest, StoredRevisionThatIsNoIntegerCountsAsNone) {
  // SQLite keeps 'seven' as text even in an integer column, so such a row can exist. A negative
  // integer is still an integer and is returned unchanged.
  exec("INSERT INTO sessions VALUES('text', 'seven'), ('neg', -5)");
  EXPECT_EQ(revision("text"), std::nullopt);
  EXPECT_EQ(revision("missing"), std::nullopt);
  EXPECT_EQ(revision("neg"), -5);
  exec("INSERT INTO pending VALUES('blob', 'a', x'01')");
  auto guard = lock_folder_memory(*connection_);
  EXPECT_EQ(read_pending_rows(**guard, "blob").error(), FolderMemoryError::NotRead);
  // A statement that cannot run is a failed read, not a missing session.
  ASSERT_TRUE((**guard).exec("DROP TABLE sessions").has_value());
  // The same folder gave -5 above; with the table gone the answer must be an error, not none.
  EXPECT_EQ(read_stored_revision(**guard, "neg").error(), FolderMemoryError::NotRead);
}

TEST_F(FolderMemoryStoreTest, PoisonedLockWritesNothing) {
  connection_->poison_for_test();
  auto saved = save_review_session(*connection_, {"f", 2, ClearPending::No, {{"a", "A"}}, {}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(display_folder_memory_error(saved.error()), "The folder memory is unavailable.");
  EXPECT_EQ(list_granted_folders(*connection_).error(), FolderMemoryError::Unavailable);
  // The ordinary lock now refuses, so this is the way left to look into the tables. No revision
  // for "f" shows that not even the session row was written.
  auto guard = connection_->lock_ignoring_poison();
  EXPECT_EQ(*read_stored_revision(*guard, "f"), std::nullopt);
}

}  // namespace
}  // namespace brisvale::app
