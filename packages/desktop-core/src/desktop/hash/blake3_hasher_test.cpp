/*
 * Compares the hasher with fixed reference hashes, compares its parallel update with the serial
 * one, and checks that the worker pool runs each index exactly once per call. Inputs come from one
 * deterministic byte pattern, so a mismatch can be reproduced. The reference cases are too small
 * to be split among threads; the test with inputs of several MiB covers the split path.
 */
#include "desktop/hash/blake3_hasher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "desktop/hash/hash_pool.h"
#include "platform/bytes.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

std::string hex(const Blake3Hash& hash) {
  return platform::hex_lower(hash);
}

// The period of 251 does not divide the 1024-byte chunk: chunk 0 starts with byte 0 and chunk 1
// with byte 20. Neighbouring chunks therefore differ, and swapping them would change the hash.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Expected values computed once with `b3sum` and `b3sum --keyed` over the byte pattern i mod 251.
TEST(Blake3, MatchesReferenceValuesUnkeyedAndKeyed) {
  // The text is exactly 32 characters and so fills the whole key; a shorter one would leave the
  // rest of the array uninitialized.
  const std::string key_text = "whats the Elvish word for friend";
  Blake3Key key;
  std::copy(key_text.begin(), key_text.end(), key.begin());
  // Many sizes sit on or just beside a chunk or power-of-two boundary. 1024 bytes are a single
  // chunk, while 1025 need a second chunk and a parent node.
  struct Case {
    size_t size;
    const char* hash;
    const char* keyed;
  } cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
       "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213",
       "6d7878dfff2f485635d39013278ae14f1454b8c0a3a2d34bc1ab38228a80c95b"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11",
       "c951ecdf03288d0fcc96ee3413563d8a6d3589547f2c2fb36d9786470f1b9d6e"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7",
       "75c46f6f3d9eb4f55ecaaee480db732e6c2105546f1e675003687c31719c7ba4"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444",
       "357dc55de0c7e382c900fd6e320acc04146be01db6a8ce7210b7189bd664ea69"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a",
       "879cf1fa2ea0e79126cb1063617a05b6ad9d0b696d0d757cf053439f60a99dd1"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030",
       "9f29700902f7c86e514ddc4df1e3049f258b2472b6dd5267f61bf13983b78dd5"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2",
       "044a0e7b172a312dc02a4c9a818c036ffa2776368d7f528268d2e6b5df191770"},
      {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3",
       "68dede9bef00ba89e43f31a6825f4cf433389fedae75c04ee9f0cf16a427c95a"},
      {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969",
       "befc660aea2f1718884cd8deb9902811d332f4fc4a38cf7c7300d597a081bfc0"},
      {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995",
       "00df940cd36bb9fa7cbbc3556744e0dbc8191401afe70520ba292ee3ca80abbc"},
      {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63",
       "dc9637c8845a770b4cbf76b8daec0eebf7dc2eac11498517f08d44c8fc00d58a"},
      {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b",
       "954a2a75420c8d6547e3ba5b98d963e6fa6491addc8c023189cc519821b4a1f5"},
      {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4",
       "9e9fc4eb7cf081ea7c47d1807790ed211bfec56aa25bb7037784c13c4b707b0d"},
      {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47",
       "efa53b389ab67c593dba624d898d0f7353ab99e4ac9d42302ee64cbf9939a419"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085",
       "1c35d1a5811083fd7119f5d5d1ba027b4d01c0c6c49fb6ff2cf75393ea5db4a7"},
  };
  for (const auto& c : cases) {
    const std::string input = pattern(c.size);
    EXPECT_EQ(hex(blake3_hash(input)), c.hash) << c.size;
    EXPECT_EQ(hex(blake3_keyed_hash(key, input)), c.keyed) << c.size;
    Blake3Hasher parallel;
    // Even 102400 bytes stay on this thread: the largest subtree is 65536 bytes, below the 128 KiB
    // needed for two pieces. This checks the rewritten update loop itself.
    parallel.update_parallel(input.data(), input.size());
    EXPECT_EQ(hex(parallel.finalize()), c.hash) << c.size;
  }
}

// The pool hashes aligned pieces of large updates; whatever the sizes and the split into
// updates, the result must be the one-threaded hash of the same bytes.
TEST(Blake3, ParallelUpdateGivesTheStandardHash) {
  const std::string input = pattern(20 * 1024 * 1024 + 3073);
  constexpr size_t kMiB = 1024 * 1024;
  // Each row adds up to 20 MiB + 3073 bytes. The first starts its big parts aligned; the others
  // begin with odd sizes, which leave a partial chunk to fill and force small subtrees until the
  // position is aligned again.
  const std::vector<std::vector<size_t>> splits = {
      {8 * kMiB, 8 * kMiB, 4 * kMiB + 3073},
      {1, 8 * kMiB, 12 * kMiB + 3072},
      {1023, 2 * kMiB + 5, 3 * kMiB, 15 * kMiB + 3073 - 1023 - 5},
      {64 * 1024 + 1, 20 * kMiB + 3072 - 64 * 1024},
  };
  for (const auto& split : splits) {
    // Both hashers get the same parts in the same order, so the way of updating is the only
    // difference between them.
    Blake3Hasher serial, parallel;
    size_t offset = 0;
    for (size_t part : split) {
      serial.update(input.data() + offset, part);
      parallel.update_parallel(input.data() + offset, part);
      offset += part;
    }
    // Guards the table itself: a row with a wrong sum would compare hashes of some other length of
    // input.
    ASSERT_EQ(offset, input.size());
    EXPECT_EQ(hex(parallel.finalize()), hex(serial.finalize())) << split.size() << " parts";
  }
  // 9 MiB + 17 bytes break into subtrees of 8 MiB and 1 MiB, both large enough to split, and a
  // 17-byte tail. This shows that the key reaches the pieces hashed by the pool.
  const std::string_view keyed_input(input.data(), 9 * kMiB + 17);
  Blake3Key key{};
  key[0] = 7;
  Blake3Hasher keyed(key);
  keyed.update_parallel(keyed_input.data(), keyed_input.size());
  EXPECT_EQ(keyed.finalize(), blake3_keyed_hash(key, keyed_input));
}

TEST(HashWorkerPool, RunsEveryIndexOnceForConcurrentCallers) {
  HashWorkerPool pool(3);
  struct Counts {
    // Atomics can be neither copied nor moved, so the vector is built at its full size and never
    // grows.
    std::vector<std::atomic<int>> seen = std::vector<std::atomic<int>>(1000);
  };
  std::vector<Counts> counts(4);
  std::vector<std::thread> callers;
  for (auto& c : counts) {
    callers.emplace_back([&pool, &c] {
      for (int round = 0; round < 20; ++round) {
        // A lambda without captures converts to the plain function pointer that run takes, so the
        // counters have to travel through the context pointer.
        pool.run(c.seen.size(), [](void* context, size_t i) {
          static_cast<Counts*>(context)->seen[i].fetch_add(1);
        }, &c);
      }
    });
  }
  for (auto& t : callers) t.join();
  for (auto& c : counts) {
    // Each caller has its own counters and makes 20 calls. A value below 20 means a lost index,
    // and one above 20 an index run twice or for the wrong caller.
    for (auto& n : c.seen) EXPECT_EQ(n.load(), 20);
  }
}

}  // namespace
}  // namespace brisvale::desktop
