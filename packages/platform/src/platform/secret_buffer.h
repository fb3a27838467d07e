// Buffers for secrets (invitation tokens, device credentials, private keys) that overwrite their
// whole allocation with zeros when they are dropped or moved from.
//
// A buffer never reallocates behind the caller's back: callers reserve what the secret needs
// before filling it, and a fill that would grow past the reservation is refused, so no copy of
// the secret is left in released memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisvale::platform {

// Overwrites the bytes with zeros in a way the compiler does not remove.
void wipe_bytes(void* data, size_t size);

// Secret text (ASCII tokens and credentials).
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(size_t capacity) { text_.reserve(capacity); }
  // Copies the text into a buffer of exactly its size.
  static SecretText copy_of(std::string_view text);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  // Appends within the reserved capacity; false (and nothing appended) when it would not fit.
  bool append(std::string_view text);

  std::string_view view() const { return text_; }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  bool operator==(const SecretText& other) const { return text_ == other.text_; }

 private:
  void wipe();
  std::string text_;
};

// Secret bytes (a private key's DER, a symmetric key, decrypted plain text).
class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes, to be filled in place.
  explicit SecretBytes(size_t size) : bytes_(size) {}
  static SecretBytes copy_of(std::span<const uint8_t> bytes);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  // A copy in a new buffer (an identity handed to a second owner).
  SecretBytes clone() const { return copy_of(bytes_); }
  // Shortens the content, wiping the bytes cut off.
  void truncate(size_t size);

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> span() const { return bytes_; }
  std::string_view as_text() const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }
  bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }

 private:
  void wipe();
  std::vector<uint8_t> bytes_;
};

}  // namespace brisvale::platform
