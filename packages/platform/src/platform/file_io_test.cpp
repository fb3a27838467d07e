/*
 * Checks the capped read and the positional reads against in-memory files of known content,
 * including short reads at the end and the EBADF that a descriptor of -1 gives.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/bytes.h"
#include "platform/durable_file.h"
#include "platform/unique_fd.h"
#include "platform/dir_fs.h"

namespace brisvale::platform {
namespace {

// An anonymous file holding `text`, positioned at its start.
UniqueFd file_holding(std::string_view text) {
  UniqueFd fd(::memfd_create("file-io-test", MFD_CLOEXEC));
  EXPECT_TRUE(fd);
  EXPECT_TRUE(write_all(fd.get(), text).has_value());
  // Writing left the position at the end, where read_up_to would find nothing.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  return fd;
}

TEST(FileIo, ReadUpToStopsAtTheLimitOrTheEnd) {
  // Longer than the 64 KiB first chunk, so the larger limits without a hint also exercise buffer
  // growth.
  const std::string text(100'000, 'x');
  struct Case {
    size_t limit, hint, expected;
  } cases[] = {
      {0, 0, 0},
      {1, 0, 1},
      {99'999, 0, 99'999},
      {100'000, 0, 100'000},
      {100'001, 0, 100'000},  // one more than the size tells the end
      {1'000'000, 10, 100'000},
      {1'000'000, 100'001, 100'000},
  };
  for (const auto& c : cases) {
    UniqueFd fd = file_holding(text);
    auto bytes = read_up_to(fd.get(), c.limit, c.hint);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), c.expected) << c.limit << " " << c.hint;
    EXPECT_EQ(char_view(*bytes), std::string_view(text).substr(0, c.expected));
  }
  EXPECT_EQ(read_up_to(-1, 10).error(), OsError{EBADF});
}

TEST(FileIo, PositionalReadsLeaveThePositionAlone) {
  UniqueFd fd = file_holding("0123456789");
  ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);
  char buffer[16] = {};
  EXPECT_EQ(read_at(fd.get(), buffer, 4, 3), 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "3456");
  // Offset 7 of 10 bytes leaves three, so the loop stops on the empty read that follows.
  EXPECT_EQ(read_at(fd.get(), buffer, 16, 7), 3u);  // short at the end
  EXPECT_EQ(read_at(fd.get(), buffer, 4, 10), 0u);
  EXPECT_EQ(read_once_at(fd.get(), buffer, 2, 0), 2u);
  // Still where the lseek above put it, after four positional reads at other offsets.
  EXPECT_EQ(file_position(fd.get()), 2u);
  EXPECT_EQ(read_at(-1, buffer, 1, 0).error(), OsError{EBADF});
}

}  // namespace
}  // namespace brisvale::platform
