/*
 * Compares identifiers with hashes computed directly over messages put together by hand, so a
 * change to the hashed layout shows up as a failure. Other tests check that differing keys,
 * domains, part boundaries and names give differing ids, that equal input repeats its id, and
 * which texts count as ids. Changing the layout would change every id made with an existing key.
 */
#include "desktop/browser/media_id.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/bytes.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

// Consecutive bytes starting at `fill`: key_of(1) holds 1 to 32, so different fills give different
// keys.
IdKey key_of(uint8_t fill) {
  IdKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(fill + i);
  return key;
}

TEST(MediaId, MatchesKeyedHashOverDomainAndLengthPrefixedParts) {
  const IdKey key = key_of(1);
  // The hashed message written out by hand: domain, then u64 LE length and bytes of each part.
  std::string message = "photo";
  // The explicit size of 8 keeps the zero bytes; built from the pointer alone, the string would
  // end at the first of them.
  message += std::string("\x03\0\0\0\0\0\0\0", 8) + "abc";
  message += std::string("\x01\0\0\0\0\0\0\0", 8) + "d";
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  blake3_hasher_update(&hasher, message.data(), message.size());
  uint8_t out[32];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  // All 32 bytes give 64 digits, and the first 32 of those stand for the first 16 bytes.
  const std::string expected = platform::hex_lower({out, 32}).substr(0, 32);
  EXPECT_EQ(media_id(key, "photo", {"abc", "d"}), expected);
}

// Long parts (a deep folder path) are fed to the hasher in more than one piece; the id must not
// depend on where the pieces end.
TEST(MediaId, LongPartsHashAsTheWholeMessage) {
  const IdKey key = key_of(3);
  // The domain, the first prefix and this part come to 5 + 8 + 300 = 313 bytes, which fit the
  // 512-byte buffer. The 700-byte part is larger than the buffer and takes the direct path, and
  // the short last part is buffered again after it.
  const std::string long_a(300, 'a');
  const std::string long_b(700, 'b');
  const auto length = [](size_t n) {
    std::string prefix(8, '\0');
    for (int i = 0; i < 8; ++i) prefix[i] = static_cast<char>(n >> (8 * i));
    return prefix;
  };
  const std::string message = "photo" + length(300) + long_a + length(700) + long_b + length(1) + "c";
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  blake3_hasher_update(&hasher, message.data(), message.size());
  uint8_t out[32];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  EXPECT_EQ(media_id(key, "photo", {long_a, long_b, "c"}), platform::hex_lower({out, 16}));
}

TEST(MediaId, DistinguishesKeysDomainsAndPartSplits) {
  const IdKey a = key_of(1);
  const IdKey b = key_of(2);
  // A set drops equal ids, so a size of 8 proves that all differ. "ab" + "c" and "a" + "bc" join
  // to the same bytes and are told apart by their length prefixes alone.
  std::set<std::string> ids = {
      media_id(a, "photo", {"ab", "c"}),  media_id(a, "photo", {"a", "bc"}),
      media_id(b, "photo", {"ab", "c"}),  media_id(a, "folder", {"ab", "c"}),
      item_media_id(a, "f1", "IMG.jpg"), item_media_id(a, "f2", "IMG.jpg"),
      item_media_id(a, "f1", "img.jpg"), item_media_id(a, "f1", "IMG2.jpg"),
  };
  EXPECT_EQ(ids.size(), 8u);
  for (const std::string& id : ids) EXPECT_TRUE(is_media_id(id)) << id;
}

TEST(MediaId, IsStableForTheSameFolderAndKey) {
  const IdKey key = key_of(7);
  const std::string folder = folder_media_id(key, "/home/u/Pictures");
  EXPECT_EQ(folder, folder_media_id(key, "/home/u/Pictures"));
  EXPECT_EQ(folder, media_id(key, "folder", {"/home/u/Pictures"}));
  // Item ids use the domain word "photo" whatever the kind of file, since item_media_id is not
  // told the kind.
  EXPECT_EQ(item_media_id(key, folder, "a.jpg"), media_id(key, "photo", {folder, "a.jpg"}));
  // Names that are not UTF-8 hash as their exact bytes.
  EXPECT_NE(item_media_id(key, folder, "a\xFF.jpg"), item_media_id(key, folder, "a\xEF\xBF\xBD.jpg"));
}

TEST(MediaId, RecognisesIdText) {
  EXPECT_TRUE(is_media_id("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_media_id("0123456789ABCDEF0123456789abcdef"));
  // One digit short, at 31.
  EXPECT_FALSE(is_media_id("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(is_media_id(""));
}

}  // namespace
}  // namespace brisvale::desktop
