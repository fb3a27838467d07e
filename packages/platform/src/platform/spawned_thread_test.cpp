#include "platform/spawned_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace brisvale::platform {
namespace {

TEST(SpawnedThread, RunsWithTheAskedStackAndSurvivesAnEscapingException) {
  // Larger than the usual default of 8 MiB, so that a thread made without the asked size fails.
  constexpr size_t kStack = 12 * 1024 * 1024;
  size_t stack = 0;
  auto thread = spawn_thread(kStack, [&] {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      ::pthread_attr_getstacksize(&attr, &stack);
      ::pthread_attr_destroy(&attr);
    }
    throw std::runtime_error("escapes the body");
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_FALSE(thread->joinable());
  // The C library may hand the thread a cached stack of an earlier, larger thread, which is then
  // the size it reports; the thread gets at least what it asked for.
  EXPECT_GE(stack, kStack);
}

TEST(SpawnedThread, ADroppedHandleDetaches) {
  // Shared, because the detached thread may still touch it after the wait returns.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    auto thread = spawn_thread(256 * 1024, [ran] {
      *ran = true;
      ran->notify_all();
    });
    ASSERT_TRUE(thread.has_value());
  }
  ran->wait(false);
  EXPECT_TRUE(ran->load());
}

}  // namespace
}  // namespace brisvale::platform
