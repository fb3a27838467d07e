// The fault layer under real SQLite connections in write-ahead-log mode with full flushes.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/sqlite.h"
#include "platform/temp_dir.h"
#include "platform/test_support/write_fault_vfs.h"
#include "platform/write_faults.h"

namespace brisvale::platform {
namespace {

constexpr int kRowsPerCommit = 20;

Database open_configured(const std::filesystem::path& path) {
  auto db = Database::open(path.string(), OpenMode::ReadWriteCreate);
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->configure(1000).has_value());
  return std::move(*db);
}

// One transaction of rows large enough to span many pages of the log.
SqliteResult<void> insert_rows(Database& db, int first) {
  auto transaction = db.begin_immediate();
  if (!transaction) return std::unexpected(transaction.error());
  for (int i = first; i < first + kRowsPerCommit; ++i) {
    auto statement = db.prepare("INSERT INTO t(k, v) VALUES (?1, ?2)");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(int64_t{i}, std::string(3000, static_cast<char>('a' + i % 26))); !bound) {
      return std::unexpected(bound.error());
    }
    if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
  }
  return transaction->commit();
}

int64_t row_count(Database& db) { return db.query_int("SELECT count(*) FROM t").value_or(-1); }

class WriteFaultVfsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    disarm_write_faults();
    test_support::forget_database_fault();
  }

  test_support::WriteFaultVfsScope layer_{test_support::Flushes::Skipped};
  TempDir dir_ = std::move(*TempDir::create("brisvale-vfs-"));
};

// Each errno reaches the connection as SQLite's own code for a full disk or for the failed call.
TEST_F(WriteFaultVfsTest, AFaultAnswersTheCodeOfItsErrno) {
  struct Case {
    int error;
    int primary_code;
  } cases[] = {{ENOSPC, SQLITE_FULL}, {EIO, SQLITE_IOERR}, {EROFS, SQLITE_IOERR}};
  for (const Case& c : cases) {
    const auto path = dir_.path() / ("db-" + std::to_string(c.error));
    Database db = open_configured(path);
    ASSERT_TRUE(db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)").has_value());
    test_support::forget_database_fault();
    arm_write_faults(1, c.error);
    auto inserted = insert_rows(db, 0);
    ASSERT_FALSE(inserted.has_value()) << c.error;
    EXPECT_EQ(inserted.error().code & 0xff, c.primary_code) << c.error << ": " << inserted.error().message;
    EXPECT_GE(counted_writes(), 1u);
    // The commit's pages go to the log first.
    const auto fault = test_support::first_database_fault();
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->write, "write of " + path.filename().string() + "-wal");
    EXPECT_EQ(fault->nth, 1u);
    disarm_write_faults();
    EXPECT_EQ(row_count(db), 0) << c.error;
  }
}

// Failing from every n-th write of a commit on (log pages, the flush, the checkpoint into the
// file): the commit is whole or absent, the connection goes on once the fault is cleared, and a
// new connection reads the same. The sweep ends at the first n the commit does not reach.
TEST_F(WriteFaultVfsTest, EveryFailedWriteLeavesACommitWholeOrAbsent) {
  int swept = 0;
  for (uint64_t n = 1;; ++n) {
    const auto path = dir_.path() / ("sweep-" + std::to_string(n));
    Database db = open_configured(path);
    ASSERT_TRUE(db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)").has_value());
    ASSERT_TRUE(insert_rows(db, 0).has_value());
    arm_write_faults(n);
    auto inserted = insert_rows(db, kRowsPerCommit);
    // A checkpoint copies the log into the file, so the fault can strike there too.
    auto checkpoint = db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const bool reached = counted_writes() >= n;
    disarm_write_faults();
    const int64_t rows = row_count(db);
    EXPECT_TRUE(rows == kRowsPerCommit || rows == 2 * kRowsPerCommit) << "n " << n << ": " << rows;
    EXPECT_EQ(inserted.has_value(), rows == 2 * kRowsPerCommit) << "n " << n;
    if (!reached) {
      EXPECT_TRUE(inserted.has_value() && checkpoint.has_value()) << "n " << n;
      break;
    }
    ++swept;
    EXPECT_TRUE(insert_rows(db, 10 * kRowsPerCommit).has_value()) << "n " << n;
    Database reopened = open_configured(path);
    EXPECT_EQ(row_count(reopened), rows + kRowsPerCommit) << "n " << n;
    auto check = reopened.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.has_value() && check->step().value_or(false));
    EXPECT_EQ(check->column_text(0), "ok") << "n " << n;
  }
  // The commit of 20 rows of 3 KB writes more than ten log pages before its flush.
  EXPECT_GT(swept, 10);
}

}  // namespace
}  // namespace brisvale::platform
