/*
 * Exercises the platform helpers through their public calls: text encoding, time conversion,
 * random identifiers, system errors, a lock that remembers a failed holder, and SQLite access. The
 * lock and database tests depend on scope: a guard, transaction or statement lease ends where its
 * block closes, and the checks after the block look at what that left behind. Tests with a
 * database file make a folder with a random name, so that runs do not meet, and remove it as their
 * last step.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/file_time.h"
#include "platform/os_error.h"
#include "platform/poisonable.h"
#include "platform/random.h"
#include "platform/sqlite.h"
#include "platform/utf8.h"

namespace brisvale::platform {
namespace {

TEST(Utf8, LossyReplacesEachIllFormedSubsequence) {
  // The literal "a\xFF" "b" is split because a hex escape takes every hex digit after it, and b is
  // one.
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated three-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three bad bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << hex_lower(byte_span(c.input));
    // In this table, valid input is exactly what the lossy conversion leaves unchanged, so the
    // same rows serve both functions.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << hex_lower(byte_span(c.input));
  }
}

TEST(Utf8, CountsUnitsAndCodePoints) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, one astral emoji
  // The emoji lies above U+FFFF and takes a surrogate pair: 1 + 1 + 2 UTF-16 units, but 1 + 1 + 1
  // code points.
  EXPECT_EQ(utf16_length(text), 4u);
  EXPECT_EQ(code_point_count(text), 3u);
  std::string built;
  for (char32_t cp : {U'a', U'\u00E9', U'\U0001F600'}) append_utf8(built, cp);
  EXPECT_EQ(built, text);
}

TEST(FileTime, ConvertsAndSaturates) {
  EXPECT_EQ(file_time_from_unix(0, 0), kFileTimeUnixEpoch);
  // One second is 10000000 ticks, and 150 ns is 1 tick with the remaining 50 ns dropped.
  EXPECT_EQ(file_time_from_unix(1, 150), kFileTimeUnixEpoch + 10000001);
  // The Unix epoch is 11644473600 seconds after 1601, so this time is one second too early and
  // gives 0.
  EXPECT_EQ(file_time_from_unix(-11644473601LL, 0), 0u);
  EXPECT_EQ(file_time_from_unix(INT64_MAX, 0), UINT64_MAX);
}

TEST(Random, UuidHasVersionAndVariant) {
  const std::string a = uuid_v4();
  ASSERT_EQ(a.size(), 36u);
  // With hyphens at 8, 13, 18 and 23, index 14 opens the third group, which starts with the
  // version, and index 19 the fourth, whose top bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_NE(a, uuid_v4());
}

TEST(OsError, DisplayNamesCodeAndKind) {
  const OsError e{ENOENT};
  EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
  EXPECT_EQ(e.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(OsError{EPERM}.kind(), OsErrorKind::PermissionDenied);
}

TEST(Poisonable, UnwindingHolderPoisons) {
  Poisonable<int> value(std::in_place, 1);
  ASSERT_TRUE(value.lock().has_value());
  try {
    auto guard = value.lock();
    **guard = 2;
    throw std::runtime_error("fails while holding");
  } catch (const std::runtime_error&) {
  }
  // Unwinding destroyed the guard, which marks the value as poisoned; the 2 written before the
  // throw stays and can still be read by a caller that ignores the mark.
  EXPECT_FALSE(value.lock().has_value());
  EXPECT_EQ(*value.lock_ignoring_poison(), 2);
}

TEST(Poisonable, TryLockTellsBusyFromPoisoned) {
  Poisonable<int> value(std::in_place, 1);
  {
    auto held = value.try_lock();
    ASSERT_TRUE(held.has_value());
    // Asked from another thread while held is alive; the join comes before the block closes, so
    // the refusal must be Busy.
    std::thread other([&] { EXPECT_EQ(value.try_lock().error(), LockRefusal::Busy); });
    other.join();
  }
  value.poison_for_test();
  EXPECT_EQ(value.try_lock().error(), LockRefusal::Poisoned);
  // The refused lock was released again: the next one is not busy.
  EXPECT_EQ(value.try_lock().error(), LockRefusal::Poisoned);
  EXPECT_EQ(*value.lock_ignoring_poison(), 1);
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  const auto dir = std::filesystem::temp_directory_path() / ("brisvale-sqlite-" + uuid_v4());
  std::filesystem::create_directories(dir);
  auto db = Database::open((dir / "t.sqlite3").string(), OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  ASSERT_TRUE(db->configure(5000).has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE t(x INTEGER, y TEXT, z BLOB)").has_value());
  {
    // No commit follows in this block, so leaving it undoes the insert; the statement is declared
    // after tx and so is destroyed before the rollback.
    auto tx = db->begin_immediate();
    ASSERT_TRUE(tx.has_value());
    auto insert = db->prepare("INSERT INTO t(x, y, z) VALUES (?, ?, ?)");
    ASSERT_TRUE(insert.has_value());
    const uint8_t bytes[] = {0, 1};
    ASSERT_TRUE(insert->bind_all(int64_t{7}, "seven", Blob{bytes}).has_value());
    ASSERT_TRUE(insert->run().has_value());
  }
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM t"), 0);
  {
    auto tx = db->begin_immediate();
    ASSERT_TRUE(db->exec("INSERT INTO t(x) VALUES (1)").has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM t"), 1);
  // Column names are resolved when a statement is prepared, so the error comes before any step.
  auto bad = db->prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("nope"), std::string::npos);
  // Linux allows files to be removed while db still has them open.
  std::filesystem::remove_all(dir);
}

// A kept statement is the same one at every use, and each use starts afresh: no binding of the
// last use is left, and no read snapshot either, so a row another connection committed in
// between is seen even when the last use stopped before the statement's end.
TEST(Sqlite, CachedStatementIsPreparedOnceAndResetAfterEachUse) {
  const auto dir = std::filesystem::temp_directory_path() / ("brisvale-sqlite-" + uuid_v4());
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "t.sqlite3").string();
  auto db = Database::open(path, OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  ASSERT_TRUE(db->configure(5000).has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2)").has_value());
  auto other = Database::open(path, OpenMode::ReadWriteExisting);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->configure(5000).has_value());

  constexpr std::string_view kCount = "SELECT x FROM t WHERE x >= ?1";
  const Statement* first = nullptr;
  {
    auto lease = db->prepare_cached(kCount);
    ASSERT_TRUE(lease.has_value()) << lease.error().message;
    // Kept only to compare addresses with the later lease, not to use the statement once this one
    // has ended.
    first = &**lease;
    ASSERT_TRUE((*lease)->bind(1, int64_t{1}).has_value());
    ASSERT_TRUE(*(*lease)->step());  // left on its first row
    auto again = db->prepare_cached(kCount);
    ASSERT_FALSE(again.has_value()) << "a statement in use is not handed out twice";
    EXPECT_TRUE(db->prepare_cached("SELECT 1").has_value());
  }
  ASSERT_TRUE(other->exec("INSERT INTO t VALUES (3)").has_value());
  {
    // Nothing is bound in this use: a leftover 1 would make the step below return a row.
    auto lease = db->prepare_cached(kCount);
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(&**lease, first);
    EXPECT_FALSE(*(*lease)->step()) << "the last use's binding was cleared (x >= NULL matches nothing)";
  }
  {
    auto lease = db->prepare_cached(kCount);
    ASSERT_TRUE(lease.has_value());
    ASSERT_TRUE((*lease)->bind(1, int64_t{1}).has_value());
    int rows = 0;
    while (*(*lease)->step()) ++rows;
    EXPECT_EQ(rows, 3) << "the row committed by the other connection is seen";
  }
  std::filesystem::remove_all(dir);
}

// An empty text is '' whatever its pointer: a default string_view has none, and SQLite takes a
// null pointer for NULL.
TEST(Sqlite, EmptyTextIsTextNotNull) {
  auto db = Database::open(":memory:", OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db.has_value());
  // A null pointer, a pointer to an empty literal, and a pointer to "a" with length 0: the length
  // must decide, not the pointer.
  for (const std::string_view text : {std::string_view{}, std::string_view(""), std::string_view("a", 0)}) {
    auto typed = db->prepare("SELECT typeof(?1)");
    ASSERT_TRUE(typed.has_value());
    ASSERT_TRUE(typed->bind(1, text).has_value());
    ASSERT_TRUE(*typed->step());
    EXPECT_EQ(typed->column_text(0), "text");
  }
}

TEST(Sqlite, SchemaIdentityTablesAndColumnTypes) {
  const auto dir = std::filesystem::temp_directory_path() / ("brisvale-sqlite-" + uuid_v4());
  std::filesystem::create_directories(dir);
  auto db = Database::open((dir / "t.sqlite3").string(), OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(*read_schema_identity(*db), (SchemaIdentity{0, 0}));
  EXPECT_EQ(*count_user_tables(*db), 0);
  {
    auto tx = db->begin_immediate();
    ASSERT_TRUE(db->exec("CREATE TABLE t(v)").has_value());
    ASSERT_TRUE(write_schema_identity(*db, SchemaIdentity{-3, 0x42564653}).has_value());
  }
  // Rolled back together with the table.
  EXPECT_EQ(*read_schema_identity(*db), (SchemaIdentity{0, 0}));
  EXPECT_EQ(*count_user_tables(*db), 0);
  // Written outside a transaction this time, so it stays; the -3 must come back with its sign.
  ASSERT_TRUE(write_schema_identity(*db, SchemaIdentity{-3, 0x42564653}).has_value());
  EXPECT_EQ(*read_schema_identity(*db), (SchemaIdentity{-3, 0x42564653}));

  // The column has no declared type, so SQLite converts nothing and each value keeps its own type.
  ASSERT_TRUE(db->exec("CREATE TABLE t(v); INSERT INTO t VALUES (1), (1.5), ('a'), (x'00'), (NULL)").has_value());
  EXPECT_EQ(*count_user_tables(*db), 1);
  auto rows = db->prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(rows.has_value());
  std::vector<ColumnType> types;
  while (*rows->step()) types.push_back(rows->column_type(0));
  EXPECT_EQ(types, (std::vector<ColumnType>{ColumnType::Integer, ColumnType::Float, ColumnType::Text,
                                            ColumnType::Blob, ColumnType::Null}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brisvale::platform
