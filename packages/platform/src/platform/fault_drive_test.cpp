// The no-replace move on a real mount that lacks RENAME_NOREPLACE and refuses chosen calls (the
// fault_fs passthrough), and the passthrough's own answers.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "platform/dir_fs.h"
#include "platform/test_support/fault_drive.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

class FaultDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brisvale-faultdrive-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work_ = fs::canonical(pattern);
    drive_.emplace(work_);
    BRISVALE_NEED_FAULT_DRIVE(*drive_);
    fs::create_directories(drive_->mount_point() / "sub");
    std::ofstream(drive_->mount_point() / "old.jpg") << "photo";
    auto dir = open_path(drive_->mount_point(), O_RDONLY | O_DIRECTORY);
    auto sub = open_path(drive_->mount_point() / "sub", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(dir && sub);
    dir_ = std::move(*dir);
    sub_ = std::move(*sub);
  }
  void TearDown() override {
    dir_.reset();
    sub_.reset();
    drive_.reset();
    fs::remove_all(work_);
  }

  std::optional<std::string> held_at(const fs::path& relative) const {
    const fs::path path = drive_->mount_point() / relative;
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path work_;
  std::optional<test_support::FaultDrive> drive_;
  UniqueFd dir_;
  UniqueFd sub_;
};

// Each call named is refused with the errno named, and answered again once the fault is cleared.
TEST_F(FaultDriveTest, RefusesTheChosenCallsWithTheChosenErrno) {
  const fs::path root = drive_->mount_point();
  const auto last_errno = [](bool ok) { return ok ? 0 : errno; };
  struct Case {
    const char* faults;
    std::function<int()> call;
    int refused_with;
  } cases[] = {
      {"link EPERM", [&] { return last_errno(::link((root / "old.jpg").c_str(), (root / "l.jpg").c_str()) == 0); },
       EPERM},
      {"unlink EIO .tmp",
       [&] {
         std::ofstream(root / "u.tmp") << "x";
         return last_errno(::unlink((root / "u.tmp").c_str()) == 0);
       },
       EIO},
      {"rename EACCES",
       [&] { return last_errno(::rename((root / "old.jpg").c_str(), (root / "r.jpg").c_str()) == 0 &&
                               ::rename((root / "r.jpg").c_str(), (root / "old.jpg").c_str()) == 0); },
       EACCES},
      {"noreplace EINVAL",
       [&] {
         const bool ok = ::renameat2(AT_FDCWD, (root / "old.jpg").c_str(), AT_FDCWD, (root / "n.jpg").c_str(),
                                     RENAME_NOREPLACE) == 0 &&
                         ::rename((root / "n.jpg").c_str(), (root / "old.jpg").c_str()) == 0;
         return last_errno(ok);
       },
       EINVAL},
      {"create EOPNOTSUPP",
       [&] {
         UniqueFd file(::open((root / "c.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
         const int code = last_errno(bool(file));
         (void)::unlink((root / "c.bin").c_str());
         return code;
       },
       EOPNOTSUPP},
      {"write ENOSPC",
       [&] {
         UniqueFd file(::open((root / "w.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
         return last_errno(file && ::write(file.get(), "x", 1) == 1);
       },
       ENOSPC},
      {"flush EIO",
       [&] {
         const int fd = ::open((root / "old.jpg").c_str(), O_RDONLY | O_CLOEXEC);
         return last_errno(fd >= 0 && ::close(fd) == 0);
       },
       EIO},
      {"fsync EIO",
       [&] {
         UniqueFd file(::open((root / "old.jpg").c_str(), O_RDONLY | O_CLOEXEC));
         return last_errno(file && ::fsync(file.get()) == 0);
       },
       EIO},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.faults);
    drive_->refuse(c.faults);
    EXPECT_EQ(c.call(), c.refused_with);
    drive_->refuse("");
    EXPECT_EQ(c.call(), 0);
    (void)::unlink((root / "l.jpg").c_str());
  }
}

// Without RENAME_NOREPLACE the move links the new name and unlinks the old one. A drive that
// refuses every unlink keeps both names (the take-back of the new name is an unlink too); the
// move says so, and once the drive answers again the second name can be removed while both
// names hold the one file.
TEST_F(FaultDriveTest, LinkFormSaysWhenTheFileKeepsBothNames) {
  drive_->refuse("noreplace EINVAL\nunlink EIO\n");
  auto moved = rename_no_replace(dir_.get(), "old.jpg", sub_.get(), "new.jpg");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, EIO);
  EXPECT_EQ(moved.error().left, MoveLeft::BothNames);
  EXPECT_EQ(held_at("old.jpg"), "photo");
  EXPECT_EQ(held_at("sub/new.jpg"), "photo");

  // A refused unlink is refused again: the names stay.
  EXPECT_FALSE(remove_second_name(sub_.get(), "new.jpg", dir_.get(), "old.jpg"));
  drive_->refuse("noreplace EINVAL\n");
  // Names of two different files are left alone.
  std::ofstream(drive_->mount_point() / "other.jpg") << "photo";
  EXPECT_EQ(remove_second_name(sub_.get(), "new.jpg", dir_.get(), "other.jpg"), false);
  EXPECT_EQ(remove_second_name(sub_.get(), "new.jpg", dir_.get(), "old.jpg"), true);
  EXPECT_EQ(held_at("old.jpg"), std::nullopt);
  EXPECT_EQ(held_at("sub/new.jpg"), "photo");
  EXPECT_EQ(held_at("other.jpg"), "photo");

  // With the unlinks answered the same move form completes.
  ASSERT_TRUE(rename_no_replace(sub_.get(), "new.jpg", dir_.get(), "back.jpg"));
  EXPECT_EQ(held_at("sub/new.jpg"), std::nullopt);
  EXPECT_EQ(held_at("back.jpg"), "photo");
}

// A drive whose daemon can no longer be asked about the old name after the link (it died between
// two calls): the new name stands and the old one may too, so the move says the file may have two
// names. It is never "nothing moved", which would leave the extra name unreconciled.
TEST_F(FaultDriveTest, LinkFormWhoseLookFailsAfterTheUnlinkSaysBothNames) {
  drive_->refuse("noreplace EINVAL\nunlink EIO /old.jpg\nlost EIO /old.jpg\n");
  auto moved = rename_no_replace(dir_.get(), "old.jpg", sub_.get(), "new.jpg");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, EIO);
  EXPECT_EQ(moved.error().left, MoveLeft::BothNames);
  drive_->refuse("");
  EXPECT_EQ(held_at("old.jpg"), "photo");
  EXPECT_EQ(held_at("sub/new.jpg"), "photo");
}

// Without hard links the move renames over an empty placeholder. When the rename fails and the
// drive refuses the placeholder's removal too, the move says the placeholder stays; once the drive
// answers, the empty file can be removed while it is still empty, and a photo never is.
TEST_F(FaultDriveTest, PlaceholderThatCannotBeRemovedIsReported) {
  struct Case {
    const char* name;
    const char* faults;
    MoveLeft left;
  } cases[] = {
      {"placeholder removed", "noreplace EINVAL\nlink EPERM\nrename EIO new.jpg\n", MoveLeft::NothingMoved},
      {"placeholder stays", "noreplace EINVAL\nlink EPERM\nrename EIO new.jpg\nunlink EIO new.jpg\n",
       MoveLeft::Placeholder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->refuse(c.faults);
    auto moved = rename_no_replace(dir_.get(), "old.jpg", sub_.get(), "new.jpg");
    drive_->refuse("");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, EIO);
    EXPECT_EQ(moved.error().left, c.left);
    EXPECT_EQ(held_at("old.jpg"), "photo");
    EXPECT_EQ(held_at("sub/new.jpg"), c.left == MoveLeft::Placeholder ? std::optional<std::string>("") : std::nullopt);
    EXPECT_EQ(remove_if_empty(dir_.get(), "old.jpg"), false);
    EXPECT_EQ(remove_if_empty(sub_.get(), "new.jpg"), c.left == MoveLeft::Placeholder);
    EXPECT_EQ(held_at("sub/new.jpg"), std::nullopt);
  }
}

}  // namespace
}  // namespace brisvale::platform
