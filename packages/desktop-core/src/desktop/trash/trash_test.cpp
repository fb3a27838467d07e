#include "desktop/trash/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "desktop/trash/trash_search.h"
#include "desktop/trash/volume_trash_at_path.h"
#include "platform/file_io.h"
#include "platform/move_faults.h"
#include "platform/temp_dir.h"
#include "platform/test_support/second_filesystem.h"
#include "platform/unique_fd.h"
#include "platform/write_faults.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool is_lower_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "YYYY-MM-DDThh:mm:ss".
bool is_local_date_time(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  }
  return true;
}

size_t entries_in(const fs::path& dir) {
  if (!fs::is_directory(dir)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A photo folder, the application's staged Trash and a user data folder (whose Trash is the disk
// Trash of their filesystem), all in one temporary folder on the working directory's disk.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::create("trash-", fs::current_path());
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
    base_ = fs::canonical(dir_->path());
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    fs::create_directories(base_ / "Pictures" / "2024");
    fs::create_directories(base_ / "app" / "trash");
    write_all(base_ / "Pictures" / "a b.jpg", "photo bytes");
    write_all(base_ / "Pictures" / "2024" / "IMG_0001.JPG", "another photo");
    root_ = open_authorized_folder(base_ / "Pictures").value();
  }
  void TearDown() override {
    if (old_data_home_) {
      ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  FileFingerprint reviewed(const std::string& relative) { return hash_file_stable(root_, relative).value(); }

  TrashFolders staged_only() { return open_trash_folders(std::nullopt, base_ / "app" / "trash"); }

  fs::path home_trash() const { return base_ / "data" / "Trash"; }

  // A second filesystem for cross-filesystem moves; its top-level Trash is never used here.
  std::optional<platform::TempDir> memory_folder() {
    if (!fs::is_directory("/dev/shm")) return std::nullopt;
    auto dir = platform::TempDir::create("trash-shm-", "/dev/shm");
    if (!dir) return std::nullopt;
    return std::move(*dir);
  }

  std::optional<platform::TempDir> dir_;
  fs::path base_;
  AuthorizedFolder root_;
  std::optional<std::string> old_data_home_;
};

TEST_F(TrashTest, DiskTrashTakesTheFileWithARecordAFileManagerCanRead) {
  const auto before = reviewed("2024/IMG_0001.JPG");
  auto receipt = move_to_trash(staged_only(), root_, before);
  ASSERT_TRUE(receipt.has_value()) << display_trash_error(receipt.error());

  EXPECT_EQ(receipt->provider, "volume_trash");
  EXPECT_TRUE(receipt->token.size() == 12 && receipt->token.starts_with("$R") &&
              is_lower_hex(receipt->token.substr(2, 6)) && receipt->token.ends_with(".JPG"))
      << receipt->token;
  const fs::path trashed = home_trash() / "files" / receipt->token;
  EXPECT_EQ(receipt->location, trashed.native());
  EXPECT_TRUE(receipt->restorable);
  EXPECT_EQ(read_all(trashed), "another photo");
  EXPECT_FALSE(fs::exists(base_ / "Pictures" / "2024" / "IMG_0001.JPG"));
  EXPECT_EQ(receipt->snapshot.substr(receipt->snapshot.rfind(';') + 1), fingerprint_hash_hex(before));
  EXPECT_EQ(entries_in(base_ / "app" / "trash"), 0u);

  const std::string info = read_all(home_trash() / "info" / (receipt->token + ".trashinfo"));
  const std::string head = "[Trash Info]\nPath=" + (base_ / "Pictures" / "2024" / "IMG_0001.JPG").native() +
                           "\nDeletionDate=";
  ASSERT_TRUE(info.starts_with(head) && info.ends_with("\n")) << info;
  EXPECT_TRUE(is_local_date_time(std::string_view(info).substr(head.size(), info.size() - head.size() - 1))) << info;

  // Restoring puts it back under its old name and drops the record.
  ASSERT_TRUE(restore_from_trash(staged_only(), root_, *receipt, "2024/IMG_0001.JPG").has_value());
  EXPECT_EQ(read_all(base_ / "Pictures" / "2024" / "IMG_0001.JPG"), "another photo");
  EXPECT_FALSE(fs::exists(trashed));
  EXPECT_EQ(entries_in(home_trash() / "info"), 0u);
}

TEST_F(TrashTest, TrashInfoPathIsPercentEncoded) {
  auto receipt = move_to_trash(staged_only(), root_, reviewed("a b.jpg"));
  ASSERT_TRUE(receipt.has_value());
  const std::string info = read_all(home_trash() / "info" / (receipt->token + ".trashinfo"));
  EXPECT_NE(info.find("\nPath=" + (base_ / "Pictures").native() + "/a%20b.jpg\n"), std::string::npos) << info;
}

TEST_F(TrashTest, UserTrashComesFirstWithAUniqueName) {
  fs::create_directories(base_ / "user-trash");
  const auto folders = open_trash_folders(base_ / "user-trash", base_ / "app" / "trash");
  auto receipt = move_to_trash(folders, root_, reviewed("a b.jpg"));
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->provider, "user_trash");
  EXPECT_TRUE(receipt->token.size() == 40 && is_lower_hex(receipt->token.substr(0, 32)) &&
              receipt->token.substr(32) == "-a b.jpg")
      << receipt->token;
  EXPECT_EQ(read_all(base_ / "user-trash" / receipt->token), "photo bytes");
  EXPECT_FALSE(fs::exists(home_trash() / "files"));

  ASSERT_TRUE(restore_from_trash(folders, root_, *receipt, "a b.jpg").has_value());
  EXPECT_EQ(read_all(base_ / "Pictures" / "a b.jpg"), "photo bytes");
}

// Only the names this program gives a file in the user and staged Trash are taken for the photo's:
// 32 lower-case hexadecimal digits, "-", its name. A file the person keeps there under a name that
// merely ends in "-" and the photo's name is theirs, as a second hard link of the photo or as a copy.
TEST_F(TrashTest, OnlyTheProgramsOwnTrashNamesAreTakenForThePhotos) {
  const std::string own = "0123456789abcdef0123456789abcdef-a b.jpg";
  const std::vector<std::string> theirs = {
      "backup-a b.jpg",
      "0123456789abcdef0123456789abcde-a b.jpg",    // 31 digits
      "00123456789abcdef0123456789abcdef-a b.jpg",  // 33 digits
      "0123456789ABCDEF0123456789ABCDEF-a b.jpg",   // upper case
      "0123456789abcdef0123456789abcdeg-a b.jpg",   // not a digit
      "0123456789abcdef0123456789abcdef_a b.jpg",   // no "-"
      "0123456789abcdef0123456789abcdef-xa b.jpg",  // another name
  };
  for (const char* folder : {"user-trash", "app/trash"}) {
    SCOPED_TRACE(folder);
    fs::remove_all(base_ / "user-trash");
    fs::remove_all(base_ / "app" / "trash");
    fs::create_directories(base_ / "user-trash");
    fs::create_directories(base_ / "app" / "trash");
    const fs::path photo = base_ / "Pictures" / "a b.jpg";
    write_all(photo, "photo bytes");
    const auto before = reviewed("a b.jpg");
    const fs::path trash = base_ / folder;
    fs::create_hard_link(photo, trash / own);
    for (const std::string& name : theirs) fs::create_hard_link(photo, trash / name);
    const auto folders = open_trash_folders(base_ / "user-trash", base_ / "app" / "trash");

    const TrashSecondNames second = trash_second_names(folders, root_, "a b.jpg");
    ASSERT_EQ(second.found.size(), 1u);
    EXPECT_EQ(second.found[0].token, own);

    // Gone from its place, the photo is found again only under the program's own name.
    fs::remove(photo);
    const TrashSearch search = search_trash_for(folders, root_, before);
    ASSERT_EQ(search.matches.size(), 1u);
    EXPECT_EQ(search.matches[0].token, own);
  }
}

TEST_F(TrashTest, FileOnAnotherFilesystemIsNeverCopied) {
  auto shm = memory_folder();
  BRISVALE_NEED_SECOND_FILESYSTEM(shm.has_value());
  fs::create_directories(shm->path() / "Photos");
  write_all(shm->path() / "Photos" / "c.jpg", "far photo");
  const auto far_root = open_authorized_folder(shm->path() / "Photos").value();
  const auto far_file = hash_file_stable(far_root, "c.jpg").value();

  // Only the staged folder: it lies on the other filesystem, so the move fails and the file
  // stays where it was, uncopied.
  auto failed = trash_move_verified(*staged_only().staged, far_root, far_file, TrashProvider::Staged);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, TrashErrorKind::MoveFailed);
  EXPECT_NE(failed.error().text.find("(os error 18)"), std::string::npos) << failed.error().text;
  EXPECT_EQ(read_all(shm->path() / "Photos" / "c.jpg"), "far photo");
  EXPECT_EQ(entries_in(base_ / "app" / "trash"), 0u);
}

TEST_F(TrashTest, UserTrashOnAnotherFilesystemGivesWayToTheFilesystemsOwnTrash) {
  auto shm = memory_folder();
  BRISVALE_NEED_SECOND_FILESYSTEM(shm.has_value());
  fs::create_directories(shm->path() / "Photos");
  write_all(shm->path() / "Photos" / "d.jpg", "far photo");
  const auto far_root = open_authorized_folder(shm->path() / "Photos").value();
  fs::create_directories(base_ / "user-trash");
  const auto folders = open_trash_folders(base_ / "user-trash", base_ / "app" / "trash");

  // The user Trash lies on the working disk: that move fails, the file is untouched, and the Trash
  // at the top of the memory filesystem takes it.
  auto receipt = move_to_trash(folders, far_root, hash_file_stable(far_root, "d.jpg").value());
  ASSERT_TRUE(receipt.has_value()) << display_trash_error(receipt.error());
  EXPECT_EQ(receipt->provider, "volume_trash");
  const fs::path trashed = receipt->location;
  EXPECT_TRUE(trashed.native().starts_with("/dev/shm/.Trash")) << trashed;
  EXPECT_EQ(read_all(trashed), "far photo");
  EXPECT_EQ(entries_in(base_ / "user-trash"), 0u);
  const fs::path record = trashed.parent_path().parent_path() / "info" / (receipt->token + ".trashinfo");
  EXPECT_NE(read_all(record).find("\nPath=" + (shm->path() / "Photos" / "d.jpg").native() + "\n"), std::string::npos);

  ASSERT_TRUE(restore_from_trash(folders, far_root, *receipt, "d.jpg").has_value());
  EXPECT_EQ(read_all(shm->path() / "Photos" / "d.jpg"), "far photo");
  EXPECT_FALSE(fs::exists(trashed));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(TrashTest, StagedFailureCarriesTheDiskTrashMessage) {
  auto shm = memory_folder();
  BRISVALE_NEED_SECOND_FILESYSTEM(shm.has_value());
  // The disk Trash cannot be prepared (its folder is taken by a file), and the staged folder lies
  // on another filesystem.
  fs::create_directories(base_ / "data");
  write_all(home_trash(), "not a folder");
  fs::create_directories(shm->path() / "trash");
  const auto folders = open_trash_folders(std::nullopt, shm->path() / "trash");

  auto failed = move_to_trash(folders, root_, reviewed("a b.jpg"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, TrashErrorKind::MoveFailed);
  const std::string& text = failed.error().text;
  EXPECT_TRUE(text.starts_with("filesystem check failed: Invalid cross-device link (os error 18); disk Trash: " +
                               home_trash().native() + ": filesystem check failed: "))
      << text;
  EXPECT_EQ(read_all(base_ / "Pictures" / "a b.jpg"), "photo bytes");

  // Without a staged folder there is nothing left to try.
  auto unavailable = move_to_trash(TrashFolders{}, root_, reviewed("a b.jpg"));
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(display_trash_error(unavailable.error()), "Trash unavailable: no verified Trash folder is configured");
}

// A disk Trash the system refuses as "not permitted" is named as such, with no advice about
// settings this desktop does not have.
TEST_F(TrashTest, NotPermittedDiskTrashGivesNoAdviceOfAnotherSystem) {
  auto shm = memory_folder();
  BRISVALE_NEED_SECOND_FILESYSTEM(shm.has_value());
  fs::create_directories(shm->path() / "trash");
  const auto folders = open_trash_folders(std::nullopt, shm->path() / "trash");
  struct Disarmed {
    ~Disarmed() { platform::disarm_write_faults(); }
  } disarmed;
  platform::arm_write_faults(1, EPERM);  // the disk Trash's record

  auto failed = move_to_trash(folders, root_, reviewed("a b.jpg"));
  ASSERT_FALSE(failed.has_value());
  const std::string& text = failed.error().text;
  EXPECT_TRUE(text.ends_with(".jpg.trashinfo: filesystem check failed: Operation not permitted (os error 1)")) << text;
  EXPECT_EQ(text.find("Settings"), std::string::npos) << text;
  EXPECT_EQ(read_all(base_ / "Pictures" / "a b.jpg"), "photo bytes");
}

TEST_F(TrashTest, DiskTrashFailureFallsBackToTheStagedFolder) {
  fs::create_directories(base_ / "data");
  write_all(home_trash(), "not a folder");
  auto receipt = move_to_trash(staged_only(), root_, reviewed("a b.jpg"));
  ASSERT_TRUE(receipt.has_value()) << display_trash_error(receipt.error());
  EXPECT_EQ(receipt->provider, "staged");
  EXPECT_EQ(read_all(base_ / "app" / "trash" / receipt->token), "photo bytes");
}

TEST_F(TrashTest, FileChangedAfterReviewIsNotMovedAnywhere) {
  const auto before = reviewed("a b.jpg");
  write_all(base_ / "Pictures" / "a b.jpg", "edited since the review");
  auto failed = move_to_trash(staged_only(), root_, before);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display_trash_error(failed.error()), "move to Trash failed: filesystem safety check failed: ChangedSinceReview");
  EXPECT_EQ(entries_in(base_ / "app" / "trash"), 0u);
  EXPECT_EQ(entries_in(home_trash() / "files"), 0u);
}

// A caller that has just checked the file itself skips the check before the move; a change made
// after its check is still caught by the verification after the move, and the file stays in the
// Trash with its record, where the error says: never lost, never counted as trashed.
TEST_F(TrashTest, ChangeAfterTheCallersCheckIsCaughtAfterTheMove) {
  const auto before = reviewed("a b.jpg");
  write_all(base_ / "Pictures" / "a b.jpg", "edited after the caller's check");
  auto failed = move_to_trash(staged_only(), root_, before, ReviewCheck::CheckedByCaller);
  ASSERT_FALSE(failed.has_value());
  ASSERT_EQ(entries_in(home_trash() / "files"), 1u);
  const fs::path kept = fs::directory_iterator(home_trash() / "files")->path();
  EXPECT_EQ(failed.error().text,
            "the file in Trash does not match the reviewed file; the file is kept in Trash at " + kept.native());
  EXPECT_EQ(read_all(kept), "edited after the caller's check");
  EXPECT_TRUE(fs::exists(home_trash() / "info" / (kept.filename().native() + ".trashinfo")));
  EXPECT_FALSE(fs::exists(base_ / "Pictures" / "a b.jpg"));
  EXPECT_EQ(entries_in(base_ / "app" / "trash"), 0u);

  // Unchanged, the move succeeds as with the check.
  auto receipt = move_to_trash(staged_only(), root_, reviewed("2024/IMG_0001.JPG"), ReviewCheck::CheckedByCaller);
  ASSERT_TRUE(receipt.has_value()) << display_trash_error(receipt.error());
  EXPECT_EQ(receipt->provider, "volume_trash");
  EXPECT_EQ(read_all(home_trash() / "files" / receipt->token), "another photo");
}

TEST_F(TrashTest, FailedVerificationKeepsTheFileAndSaysWhere) {
  const auto staged = *staged_only().staged;
  fs::path moved;
  auto failed = trash_move_verified(staged, root_, reviewed("a b.jpg"), TrashProvider::Staged, [&](std::string_view token) {
    moved = base_ / "app" / "trash" / std::string(token);
    write_all(moved, "damaged on the way");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text,
            "the file in Trash does not match the reviewed file; the file is kept in Trash at " + moved.native());
  EXPECT_EQ(read_all(moved), "damaged on the way");
  EXPECT_FALSE(fs::exists(base_ / "Pictures" / "a b.jpg"));
}

// The record exists by the time the file lands in the disk Trash, and stays with a file whose
// verification then fails.
TEST_F(TrashTest, DiskTrashRecordIsWrittenBeforeTheMoveAndKeptWithTheFile) {
  auto volume = volume_trash_folder(root_);
  ASSERT_TRUE(volume.has_value() && volume->has_value());
  const VolumeTrashFolder& disk = **volume;
  fs::path record;
  bool record_before_file = false;
  auto failed = trash_move_verified(
      disk.files, root_, reviewed("a b.jpg"), TrashProvider::VolumeTrash,
      [&](std::string_view token) {
        record = home_trash() / "info" / (std::string(token) + ".trashinfo");
        record_before_file = fs::exists(record);
        write_all(home_trash() / "files" / std::string(token), "damaged on the way");
      },
      disk.info);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(record_before_file);
  EXPECT_NE(read_all(record).find("\nPath=" + (base_ / "Pictures").native() + "/a%20b.jpg\n"), std::string::npos);
  EXPECT_EQ(entries_in(home_trash() / "files"), 1u);
}

TEST_F(TrashTest, DiskTrashRecordGoesWhenNothingMoved) {
  auto shm = memory_folder();
  BRISVALE_NEED_SECOND_FILESYSTEM(shm.has_value());
  fs::create_directories(shm->path() / "Photos");
  write_all(shm->path() / "Photos" / "c.jpg", "far photo");
  const auto far_root = open_authorized_folder(shm->path() / "Photos").value();
  auto volume = volume_trash_folder(root_);
  ASSERT_TRUE(volume.has_value() && volume->has_value());

  // The home Trash lies on the working disk: the move fails and leaves no record behind.
  auto failed = trash_move_verified((*volume)->files, far_root, hash_file_stable(far_root, "c.jpg").value(),
                                    TrashProvider::VolumeTrash, {}, (*volume)->info);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text.find("(os error 18)"), std::string::npos) << failed.error().text;
  EXPECT_EQ(entries_in(home_trash() / "info"), 0u);
  EXPECT_EQ(entries_in(home_trash() / "files"), 0u);
  EXPECT_EQ(read_all(shm->path() / "Photos" / "c.jpg"), "far photo");
}

// Disarms the write-fault seam however the test ends.
struct WriteFaultsArmed {
  explicit WriteFaultsArmed(int error) { platform::arm_write_faults(1, error); }
  WriteFaultsArmed(const WriteFaultsArmed&) = delete;
  WriteFaultsArmed& operator=(const WriteFaultsArmed&) = delete;
  ~WriteFaultsArmed() { platform::disarm_write_faults(); }
};

// A file in the disk Trash without its record is listed by no file manager and has lost its
// name, so a record that cannot be written stops that move before it starts: the file stays
// untouched and the next Trash is tried.
TEST_F(TrashTest, DiskTrashRecordThatCannotBeWrittenLeavesTheFileForTheNextTrash) {
  auto volume = volume_trash_folder(root_);
  ASSERT_TRUE(volume.has_value() && volume->has_value());
  const auto before = reviewed("a b.jpg");
  {
    WriteFaultsArmed full(ENOSPC);
    auto refused = trash_move_verified((*volume)->files, root_, before, TrashProvider::VolumeTrash, {},
                                       (*volume)->info);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, TrashErrorKind::MoveFailed);
    EXPECT_TRUE(refused.error().text.starts_with(home_trash().native() + "/info/$R")) << refused.error().text;
    EXPECT_TRUE(refused.error().text.ends_with(".jpg.trashinfo: filesystem check failed: No space left on device "
                                               "(os error 28)"))
        << refused.error().text;
    EXPECT_EQ(read_all(base_ / "Pictures" / "a b.jpg"), "photo bytes");
    EXPECT_EQ(entries_in(home_trash() / "files"), 0u);
    EXPECT_EQ(entries_in(home_trash() / "info"), 0u);

    // The chain goes on to the staged Trash, which writes no record.
    auto receipt = move_to_trash(staged_only(), root_, before);
    ASSERT_TRUE(receipt.has_value()) << display_trash_error(receipt.error());
    EXPECT_EQ(receipt->provider, "staged");
    EXPECT_EQ(read_all(base_ / "app" / "trash" / receipt->token), "photo bytes");
    EXPECT_EQ(entries_in(home_trash() / "files"), 0u);
    EXPECT_EQ(entries_in(home_trash() / "info"), 0u);

    // With no staged Trash either, the file stays where it was.
    auto nowhere = move_to_trash(TrashFolders{}, root_, reviewed("2024/IMG_0001.JPG"));
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(read_all(base_ / "Pictures" / "2024" / "IMG_0001.JPG"), "another photo");
    EXPECT_EQ(entries_in(home_trash() / "files"), 0u);
  }
  // Every disk Trash move above asked for its record first.
  EXPECT_EQ(platform::counted_writes(), 3u);
}

// A tmpfs of its own, mounted for the test and detached when it ends; none where mounting is
// not allowed.
class TinyFilesystem {
 public:
  static std::optional<TinyFilesystem> mount(const fs::path& at, const char* options) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
      std::cerr << "mount: " << std::strerror(errno) << "\n";
      return std::nullopt;
    }
    return TinyFilesystem(at);
  }
  TinyFilesystem(TinyFilesystem&& other) noexcept : at_(std::exchange(other.at_, fs::path())) {}
  TinyFilesystem& operator=(TinyFilesystem&&) = delete;
  TinyFilesystem(const TinyFilesystem&) = delete;
  ~TinyFilesystem() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  explicit TinyFilesystem(fs::path at) : at_(std::move(at)) {}
  fs::path at_;
};

// Writes into `path` until the filesystem refuses, and says whether it did.
bool fill_up(const fs::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) return false;
  const std::string block(4096, 'x');
  for (;;) {
    const ssize_t written = ::write(file.get(), block.data(), block.size());
    if (written < 0) return errno == ENOSPC;
    if (written == 0) return false;
  }
}

// The same on a real filesystem that is full: the record cannot be written, and the staged Trash
// on that filesystem takes the file by a rename, which needs no space.
TEST_F(TrashTest, FullFilesystemSendsTheFileToTheStagedTrashWithoutARecordlessCopy) {
  fs::create_directories(base_ / "tiny");
  auto tiny = TinyFilesystem::mount(base_ / "tiny", "size=128k,mode=0700");
  if (!tiny) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  const fs::path top = base_ / "tiny";
  fs::create_directories(top / "Photos");
  fs::create_directories(top / "app" / "trash");
  write_all(top / "Photos" / "p.jpg", "full disk photo");
  const auto tiny_root = open_authorized_folder(top / "Photos").value();
  const auto before = hash_file_stable(tiny_root, "p.jpg").value();
  auto volume = volume_trash_folder(tiny_root);
  ASSERT_TRUE(volume.has_value() && volume->has_value());
  const fs::path disk_trash = top / (".Trash-" + std::to_string(::getuid()));
  ASSERT_EQ((*volume)->files.path, disk_trash / "files");
  ASSERT_TRUE(fill_up(top / "filler"));

  auto receipt = move_to_trash(open_trash_folders(std::nullopt, top / "app" / "trash"), tiny_root, before);
  ASSERT_TRUE(receipt.has_value()) << display_trash_error(receipt.error());
  EXPECT_EQ(receipt->provider, "staged");
  EXPECT_EQ(read_all(top / "app" / "trash" / receipt->token), "full disk photo");
  EXPECT_FALSE(fs::exists(top / "Photos" / "p.jpg"));
  EXPECT_EQ(entries_in(disk_trash / "files"), 0u);
  EXPECT_EQ(entries_in(disk_trash / "info"), 0u);
}

// Where the filesystem lacks RENAME_NOREPLACE the move links and unlinks. When that unlink fails
// and the photo's old name holds another file by then, both names are left: the photo under its
// Trash name keeps its record, so no file manager loses it.
TEST_F(TrashTest, PhotoLeftUnderItsTrashNameByAFailedMoveKeepsItsRecord) {
  auto volume = volume_trash_folder(root_);
  ASSERT_TRUE(volume.has_value() && volume->has_value());
  struct Cleared {
    ~Cleared() { platform::clear_move_faults(); }
  } cleared;
  platform::set_move_faults(platform::MoveFaults{
      .refuse_no_replace = true,
      .unlink_old_name = [](int dir, const char* name) {
        if (::unlinkat(dir, name, 0) != 0) return errno;
        platform::UniqueFd other(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        return other ? EIO : errno;
      }});
  auto failed = trash_move_verified((*volume)->files, root_, reviewed("a b.jpg"), TrashProvider::VolumeTrash, {},
                                    (*volume)->info);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text.find("(os error 5)"), std::string::npos) << failed.error().text;
  ASSERT_EQ(entries_in(home_trash() / "files"), 1u);
  const fs::path kept = fs::directory_iterator(home_trash() / "files")->path();
  EXPECT_EQ(read_all(kept), "photo bytes");
  EXPECT_TRUE(fs::exists(home_trash() / "info" / (kept.filename().native() + ".trashinfo")));
  EXPECT_EQ(read_all(base_ / "Pictures" / "a b.jpg"), "");
}

// A drive without hard links (exFAT, FAT): with its kernel driver the no-replace rename works but
// every link is refused; through FUSE the no-replace rename is refused as well. Either way a delete
// goes into the drive's own Trash with a complete record, and comes back from there; no other file
// is left in the Trash's folders. Run on the home Trash and on the Trash of a second filesystem.
TEST_F(TrashTest, DriveWithoutHardLinksTakesTheDeleteIntoItsTrashWithItsRecord) {
  auto shm = memory_folder();
  BRISVALE_NEED_SECOND_FILESYSTEM(shm.has_value());
  fs::create_directories(shm->path() / "Photos");
  const auto far_root = open_authorized_folder(shm->path() / "Photos").value();
  const fs::path far_trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
  struct Cleared {
    ~Cleared() { platform::clear_move_faults(); }
  } cleared;
  for (const bool no_replace_refused : {false, true}) {
    for (const bool far : {false, true}) {
      SCOPED_TRACE(std::string(no_replace_refused ? "FUSE" : "kernel driver") + (far ? ", /dev/shm" : ", home"));
      const AuthorizedFolder& root = far ? far_root : root_;
      const fs::path trash = far ? far_trash : home_trash();
      write_all(root.path / "é.jpg", "camera card photo");
      const size_t records_before = entries_in(trash / "info");
      const auto before = hash_file_stable(root, "é.jpg").value();
      platform::set_move_faults(platform::MoveFaults{.refuse_no_replace = no_replace_refused, .refuse_link = EPERM});

      auto receipt = move_to_trash(TrashFolders{}, root, before);
      ASSERT_TRUE(receipt.has_value()) << display_trash_error(receipt.error());
      EXPECT_EQ(receipt->provider, "volume_trash");
      EXPECT_EQ(receipt->location, (trash / "files" / receipt->token).native());
      EXPECT_EQ(read_all(trash / "files" / receipt->token), "camera card photo");
      EXPECT_FALSE(fs::exists(root.path / "é.jpg"));
      const std::string info = read_all(trash / "info" / (receipt->token + ".trashinfo"));
      const std::string head = "[Trash Info]\nPath=" + (root.path / "%C3%A9.jpg").native() + "\nDeletionDate=";
      ASSERT_TRUE(info.starts_with(head) && info.ends_with("\n")) << info;
      EXPECT_TRUE(is_local_date_time(std::string_view(info).substr(head.size(), info.size() - head.size() - 1)));
      EXPECT_EQ(entries_in(trash / "info"), records_before + 1);

      ASSERT_TRUE(restore_from_trash(TrashFolders{}, root, *receipt, "é.jpg").has_value());
      EXPECT_EQ(read_all(root.path / "é.jpg"), "camera card photo");
      EXPECT_FALSE(fs::exists(trash / "files" / receipt->token));
      EXPECT_EQ(entries_in(trash / "info"), records_before);
      platform::clear_move_faults();
      fs::remove(root.path / "é.jpg");
    }
  }
}

TEST_F(TrashTest, RestoreRefusals) {
  const auto folders = staged_only();
  auto receipt = move_to_trash(folders, root_, reviewed("a b.jpg"));
  ASSERT_TRUE(receipt.has_value());
  const fs::path trashed = home_trash() / "files" / receipt->token;

  // The old name is taken again: nothing moves.
  write_all(base_ / "Pictures" / "a b.jpg", "a new photo");
  auto taken = restore_from_trash(folders, root_, *receipt, "a b.jpg");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(display_trash_error(taken.error()), "move to Trash failed: filesystem safety check failed: DestinationExists");
  EXPECT_EQ(read_all(base_ / "Pictures" / "a b.jpg"), "a new photo");
  EXPECT_EQ(read_all(trashed), "photo bytes");
  fs::remove(base_ / "Pictures" / "a b.jpg");

  struct Case {
    const char* name;
    TrashReceipt receipt;
    std::string expected;
  } cases[] = {
      {"absent user Trash", TrashReceipt{"user_trash", "/x/y", receipt->token, receipt->snapshot, true},
       "Trash unavailable: restore is not offered; recover it manually from /x/y"},
      {"unknown provider", TrashReceipt{"recycler", "/x/y", receipt->token, receipt->snapshot, true},
       "Trash unavailable: restore is not offered; recover it manually from /x/y"},
      {"not restorable", TrashReceipt{"volume_trash", "/x/y", receipt->token, receipt->snapshot, false},
       "Trash unavailable: restore is not offered; recover it manually from /x/y"},
      {"unreadable snapshot", TrashReceipt{"volume_trash", "/x/y", receipt->token, "1;2;3", true},
       "move to Trash failed: filesystem safety check failed: ChangedSinceReview"},
      {"token outside the Trash", TrashReceipt{"volume_trash", "/x/y", "../x", receipt->snapshot, true},
       "move to Trash failed: filesystem safety check failed: InvalidRelativePath"},
  };
  for (const auto& c : cases) {
    auto refused = restore_from_trash(folders, root_, c.receipt, "a b.jpg");
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(display_trash_error(refused.error()), c.expected) << c.name;
  }

  // Changed inside the Trash: refused, nothing moves.
  write_all(trashed, "changed in the Trash");
  auto changed = restore_from_trash(folders, root_, *receipt, "a b.jpg");
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(display_trash_error(changed.error()), "move to Trash failed: filesystem safety check failed: ChangedSinceReview");
  EXPECT_FALSE(fs::exists(base_ / "Pictures" / "a b.jpg"));
  EXPECT_TRUE(fs::exists(trashed));
}

TEST_F(TrashTest, ParentFolderOfARelativePath) {
  auto nested = open_parent_folder(root_, "2024/IMG_0001.JPG");
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->folder.path, base_ / "Pictures" / "2024");
  EXPECT_EQ(nested->name, "IMG_0001.JPG");
  auto top = open_parent_folder(root_, "a b.jpg");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->folder.path, root_.path);
  for (const char* relative : {"", "2024/..", "."}) {
    auto none = open_parent_folder(root_, relative);
    ASSERT_FALSE(none.has_value()) << relative;
    EXPECT_EQ(display_trash_error(none.error()), "move to Trash failed: path has no file name");
  }
}

TEST_F(TrashTest, NetworkOrMissingFoldersAndOpening) {
  const auto folders = open_trash_folders(base_ / "missing", base_ / "also-missing");
  EXPECT_FALSE(folders.user_trash.has_value());
  EXPECT_FALSE(folders.staged.has_value());
  auto missing = volume_trash_at_path(base_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, TrashErrorKind::TrashUnavailable);
  EXPECT_TRUE(missing.error().text.starts_with((base_ / "missing").native() + ": filesystem check failed: "))
      << missing.error().text;
}

}  // namespace
}  // namespace brisvale::desktop
