#include "platform/dir_fs.h"
#include "platform/file_io.h"
#include "platform/move_faults.h"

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
  } cases[] = {
      {"unlink done", [](int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0 ? 0 : errno; }, true,
       std::nullopt, "photo"},
      {"unlink fails after it took effect",
       [](int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0 ? EIO : errno; }, true, std::nullopt,
       "photo"},
      {"unlink fails without taking effect", [](int, const char*) { return EIO; }, false, "photo", std::nullopt},
      {"old name holds another file by then",
       [](int dir, const char* name) {
         if (::unlinkat(dir, name, 0) != 0) return errno;
         UniqueFd other(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
         if (!other || ::write(other.get(), "other", 5) != 5) return errno;
         return EIO;
       },
       false, "other", "photo"},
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
    EXPECT_EQ(held_at(old_name), c.at_old_name);
    EXPECT_EQ(held_at(new_name), c.at_new_name);
  }

  // The fallback never replaces: a taken name refuses before anything is unlinked.
  MoveFaultsSet faults(MoveFaults{.refuse_no_replace = true, .unlink_old_name = nullptr});
  EXPECT_EQ(rename_no_replace(dir_.get(), "old.jpg", sub->get(), "new.jpg").error().code, EEXIST);
  EXPECT_EQ(held_at(old_name), "other");
  EXPECT_EQ(held_at(new_name), "photo");
}

}  // namespace
}  // namespace brisvale::platform
