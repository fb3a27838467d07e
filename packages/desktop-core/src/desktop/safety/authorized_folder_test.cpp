#include "desktop/safety/authorized_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/dir_fs.h"
#include "platform/file_io.h"
#include "platform/temp_dir.h"
#include "platform/test_support/loop_drive.h"
#include "platform/test_support/second_filesystem.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;
using Kind = FsSafetyErrorKind;

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto n = platform::read_some(fd, buffer, sizeof buffer);
    if (!n || *n == 0) return text;
    text.append(buffer, *n);
  }
}

template <typename T>
Kind error_kind(const FsResult<T>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? Kind::Io : result.error().kind;
}

class AuthorizedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brisvale-folder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = fs::canonical(pattern);
    root_ = base_ / "Photos";
    fs::create_directories(root_ / "Trips" / "2024");
    write_file(root_ / "a.jpg", "top");
    write_file(root_ / "Trips" / "a.jpg", "trip");
    write_file(base_ / "outside.jpg", "outside");
    auto opened = open_authorized_folder(root_);
    ASSERT_TRUE(opened) << debug_fs_safety_error(opened.error());
    folder_ = std::move(*opened);
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_, root_;
  AuthorizedFolder folder_;
};

TEST_F(AuthorizedFolderTest, ResolvesPathsMadeOfPlainNames) {
  struct Case {
    const char* relative;
    const char* expected;
  } cases[] = {
      {"a.jpg", "a.jpg"},           {"Trips\\a.jpg", "Trips/a.jpg"},   {"Trips/a.jpg", "Trips/a.jpg"},
      {"Trips\\.\\a.jpg", "Trips/a.jpg"}, {"Trips\\\\a.jpg", "Trips/a.jpg"}, {"Trips/2024/", "Trips/2024"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_in_folder(folder_, c.relative, AllowEmpty::No);
    ASSERT_TRUE(resolved) << c.relative << ": " << debug_fs_safety_error(resolved.error());
    EXPECT_EQ(*resolved, root_ / c.expected) << c.relative;
  }
  auto itself = resolve_in_folder(folder_, "", AllowEmpty::Yes);
  ASSERT_TRUE(itself);
  EXPECT_EQ(*itself, root_);
}

TEST_F(AuthorizedFolderTest, RefusesPathsThatAreNotPlainNames) {
  const std::string with_nul("a\0.jpg", 6);
  for (const std::string& relative : {std::string(""), std::string(".\\a.jpg"), std::string("..\\a.jpg"),
                                     std::string("Trips\\..\\a.jpg"), std::string("\\a.jpg"),
                                     std::string("C:a.jpg"), std::string("../outside.jpg"),
                                     (base_ / "outside.jpg").string(), std::string("/etc/passwd"), with_nul}) {
    EXPECT_EQ(error_kind(resolve_in_folder(folder_, relative, AllowEmpty::No)), Kind::InvalidRelativePath)
        << relative;
    if (!relative.empty()) {
      EXPECT_EQ(error_kind(open_file_in_folder(folder_, relative)), Kind::InvalidRelativePath) << relative;
      EXPECT_EQ(error_kind(open_subfolder(folder_, relative)), Kind::InvalidRelativePath) << relative;
    }
  }
}

TEST_F(AuthorizedFolderTest, FolderOpenedThroughLinkGetsTargetPath) {
  fs::create_directory_symlink(root_, base_ / "link-to-photos");
  auto opened = open_authorized_folder(base_ / "link-to-photos");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->path, root_);
  EXPECT_TRUE(resolve_in_folder(*opened, "a.jpg", AllowEmpty::No));

  EXPECT_EQ(error_kind(open_authorized_folder(root_ / "a.jpg")), Kind::NotADirectory);
  auto missing = open_authorized_folder(base_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io_kind(platform::OsErrorKind::NotFound));
}

TEST_F(AuthorizedFolderTest, LinksAreRefusedEvenWhenTheyPointInside) {
  fs::create_symlink(root_ / "a.jpg", root_ / "inside-link.jpg");
  fs::create_symlink(base_ / "outside.jpg", root_ / "outside-link.jpg");
  fs::create_directory_symlink(root_ / "Trips", root_ / "TripsLink");
  fs::create_directory_symlink(base_, root_ / "Escape");
  for (const char* relative : {"inside-link.jpg", "outside-link.jpg", "TripsLink/a.jpg", "Escape/outside.jpg"}) {
    EXPECT_EQ(error_kind(resolve_in_folder(folder_, relative, AllowEmpty::No)), Kind::LinkNotAllowed) << relative;
    EXPECT_EQ(error_kind(open_file_in_folder(folder_, relative)), Kind::LinkNotAllowed) << relative;
  }
  EXPECT_EQ(error_kind(ensure_subfolder(folder_, "inside-link.jpg")), Kind::LinkNotAllowed);
  EXPECT_EQ(error_kind(ensure_subfolder(folder_, "TripsLink")), Kind::LinkNotAllowed);
  EXPECT_EQ(error_kind(open_subfolder(folder_, "TripsLink")), Kind::LinkNotAllowed);
  EXPECT_EQ(error_kind(open_subfolder(folder_, "Escape")), Kind::LinkNotAllowed);
}

TEST(AuthorizedFolderMounts, MountBelowTheFolderCountsAsLink) {
  // /proc is a mount of its own below the root directory on every Linux system.
  auto root = open_authorized_folder("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(error_kind(resolve_in_folder(*root, "proc", AllowEmpty::No)), Kind::LinkNotAllowed);
  EXPECT_EQ(error_kind(resolve_in_folder(*root, "proc/version", AllowEmpty::No)), Kind::LinkNotAllowed);
  EXPECT_EQ(error_kind(open_file_in_folder(*root, "proc/version")), Kind::LinkNotAllowed);
  EXPECT_EQ(error_kind(open_subfolder(*root, "proc")), Kind::LinkNotAllowed);
  EXPECT_EQ(error_kind(ensure_subfolder(*root, "proc")), Kind::LinkNotAllowed);
}

TEST_F(AuthorizedFolderTest, MissingEntriesAreNotFound) {
  for (const char* relative : {"missing.jpg", "Missing/a.jpg"}) {
    auto resolved = resolve_in_folder(folder_, relative, AllowEmpty::No);
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(resolved.error().is_io_kind(platform::OsErrorKind::NotFound)) << relative;
    const std::string text = display_fs_safety_error(resolved.error());
    EXPECT_TRUE(text.starts_with("filesystem check failed: ")) << text;
    EXPECT_TRUE(text.ends_with("(os error 2)")) << text;
  }
  auto opened = open_file_in_folder(folder_, "missing.jpg");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is_io_kind(platform::OsErrorKind::NotFound));
}

TEST_F(AuthorizedFolderTest, OpensOnlyRegularFiles) {
  auto file = open_file_in_folder(folder_, "Trips\\a.jpg");
  ASSERT_TRUE(file);
  EXPECT_EQ(read_all(file->get()), "trip");
  EXPECT_EQ(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  fs::create_directory(root_ / "folder.jpg");
  ASSERT_EQ(::mkfifo((root_ / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(error_kind(open_file_in_folder(folder_, "folder.jpg")), Kind::NotAFile);
  EXPECT_EQ(error_kind(open_file_in_folder(folder_, "pipe.jpg")), Kind::NotAFile);
  EXPECT_EQ(error_kind(open_file_in_folder(folder_, "Trips")), Kind::NotAFile);
}

// Another program keeps swapping a file for a link (to a file outside) or a FIFO. Whatever the
// timing, the open either gets the real file or refuses; it never reads outside and never blocks.
TEST_F(AuthorizedFolderTest, EntrySwappedBetweenCheckAndOpenIsNeverFollowed) {
  write_file(root_ / "real.jpg", "real");
  fs::create_symlink(base_ / "outside.jpg", root_ / "link.tmp");
  ASSERT_EQ(::mkfifo((root_ / "fifo.tmp").c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const int dir = folder_.dir->get();
    while (!stop.load()) {
      ::renameat2(dir, "link.tmp", dir, "swap.jpg", RENAME_EXCHANGE);
      ::renameat2(dir, "fifo.tmp", dir, "swap.jpg", RENAME_EXCHANGE);
    }
  });
  ::rename((root_ / "real.jpg").c_str(), (root_ / "swap.jpg").c_str());
  int opened = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    auto file = open_file_in_folder(folder_, "swap.jpg");
    if (file) {
      ++opened;
      EXPECT_EQ(read_all(file->get()), "real");
    } else {
      ++refused;
      const Kind kind = file.error().kind;
      EXPECT_TRUE(kind == Kind::LinkNotAllowed || kind == Kind::NotAFile || kind == Kind::Io)
          << debug_fs_safety_error(file.error());
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(opened + refused, 3000);
}

TEST_F(AuthorizedFolderTest, FolderMovedAwayCountsAsGone) {
  fs::rename(root_, base_ / "Renamed");
  auto resolved = resolve_in_folder(folder_, "a.jpg", AllowEmpty::No);
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().is_io_kind(platform::OsErrorKind::NotFound));
  EXPECT_FALSE(move_no_replace(folder_, "a.jpg", folder_, "b.jpg"));
  EXPECT_TRUE(fs::exists(base_ / "Renamed" / "a.jpg"));
}

// A drive detached while the folder is held and mounted again at the same place: the descriptor
// still names the same directory, but on the detached mount, so the folder is not in place (no
// move between it and the mount at the path could succeed) until it is opened again from its
// path. While the drive is away, the path leads nowhere and nothing reopens.
TEST(AuthorizedFolderMounts, FolderOnADriveMountedAgainIsNotInPlaceUntilReopened) {
  auto work = platform::TempDir::create("brisvale-drive-");
  ASSERT_TRUE(work.has_value());
  platform::test_support::LoopDrive drive(work->path());
  BRISVALE_NEED_LOOP_DRIVE(drive);
  const fs::path root = drive.mount_point() / "Photos";
  fs::create_directories(root / "Other");
  write_file(root / "a.jpg", "a");
  auto held = open_authorized_folder(root);
  ASSERT_TRUE(held) << debug_fs_safety_error(held.error());

  const auto not_found = [](const auto& result) {
    return !result && result.error().is_io_kind(platform::OsErrorKind::NotFound);
  };
  ASSERT_TRUE(drive.detach());
  EXPECT_TRUE(not_found(check_folder_in_place(*held)));
  EXPECT_TRUE(not_found(reopen_folder_in_place(*held)));

  ASSERT_TRUE(drive.attach());
  auto other = open_authorized_folder(root / "Other");
  ASSERT_TRUE(other) << debug_fs_safety_error(other.error());
  auto moved = move_no_replace(*held, "a.jpg", *other, "a.jpg");
  EXPECT_TRUE(not_found(moved)) << (moved ? "moved" : debug_fs_safety_error(moved.error()));
  EXPECT_TRUE(fs::exists(root / "a.jpg"));

  auto reopened = reopen_folder_in_place(*held);
  ASSERT_TRUE(reopened) << debug_fs_safety_error(reopened.error());
  EXPECT_EQ(reopened->path, held->path);
  EXPECT_TRUE(check_folder_in_place(*reopened));
  EXPECT_TRUE(move_no_replace(*reopened, "a.jpg", *other, "a.jpg"));
  EXPECT_TRUE(fs::exists(root / "Other" / "a.jpg"));
}

TEST(ValidateFileName, AppliesTheNameRule) {
  for (const char* name : {"con", "Con.jpg", "aux.tar.gz", "LPT9", "com\u00B9.png", "lpt\u00B3", "photo.",
                           "photo ", "a:b", "a\\b", "a/b", "a\tb", "", ".", "..", "C:x", "/a", "a|b",
                           "a?b", "a*b", "a\"b", "<a>", "nul.txt"}) {
    EXPECT_EQ(error_kind(validate_file_name(name)), Kind::InvalidFilename) << name;
  }
  for (const char* name : {"COM0", "LPT10", "CONSOLE.jpg", ".hidden", "R\u00E9sum\u00E9", "a\x7F" "b",
                           ".jpg", "photo.jpg", "COM\u2074"}) {
    EXPECT_TRUE(validate_file_name(name)) << name;
  }
  EXPECT_EQ(error_kind(validate_file_name(std::string_view("a\0b", 3))), Kind::InvalidFilename);
  // Bytes that are not UTF-8 become U+FFFD, which the rule allows.
  EXPECT_TRUE(validate_file_name("caf\xFF"));
}

TEST_F(AuthorizedFolderTest, EnsureSubfolderCreatesOneLevel) {
  ASSERT_TRUE(ensure_subfolder(folder_, "Keep"));
  EXPECT_TRUE(fs::is_directory(root_ / "Keep"));
  write_file(root_ / "Keep" / "x.jpg", "x");
  ASSERT_TRUE(ensure_subfolder(folder_, "Keep"));
  EXPECT_TRUE(fs::exists(root_ / "Keep" / "x.jpg"));

  EXPECT_EQ(error_kind(ensure_subfolder(folder_, "a.jpg")), Kind::NotADirectory);
  EXPECT_EQ(error_kind(ensure_subfolder(folder_, "Trips\\2025")), Kind::InvalidFilename);
  EXPECT_EQ(error_kind(ensure_subfolder(folder_, "Trips/2025")), Kind::InvalidFilename);
  EXPECT_FALSE(fs::exists(root_ / "Trips" / "2025"));
}

TEST_F(AuthorizedFolderTest, MoveNeverReplaces) {
  auto trips = open_subfolder(folder_, "Trips");
  ASSERT_TRUE(trips);
  EXPECT_EQ(error_kind(move_no_replace(folder_, "a.jpg", *trips, "a.jpg")), Kind::DestinationExists);
  EXPECT_EQ(read_all(open_file_in_folder(folder_, "a.jpg")->get()), "top");
  EXPECT_EQ(read_all(open_file_in_folder(*trips, "a.jpg")->get()), "trip");

  EXPECT_EQ(error_kind(move_no_replace(folder_, "a\\b.jpg", *trips, "b.jpg")), Kind::InvalidFilename);
  EXPECT_EQ(error_kind(move_no_replace(folder_, "a.jpg", *trips, "x/b.jpg")), Kind::InvalidFilename);
  EXPECT_EQ(error_kind(move_no_replace(folder_, "..", *trips, "b.jpg")), Kind::InvalidFilename);

  ASSERT_TRUE(move_no_replace(folder_, "a.jpg", *trips, "b.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
  EXPECT_EQ(read_all(open_file_in_folder(*trips, "b.jpg")->get()), "top");

  auto missing = move_no_replace(folder_, "a.jpg", *trips, "c.jpg");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io_kind(platform::OsErrorKind::NotFound));
}

// The target's descriptor is opened with O_PATH, so the directory flush after the rename fails
// (EBADF). The file has moved, and callers rely on a failed move leaving both places unchanged, so
// the move is reported done.
TEST_F(AuthorizedFolderTest, MoveThatTookEffectIsDoneDespiteAFailedFlush) {
  auto path_only = platform::open_path(root_ / "Trips", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(path_only);
  ASSERT_FALSE(platform::sync_fd(path_only->get()));
  const AuthorizedFolder trips{root_ / "Trips", platform::share_fd(std::move(*path_only))};
  auto moved = move_no_replace(folder_, "a.jpg", trips, "moved.jpg");
  EXPECT_TRUE(moved) << debug_fs_safety_error(moved.error());
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
  EXPECT_TRUE(fs::exists(root_ / "Trips" / "moved.jpg"));
}

TEST_F(AuthorizedFolderTest, MoveToAnotherFilesystemCopiesNothing) {
  std::string pattern = "/dev/shm/brisvale-other-XXXXXX";
  BRISVALE_NEED_SECOND_FILESYSTEM(::mkdtemp(pattern.data()) != nullptr);
  const fs::path other = pattern;
  auto target = open_authorized_folder(other);
  ASSERT_TRUE(target);
  auto moved = move_no_replace(folder_, "a.jpg", *target, "a.jpg");
  const bool copied = fs::exists(other / "a.jpg");
  fs::remove_all(other);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, Kind::Io);
  EXPECT_EQ(moved.error().os.code, EXDEV);
  EXPECT_FALSE(copied);
  EXPECT_TRUE(fs::exists(root_ / "a.jpg"));
}

TEST_F(AuthorizedFolderTest, OpenSubfolder) {
  auto same = open_subfolder(folder_, "");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->path, folder_.path);
  EXPECT_NE(same->dir->get(), folder_.dir->get());
  EXPECT_TRUE(platform::stat_fd(same->dir->get())->same_entry(*platform::stat_fd(folder_.dir->get())));

  auto nested = open_subfolder(folder_, "Trips\\2024");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->path, root_ / "Trips" / "2024");
  EXPECT_EQ(*resolve_in_folder(*nested, "", AllowEmpty::Yes), root_ / "Trips" / "2024");

  EXPECT_EQ(error_kind(open_subfolder(folder_, "a.jpg")), Kind::NotADirectory);
  EXPECT_EQ(error_kind(open_subfolder(folder_, "a.jpg/x")), Kind::NotADirectory);
  auto missing = open_subfolder(folder_, "Nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io_kind(platform::OsErrorKind::NotFound));
}

}  // namespace
}  // namespace brisvale::desktop
