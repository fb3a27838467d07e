/*
 * Implements the filling, moving and wiping of the two secret holders. In a move assignment the
 * target first wipes its own content, then takes the source's, and finally wipes the source.
 */
#include "platform/secret_buffer.h"

#include <openssl/crypto.h>

#include <utility>

namespace brisvale::platform {

void wipe_bytes(void* data, size_t size) {
  // An empty vector may report a null pointer, which is passed over here.
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

SecretText SecretText::copy_of(std::string_view text) {
  SecretText secret(text.size());
  secret.append(text);
  return secret;
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  // A short string is copied rather than handed over; clear what the source still holds.
  other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

bool SecretText::append(std::string_view text) {
  // Comparing with the remaining room avoids an overflowing sum. Refusing keeps the string from
  // reallocating, which would release the old allocation unwiped.
  if (text.size() > text_.capacity() - text_.size()) return false;
  text_.append(text);
  return true;
}

void SecretText::wipe() {
  // The whole allocation, including the terminating zero and any slack beyond the text.
  wipe_bytes(text_.data(), text_.capacity() + 1);
  text_.clear();
}

SecretBytes SecretBytes::copy_of(std::span<const uint8_t> bytes) {
  SecretBytes secret;
  secret.bytes_.reserve(bytes.size());
  secret.bytes_.assign(bytes.begin(), bytes.end());
  return secret;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

void SecretBytes::truncate(size_t size) {
  if (size >= bytes_.size()) return;
  // The tail must be wiped before the resize, since shrinking a vector only lowers its size and
  // leaves the old bytes in the allocation.
  wipe_bytes(bytes_.data() + size, bytes_.size() - size);
  bytes_.resize(size);
}

void SecretBytes::wipe() {
  wipe_bytes(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

}  // namespace brisvale::platform
