/*
 * Derives identifiers by hashing a domain word and a list of byte strings under a key, and tests
 * whether a text has the form of one. Folder and item ids both go through media_id, each with its
 * own domain word. An item id takes in its folder's id, so one file name in two folders gives two
 * ids.
 */
#include "desktop/browser/media_id.h"

#include <blake3.h>

#include <cassert>
#include <cstring>

#include "platform/bytes.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

namespace {

// Gathers the hashed bytes and hands them to the hasher in large pieces: an item id hashes about
// 70 bytes, and one update instead of five halves the work around the compression.
class HashFeed {
 public:
  explicit HashFeed(blake3_hasher& hasher) : hasher_(hasher) {}
  HashFeed(const HashFeed&) = delete;
  HashFeed& operator=(const HashFeed&) = delete;

  // Pending bytes are flushed before a piece that does not fit, so the hasher sees everything in
  // the order added. With 321 bytes pending, a 700-byte piece flushes those 321 and then goes
  // straight to the hasher, being larger than the buffer.
  void add(const void* data, size_t size) {
    if (used_ + size > sizeof buffer_) {
      flush();
      if (size > sizeof buffer_) {
        blake3_hasher_update(&hasher_, data, size);
        return;
      }
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
  }

  void flush() {
    if (used_ > 0) blake3_hasher_update(&hasher_, buffer_, used_);
    used_ = 0;
  }

 private:
  // Held by reference, so the hasher must outlive the feed.
  blake3_hasher& hasher_;
  uint8_t buffer_[512];
  size_t used_ = 0;
};

}  // namespace

std::string media_id(const IdKey& key, std::string_view domain, std::span<const std::string_view> parts) {
  assert(!parts.empty());
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  HashFeed feed(hasher);
  feed.add(domain.data(), domain.size());
  for (std::string_view part : parts) {
    uint64_t length = part.size();
    uint8_t prefix[8];
    // Shifting writes the lowest byte first on any machine: 300 becomes 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) prefix[i] = static_cast<uint8_t>(length >> (8 * i));
    feed.add(prefix, sizeof prefix);
    feed.add(part.data(), part.size());
  }
  // No destructor flushes, so without this the bytes still in the buffer would be missing from the
  // hash.
  feed.flush();
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  // Each byte gives two hex digits, so 16 bytes fill the 32 characters.
  return platform::hex_lower({out, kMediaIdLength / 2});
}

std::string folder_media_id(const IdKey& key, std::string_view canonical_path) {
  return media_id(key, "folder", {canonical_path});
}

std::string item_media_id(const IdKey& key, std::string_view folder_id, std::string_view file_name) {
  return media_id(key, "photo", {folder_id, file_name});
}

bool is_media_id(std::string_view text) {
  if (text.size() != kMediaIdLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace brisvale::desktop
