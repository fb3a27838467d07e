#include "platform/reusable_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace brisvale::platform {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(ReusableBufferTest, AGivenBackBufferIsTakenAgainAndAThreadKeepsNoMoreThanItsBound) {
  release_kept_buffers();
  const uint8_t* first = nullptr;
  {
    ReusableBuffer photo(3 * kMiB);
    first = photo.data();
  }
  EXPECT_EQ(kept_buffers().buffers, 1u);
  {
    // A smaller take reuses the storage, and nothing stays kept while it is taken.
    ReusableBuffer next(2 * kMiB);
    EXPECT_EQ(next.data(), first);
    EXPECT_EQ(next.size(), 2 * kMiB);
    EXPECT_EQ(kept_buffers().buffers, 0u);
    // One larger than any kept buffer gets new storage.
    ReusableBuffer larger(9 * kMiB);
    EXPECT_NE(larger.data(), first);
  }
  EXPECT_EQ(kept_buffers().buffers, 2u);

  // Three given back at once: the one kept longest makes room.
  {
    std::vector<ReusableBuffer> held;
    for (size_t mib : {5, 6, 7}) held.emplace_back(mib * kMiB);
  }
  EXPECT_EQ(kept_buffers().buffers, kMaxKeptBuffers);
  EXPECT_LE(kept_buffers().bytes, kMaxKeptBytes);

  // A buffer near the byte bound pushes the others out; one past it is never kept, nor is a
  // small one, which the heap serves.
  { ReusableBuffer whole_input(33 * kMiB); }
  EXPECT_EQ(kept_buffers().buffers, 1u);
  EXPECT_GE(kept_buffers().bytes, 33 * kMiB);
  EXPECT_LE(kept_buffers().bytes, kMaxKeptBytes);
  const KeptBuffers before = kept_buffers();
  { ReusableBuffer past_the_bound(kMaxKeptBytes + 1); }
  { ReusableBuffer small(64 << 10); }
  EXPECT_EQ(kept_buffers().buffers, before.buffers);
  EXPECT_EQ(kept_buffers().bytes, before.bytes);

  release_kept_buffers();
  EXPECT_EQ(kept_buffers().buffers, 0u);
  EXPECT_EQ(kept_buffers().bytes, 0u);
}

TEST(ReusableBufferTest, GrowingPastTheCapacityKeepsTheBytes) {
  ReusableBuffer buffer(kMiB);
  std::memset(buffer.data(), 7, buffer.size());
  buffer.resize(buffer.capacity() + 1);
  EXPECT_EQ(buffer.size(), buffer.bytes().size());
  EXPECT_EQ(buffer.data()[0], 7);
  EXPECT_EQ(buffer.data()[kMiB - 1], 7);
}

TEST(ReusableBufferTest, WhatAThreadKeptIsFreedWhenItEnds) {
  release_kept_buffers();
  const size_t before = bytes_kept_by_all_threads();
  size_t kept_while_alive = 0;
  std::thread([&] {
    { ReusableBuffer photo(8 * kMiB); }
    kept_while_alive = bytes_kept_by_all_threads();
  }).join();
  EXPECT_GE(kept_while_alive, before + 8 * kMiB);
  EXPECT_EQ(bytes_kept_by_all_threads(), before);
}

}  // namespace
}  // namespace brisvale::platform
