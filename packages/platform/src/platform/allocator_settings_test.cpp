#include "platform/allocator_settings.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_support/scoped_env.h"

namespace brisvale::platform {
namespace {

// The settings are the process's own: each case runs in a process of its own (the threadsafe
// death-test style starts the test binary anew), and says how it went by its exit code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocator = false;  // a sanitizer brings its own allocator
#else
constexpr bool kGlibcAllocator = true;
#endif

void* volatile kept;  // keeps the compiler from leaving out an allocation nothing reads

void* touched(size_t size) {
  void* p = std::malloc(size);
  if (p != nullptr) std::memset(p, 1, size);
  kept = p;
  return p;
}

// The free space left at the top of the heap after `chunks` buffers of 256 KiB, each below the
// mmap threshold, were taken and given back.
size_t top_after_freeing(int chunks) {
  std::vector<void*> held;
  held.reserve(static_cast<size_t>(chunks));
  for (int i = 0; i < chunks; ++i) held.push_back(touched(256 << 10));
  for (auto it = held.rbegin(); it != held.rend(); ++it) std::free(*it);
  return mallinfo2().keepcost;
}

// True when a buffer of 16 MiB is mapped on its own rather than taken from the heap.
bool large_buffer_mapped() {
  const size_t mapped = mallinfo2().hblkhd;
  void* window = touched(16 << 20);
  const bool window_mapped = mallinfo2().hblkhd >= mapped + (16 << 20);
  std::free(window);
  return window_mapped;
}

class AllocatorSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kGlibcAllocator) GTEST_SKIP() << "a sanitizer's allocator takes no settings";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(AllocatorSettingsTest, ABufferOverTheThresholdIsMappedAndUnmappedEvenAfterALargerFree) {
  EXPECT_EXIT(
      {
        if (!apply_allocator_settings()) std::_Exit(2);
        // Left to itself, the allocator raises its threshold to the size of a mapped chunk freed,
        // and a later buffer of 16 MiB would come from the heap and stay there.
        std::free(touched(24 << 20));
        const size_t mapped = mallinfo2().hblkhd;
        void* window = touched(16 << 20);
        const bool window_mapped = mallinfo2().hblkhd >= mapped + (16 << 20);
        std::free(window);
        const bool window_unmapped = mallinfo2().hblkhd == mapped;
        std::_Exit(window_mapped && window_unmapped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AllocatorSettingsTest, AStreamsWorthOfFreedBuffersStaysAtTheTopOfTheHeapAndATrimKeepsItsPad) {
  EXPECT_EXIT(
      {
        if (!apply_allocator_settings()) std::_Exit(2);
        // Freed chunks join the top of the heap.
        const size_t kept = top_after_freeing(6);    // 1.5 MiB: stays for the next buffers
        // 6 MiB: trimmed, but the top keeps its pad of 2 MiB (and less than 4 MiB).
        const size_t left = top_after_freeing(24);
        std::_Exit(kept >= (6u << 18) && left >= (2u << 20) && left < (4u << 20) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AllocatorSettingsTest, ManyThreadsShareTheBoundedArenas) {
  EXPECT_EXIT(
      {
        if (!apply_allocator_settings()) std::_Exit(2);
        // Every thread allocates while all are alive; left to itself, the allocator gives each an
        // arena of its own.
        constexpr int kThreads = 8;
        std::atomic<int> allocated{0};
        std::atomic<bool> counted{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&] {
            void* p = touched(4096);
            allocated.fetch_add(1);
            while (!counted.load()) std::this_thread::yield();
            std::free(p);
          });
        }
        while (allocated.load() < kThreads) std::this_thread::yield();
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        const bool listed = out != nullptr && malloc_info(0, out) == 0;
        if (out != nullptr) std::fclose(out);
        int arenas = 0;
        for (const char* at = text; listed && (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++arenas;
        std::free(text);
        counted.store(true);
        for (std::thread& t : threads) t.join();
        std::_Exit(listed && arenas >= 1 && static_cast<size_t>(arenas) <= program_allocator_settings().arena_max ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AllocatorSettingsTest, ASettingGivenThroughTheCLibrarysEnvironmentStands) {
  enum class Probe { MmapThreshold, TrimThreshold };
  struct Case {
    const char* variable;
    const char* value;
    Probe probe;
    bool stands;  // false: the program's own setting is applied
  };
  // A threshold of 32 MiB leaves a 16 MiB buffer in the heap; one of 64 MiB leaves 6 MiB freed
  // at its top untrimmed.
  const Case cases[] = {
      {"MALLOC_MMAP_THRESHOLD_", "33554432", Probe::MmapThreshold, true},
      {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=33554432", Probe::MmapThreshold, true},
      {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=33554432", Probe::MmapThreshold,
       true},
      {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", Probe::MmapThreshold, false},
      {"MALLOC_TRIM_THRESHOLD_", "67108864", Probe::TrimThreshold, true},
      {"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=67108864", Probe::TrimThreshold, true},
      {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=33554432", Probe::TrimThreshold, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // The C library reads its environment when the process starts: the child inherits this one.
    const test_support::ScopedEnv set(c.variable, c.value);
    EXPECT_EXIT(
        {
          if (!apply_allocator_settings()) std::_Exit(2);
          const bool stood = c.probe == Probe::MmapThreshold ? !large_buffer_mapped()
                                                             : top_after_freeing(24) >= (6u << 20);
          std::_Exit(stood == c.stands ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace brisvale::platform
