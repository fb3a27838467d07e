#include "platform/durable_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dir_fs.h"
#include "platform/file_io.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"
#include "platform/write_faults.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DurableFile, ReplacesOnlyWhenAsked) {
  auto dir = TempDir::create("durable-");
  ASSERT_TRUE(dir.has_value());
  UniqueFd fd(::open(dir->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(write_file_durably(fd.get(), "key", "key.partial", "one", ReplaceExisting::No).has_value());
  EXPECT_FALSE(write_file_durably(fd.get(), "key", "key.partial", "two", ReplaceExisting::No).has_value());
  EXPECT_EQ(read_all(dir->path() / "key"), "one");
  ASSERT_TRUE(write_file_durably(fd.get(), "key", "key.partial", "three", ReplaceExisting::Yes).has_value());
  EXPECT_EQ(read_all(dir->path() / "key"), "three");
  EXPECT_FALSE(fs::exists(dir->path() / "key.partial"));
}

// A directory descriptor opened with O_PATH serves the *at calls but refuses fsync (EBADF): a real
// flush failure after the file took its name. The write is done and is reported so; a write that
// did not take its name is still a failure.
TEST(DurableFile, DirectoryFlushFailureAfterTheMoveStillReportsTheWrite) {
  auto dir = TempDir::create("durable-");
  ASSERT_TRUE(dir.has_value());
  auto path_only = open_path(dir->path(), O_PATH | O_DIRECTORY);
  ASSERT_TRUE(path_only.has_value());
  ASSERT_EQ(sync_fd(path_only->get()).error().code, EBADF);
  for (const ReplaceExisting replace : {ReplaceExisting::No, ReplaceExisting::Yes}) {
    const std::string name = replace == ReplaceExisting::No ? "linked" : "renamed";
    EXPECT_TRUE(write_file_durably(path_only->get(), name, name + ".partial", "bytes", replace).has_value()) << name;
    EXPECT_EQ(read_all(dir->path() / name), "bytes") << name;
    EXPECT_FALSE(fs::exists(dir->path() / (name + ".partial"))) << name;
  }
  auto refused = write_file_durably(path_only->get(), "linked", "linked.partial", "other", ReplaceExisting::No);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(read_all(dir->path() / "linked"), "bytes");
  EXPECT_FALSE(fs::exists(dir->path() / "linked.partial"));
}

// A temporary name left behind by an interrupted write, readable by everyone and sharing its inode
// with another file: the new file still gets its own mode, and the other file is left alone.
TEST(DurableFile, LeftoverTemporaryFileIsNotReused) {
  auto dir = TempDir::create("durable-");
  ASSERT_TRUE(dir.has_value());
  UniqueFd fd(::open(dir->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const fs::path other = dir->path() / "other";
  { std::ofstream(other) << "keep"; }
  fs::permissions(other, fs::perms(0644));
  fs::create_hard_link(other, dir->path() / "key.partial");

  ASSERT_TRUE(write_file_durably(fd.get(), "key", "key.partial", "secret", ReplaceExisting::No).has_value());
  EXPECT_EQ(fs::status(dir->path() / "key").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(read_all(dir->path() / "key"), "secret");
  EXPECT_EQ(read_all(other), "keep");
  EXPECT_EQ(fs::status(other).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_FALSE(fs::exists(dir->path() / "key.partial"));
}

// The fault seam fails a record from the armed write on, leaving neither the name nor the
// temporary file, and the same write succeeds once the seam is disarmed.
TEST(DurableFile, InjectedWriteFaultLeavesNothingUntilDisarmed) {
  auto dir = TempDir::create("durable-");
  ASSERT_TRUE(dir.has_value());
  UniqueFd fd(::open(dir->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  arm_write_faults(2, ENOSPC);
  EXPECT_TRUE(write_file_durably(fd.get(), "first", "first.partial", "1", ReplaceExisting::No).has_value());
  for (const char* name : {"second", "third"}) {
    auto failed = write_file_durably(fd.get(), name, "record.partial", "2", ReplaceExisting::No);
    ASSERT_FALSE(failed.has_value()) << name;
    EXPECT_EQ(failed.error().code, ENOSPC);
    EXPECT_FALSE(fs::exists(dir->path() / name));
  }
  EXPECT_EQ(counted_writes(), 3u);
  disarm_write_faults();
  EXPECT_TRUE(write_file_durably(fd.get(), "second", "record.partial", "2", ReplaceExisting::No).has_value());
  EXPECT_FALSE(fs::exists(dir->path() / "record.partial"));
  EXPECT_EQ(read_all(dir->path() / "second"), "2");
}

}  // namespace
}  // namespace brisvale::platform
