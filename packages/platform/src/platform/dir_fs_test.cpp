#include "platform/dir_fs.h"
#include "platform/file_io.h"
#include "platform/move_faults.h"
#include "platform/temp_dir.h"
#include "platform/test_support/second_filesystem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

class DirFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brisvale-dirfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = fs::canonical(pattern);
    fs::create_directories(base_ / "in" / "sub");
    std::ofstream(base_ / "in" / "sub" / "f.jpg") << "f";
    std::ofstream(base_ / "secret") << "s";
    fs::create_directory_symlink(base_ / "in" / "sub", base_ / "in" / "link");
    fs::create_symlink(base_ / "secret", base_ / "in" / "file-link");
    auto dir = open_path(base_ / "in", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(dir);
    dir_ = std::move(*dir);
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  UniqueFd dir_;
};

// Both ways of opening below a directory must agree on what they refuse.
TEST_F(DirFsTest, OpenBeneathRefusesLinksEscapesAndMounts) {
  using Open = OsResult<UniqueFd> (*)(int, std::string_view, int);
  for (Open open : {&open_beneath, &open_beneath_by_walk}) {
    EXPECT_TRUE(open(dir_.get(), "sub/f.jpg", O_RDONLY));
    EXPECT_TRUE(open(dir_.get(), "", O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(open(dir_.get(), "link/f.jpg", O_RDONLY).error().code, ELOOP);
    EXPECT_EQ(open(dir_.get(), "file-link", O_RDONLY).error().code, ELOOP);
    EXPECT_EQ(open(dir_.get(), "file-link", O_PATH).error().code, ELOOP);
    EXPECT_EQ(open(dir_.get(), "link", O_PATH | O_DIRECTORY).error().code, ELOOP);
    EXPECT_EQ(open(dir_.get(), "../secret", O_RDONLY).error().code, EXDEV);
    EXPECT_EQ(open(dir_.get(), "sub/missing", O_RDONLY).error().code, ENOENT);
    EXPECT_EQ(open(dir_.get(), "sub/f.jpg/x", O_RDONLY).error().code, ENOTDIR);
  }
  auto root = open_path("/", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(root);
  EXPECT_EQ(open_beneath(root->get(), "proc/version", O_RDONLY).error().code, EXDEV);
  EXPECT_EQ(open_beneath_by_walk(root->get(), "proc/version", O_RDONLY).error().code, EXDEV);
}

TEST_F(DirFsTest, StatBeneathDoesNotFollowLinks) {
  EXPECT_EQ(stat_beneath(dir_.get(), "link")->type, EntryType::Symlink);
  EXPECT_EQ(stat_beneath(dir_.get(), "sub/f.jpg")->type, EntryType::Regular);
  EXPECT_EQ(stat_beneath(dir_.get(), "sub/f.jpg")->size, 1u);
  EXPECT_EQ(stat_beneath(dir_.get(), "")->type, EntryType::Directory);
  EXPECT_EQ(stat_beneath(dir_.get(), "link/f.jpg").error().code, ELOOP);
  auto root = open_path("/", O_RDONLY | O_DIRECTORY);
  EXPECT_TRUE(stat_beneath(root->get(), "proc")->mount_root);
  EXPECT_FALSE(stat_beneath(dir_.get(), "sub")->mount_root);
}

TEST_F(DirFsTest, CanonicalPathRefusesDeletedEntries) {
  auto fd = open_beneath(dir_.get(), "sub/f.jpg", O_RDONLY);
  ASSERT_TRUE(fd);
  EXPECT_EQ(*canonical_path_of(fd->get()), base_ / "in" / "sub" / "f.jpg");
  fs::remove(base_ / "in" / "sub" / "f.jpg");
  EXPECT_EQ(canonical_path_of(fd->get()).error().code, ENOENT);
}

TEST_F(DirFsTest, LinkFallbackNeverReplaces) {
  std::ofstream(base_ / "in" / "a") << "a";
  std::ofstream(base_ / "in" / "b") << "b";
  EXPECT_EQ(rename_no_replace_by_link(dir_.get(), "a", dir_.get(), "b").error().code, EEXIST);
  EXPECT_TRUE(fs::exists(base_ / "in" / "a"));
  ASSERT_TRUE(rename_no_replace_by_link(dir_.get(), "a", dir_.get(), "c"));
  EXPECT_FALSE(fs::exists(base_ / "in" / "a"));
  EXPECT_TRUE(fs::exists(base_ / "in" / "c"));
  EXPECT_EQ(rename_no_replace(dir_.get(), "c", dir_.get(), "b").error().code, EEXIST);
  ASSERT_TRUE(rename_no_replace(dir_.get(), "c", dir_.get(), "d"));
  EXPECT_TRUE(fs::exists(base_ / "in" / "d"));
}

// A directory descriptor opened with O_PATH serves renameat2 but refuses fsync (EBADF): a real
// flush failure after a rename that took effect.
TEST_F(DirFsTest, FlushFailureAfterTheRenameStillReportsTheMove) {
  std::ofstream(base_ / "in" / "a") << "a";
  auto path_only = open_path(base_ / "in", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(path_only);
  ASSERT_EQ(sync_fd(path_only->get()).error().code, EBADF);
  EXPECT_TRUE(rename_no_replace(path_only->get(), "a", dir_.get(), "moved"));
  EXPECT_TRUE(rename_no_replace(dir_.get(), "moved", path_only->get(), "back"));
  EXPECT_TRUE(fs::exists(base_ / "in" / "back"));
  EXPECT_FALSE(fs::exists(base_ / "in" / "a"));
  EXPECT_FALSE(fs::exists(base_ / "in" / "moved"));
  // A move that did not happen is still a failure.
  std::ofstream(base_ / "in" / "taken") << "t";
  EXPECT_EQ(rename_no_replace(path_only->get(), "back", path_only->get(), "taken").error().code, EEXIST);
}

// What the name holds; none when it names nothing.
std::optional<std::string> held_at(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Clears the move seam however the test ends.
struct MoveFaultsSet {
  explicit MoveFaultsSet(const MoveFaults& faults) { set_move_faults(faults); }
  MoveFaultsSet(const MoveFaultsSet&) = delete;
  MoveFaultsSet& operator=(const MoveFaultsSet&) = delete;
  ~MoveFaultsSet() { clear_move_faults(); }
};

// On a filesystem without RENAME_NOREPLACE the move links the new name and unlinks the old one.
// There an unlink can report a failure after it took effect (a retransmitted remove, a soft
// mount's time-out): taking the new name back then would remove the file's last name. The new
// name is taken back only while the old one still holds the same file.
TEST_F(DirFsTest, LinkFallbackTakesTheNewNameBackOnlyWhileTheOldOneHoldsTheFile) {
  struct Case {
    const char* name;
    UnlinkOldName unlink;
    bool moved;               // the move reports success
    std::optional<std::string> at_old_name;  // what the old name holds afterwards
    std::optional<std::string> at_new_name;
    MoveLeft left = MoveLeft::NothingMoved;  // when it failed
  } cases[] = {
      {"unlink done", [](int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0 ? 0 : errno; }, true,
       std::nullopt, "photo"},
      {"unlink fails after it took effect",
       [](int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0 ? EIO : errno; }, true, std::nullopt,
       "photo"},
      {"unlink fails without taking effect", [](int, const char*) { return EIO; }, false, "photo", std::nullopt},
      // The file stays under its new name while another holds the old one: never "nothing moved".
      {"old name holds another file by then",
       [](int dir, const char* name) {
         if (::unlinkat(dir, name, 0) != 0) return errno;
         UniqueFd other(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
         if (!other || ::write(other.get(), "other", 5) != 5) return errno;
         return EIO;
       },
       false, "other", "photo", MoveLeft::BothNames},
  };
  const fs::path old_name = base_ / "in" / "old.jpg";
  const fs::path new_name = base_ / "in" / "sub" / "new.jpg";
  auto sub = open_path(base_ / "in" / "sub", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(sub);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(old_name);
    fs::remove(new_name);
    std::ofstream(old_name) << "photo";
    MoveFaultsSet faults(MoveFaults{.refuse_no_replace = true, .unlink_old_name = c.unlink});
    auto moved = rename_no_replace(dir_.get(), "old.jpg", sub->get(), "new.jpg");
    EXPECT_EQ(moved.has_value(), c.moved);
    EXPECT_EQ(moved ? 0 : moved.error().code, c.moved ? 0 : EIO);
    EXPECT_EQ(moved ? MoveLeft::NothingMoved : moved.error().left, c.left);
    EXPECT_EQ(held_at(old_name), c.at_old_name);
    EXPECT_EQ(held_at(new_name), c.at_new_name);
  }

  // The fallback never replaces: a taken name refuses before anything is unlinked.
  MoveFaultsSet faults(MoveFaults{.refuse_no_replace = true, .unlink_old_name = nullptr});
  EXPECT_EQ(rename_no_replace(dir_.get(), "old.jpg", sub->get(), "new.jpg").error().code, EEXIST);
  EXPECT_EQ(held_at(old_name), "other");
  EXPECT_EQ(held_at(new_name), "photo");
}


size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// exFAT and FAT have no hard links, and through FUSE (libfuse 2) no RENAME_NOREPLACE either: the
// move reserves the new name with an empty file of its own and renames over it. A taken name is
// never replaced, and a rename that fails leaves no placeholder behind.
TEST_F(DirFsTest, WithoutHardLinksTheMoveRenamesOverAPlaceholder) {
  const fs::path in = base_ / "in";
  auto sub = open_path(in / "sub", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(sub);
  for (const int refusal : {EPERM, EOPNOTSUPP, ENOSYS}) {
    SCOPED_TRACE(refusal);
    fs::remove_all(in / "sub");
    fs::create_directories(in / "sub");
    sub = open_path(in / "sub", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(sub);
    std::ofstream(in / "old.jpg") << "photo";
    std::ofstream(in / "sub" / "taken.jpg") << "taken";
    MoveFaultsSet faults(MoveFaults{.refuse_no_replace = true, .refuse_link = refusal});

    ASSERT_TRUE(rename_no_replace(dir_.get(), "old.jpg", sub->get(), "new.jpg"));
    EXPECT_EQ(held_at(in / "old.jpg"), std::nullopt);
    EXPECT_EQ(held_at(in / "sub" / "new.jpg"), "photo");

    EXPECT_EQ(rename_no_replace(sub->get(), "new.jpg", sub->get(), "taken.jpg").error().code, EEXIST);
    EXPECT_EQ(held_at(in / "sub" / "new.jpg"), "photo");
    EXPECT_EQ(held_at(in / "sub" / "taken.jpg"), "taken");

    // Failed renames: a source that is gone, and a folder, which cannot replace a file.
    EXPECT_EQ(rename_no_replace(dir_.get(), "gone.jpg", sub->get(), "reserved.jpg").error().code, ENOENT);
    fs::create_directories(in / "folder");
    EXPECT_EQ(rename_no_replace(dir_.get(), "folder", sub->get(), "reserved.jpg").error().code, ENOTDIR);
    EXPECT_TRUE(fs::is_directory(in / "folder"));
    fs::remove(in / "folder");
    EXPECT_EQ(entries_in(in / "sub"), 2u);
    EXPECT_FALSE(fs::exists(in / "sub" / "reserved.jpg"));
  }
}

// The caller is told of the placeholder while it holds the new name, before the rename, so that
// it can record what tells it apart. A caller that cannot record it stops the move: the
// placeholder goes again and nothing moved.
TEST_F(DirFsTest, PlaceholderIsToldBeforeTheRenameAndACallerCanStopTheMove) {
  const fs::path in = base_ / "in";
  auto sub = open_path(in / "sub", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(sub);
  std::ofstream(in / "old.jpg") << "photo";
  MoveFaultsSet faults(MoveFaults{.refuse_no_replace = true, .refuse_link = EPERM});
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "recorded" : "not recorded");
    std::optional<EntryStat> told;
    std::optional<std::string> held_then;
    const auto moved = rename_no_replace(dir_.get(), "old.jpg", sub->get(), "new.jpg", [&](const EntryStat& made) {
      told = made;
      held_then = held_at(in / "sub" / "new.jpg");
      return recorded;
    });
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(held_then, "");
    EXPECT_EQ(told->type, EntryType::Regular);
    EXPECT_EQ(told->size, 0u);
    if (!recorded) {
      ASSERT_FALSE(moved.has_value());
      EXPECT_EQ(moved.error().code, ECANCELED);
      EXPECT_EQ(moved.error().left, MoveLeft::NothingMoved);
      EXPECT_EQ(held_at(in / "old.jpg"), "photo");
      EXPECT_FALSE(fs::exists(in / "sub" / "new.jpg"));
      continue;
    }
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(held_at(in / "sub" / "new.jpg"), "photo");
    EXPECT_EQ(held_at(in / "old.jpg"), std::nullopt);
  }
}

// An empty file goes only while it is empty, a regular file, and (when named) the very entry that
// was made, by inode and last-write time, whatever device number the drive has now (it gets
// another each time it is mounted); anything else under the name stays.
TEST_F(DirFsTest, RemoveIfEmptyTakesOnlyTheEmptyFileItIsToldOf) {
  const fs::path in = base_ / "in";
  std::ofstream(in / "empty.jpg").flush();
  auto made = stat_beneath(dir_.get(), "empty.jpg");
  ASSERT_TRUE(made);
  EntryStat other_inode = *made;
  ++other_inode.inode;
  EntryStat other_time = *made;
  ++other_time.modified.nanoseconds;  // the inode number given again to a newer file
  EXPECT_EQ(remove_if_empty(dir_.get(), "empty.jpg", other_inode), false);
  EXPECT_EQ(remove_if_empty(dir_.get(), "empty.jpg", other_time), false);
  EXPECT_TRUE(fs::exists(in / "empty.jpg"));
  EntryStat mounted_again = *made;
  ++mounted_again.device;
  EXPECT_EQ(remove_if_empty(dir_.get(), "empty.jpg", mounted_again), true);
  EXPECT_FALSE(fs::exists(in / "empty.jpg"));
  std::ofstream(in / "empty.jpg").flush();
  made = stat_beneath(dir_.get(), "empty.jpg");
  ASSERT_TRUE(made);
  EXPECT_EQ(remove_if_empty(dir_.get(), "empty.jpg", *made), true);
  EXPECT_FALSE(fs::exists(in / "empty.jpg"));
  std::ofstream(in / "empty.jpg").flush();
  std::ofstream(in / "full.jpg") << "photo";
  auto full = stat_beneath(dir_.get(), "full.jpg");
  ASSERT_TRUE(full);
  EXPECT_EQ(remove_if_empty(dir_.get(), "full.jpg", *full), false);
  EXPECT_EQ(remove_if_empty(dir_.get(), "full.jpg"), false);
  EXPECT_EQ(remove_if_empty(dir_.get(), "sub"), false);
  EXPECT_EQ(remove_if_empty(dir_.get(), "gone.jpg"), false);
  EXPECT_EQ(held_at(in / "full.jpg"), "photo");
  EXPECT_TRUE(fs::is_directory(in / "sub"));
  EXPECT_EQ(remove_if_empty(dir_.get(), "empty.jpg"), true);
}

// Where the exclusive create is refused as well, no way is left: nothing moves, and the answer
// says the filesystem cannot do it. A create refused for another reason keeps that reason, and a
// link refused for any other reason than a missing feature takes no other way.
TEST_F(DirFsTest, WithoutAnyWayToMoveWithoutReplacingNothingMoves) {
  struct Case {
    const char* name;
    int link;
    int create;
    int expected;
  } cases[] = {
      {"no exclusive create", EPERM, EOPNOTSUPP, EOPNOTSUPP},
      {"create not implemented", EOPNOTSUPP, ENOSYS, EOPNOTSUPP},
      {"create not allowed", EPERM, EACCES, EACCES},
      {"drive full", EPERM, ENOSPC, ENOSPC},
      {"link failed to write", EIO, 0, EIO},
  };
  const fs::path in = base_ / "in";
  auto sub = open_path(in / "sub", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(sub);
  std::ofstream(in / "old.jpg") << "photo";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveFaultsSet faults(
        MoveFaults{.refuse_no_replace = true, .refuse_link = c.link, .refuse_exclusive_create = c.create});
    EXPECT_EQ(rename_no_replace(dir_.get(), "old.jpg", sub->get(), "new.jpg").error().code, c.expected);
    EXPECT_EQ(held_at(in / "old.jpg"), "photo");
    EXPECT_EQ(entries_in(in / "sub"), 1u);  // f.jpg alone
  }
}

// A rename over the placeholder that crosses into another filesystem fails there, and the
// placeholder on that filesystem goes again.
TEST_F(DirFsTest, PlaceholderOnAnotherFilesystemGoesWhenTheRenameFails) {
  BRISVALE_NEED_SECOND_FILESYSTEM(fs::is_directory("/dev/shm"));
  auto far = TempDir::create("dirfs-shm-", "/dev/shm");
  ASSERT_TRUE(far.has_value());
  auto far_dir = open_path(far->path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(far_dir);
  std::ofstream(base_ / "in" / "old.jpg") << "photo";
  MoveFaultsSet faults(MoveFaults{.refuse_no_replace = true, .refuse_link = EPERM});
  EXPECT_EQ(rename_no_replace(dir_.get(), "old.jpg", far_dir->get(), "new.jpg").error().code, EXDEV);
  EXPECT_EQ(held_at(base_ / "in" / "old.jpg"), "photo");
  EXPECT_EQ(entries_in(far->path()), 0u);
}

}  // namespace
}  // namespace brisvale::platform
