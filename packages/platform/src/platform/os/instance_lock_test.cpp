#include "platform/os/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/temp_dir.h"

namespace brisvale::platform {
namespace {

// flock locks belong to the open file description, so a second open in this process contends
// just as another process would.
TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstCloses) {
  auto dir = TempDir::create("instance-lock-");
  ASSERT_TRUE(dir);
  auto path = dir->path() / "brisvale.lock";

  auto first = acquire_instance_lock(path);
  ASSERT_TRUE(first) << display_instance_lock_error(first.error());
  auto second = acquire_instance_lock(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, InstanceLockErrorKind::HeldElsewhere);

  // Another process is refused too.
  pid_t child = ::fork();
  if (child == 0) _exit(acquire_instance_lock(path) ? 0 : 3);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);

  first->reset();
  EXPECT_TRUE(acquire_instance_lock(path));
}

TEST(InstanceLockTest, UnopenableLockFileIsAnOsError) {
  auto result = acquire_instance_lock("/nonexistent-folder-for-brisvale/brisvale.lock");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, InstanceLockErrorKind::Os);
  EXPECT_EQ(result.error().os.kind(), OsErrorKind::NotFound);
}

}  // namespace
}  // namespace brisvale::platform
