/*
 * Seals secrets into one block of header, nonce, ciphertext and tag, and opens such blocks again.
 * Both directions check the folder first and load the key second, so a folder open to others is
 * refused before a key is read or made. Sealing makes a missing key, while opening reports it,
 * since a fresh key could not open anything sealed earlier.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/random.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace brisvale::platform {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// "BVDP" and format version 1; also the authenticated data of the seal.
constexpr std::array<uint8_t, 5> kHeader = {'B', 'V', 'D', 'P', 1};
// 5 + 12 + 16 = 33 bytes, so a 10-byte secret seals to 43 bytes and an empty one to 33, the
// shortest block that can be opened.
constexpr size_t kOverhead = kHeader.size() + kNonceBytes + kTagBytes;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// A single permission bit for group or others is enough to refuse: 0600 and 0700 pass, while 0640
// leaves 040 under the mask.
bool is_private_to_user(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

// Looks at the open descriptor, not a path, so the folder checked is the one the key is then
// opened in.
std::expected<void, DataProtectionError> check_folder(int folder_fd) {
  struct stat st {};
  if (::fstat(folder_fd, &st) != 0 || !S_ISDIR(st.st_mode) || !is_private_to_user(st))
    return std::unexpected(DataProtectionError::FolderRefused);
  return {};
}

// The key when the file exists; KeyMissing when it does not.
std::expected<SecretBytes, DataProtectionError> read_key(int folder_fd) {
  const std::string name(kDataProtectionKeyName);
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, reported as KeyRefused. O_NONBLOCK keeps the
  // open from hanging on a FIFO, which the regular-file check below then refuses.
  UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    if (errno == ENOENT) return std::unexpected(DataProtectionError::KeyMissing);
    if (errno == ELOOP) return std::unexpected(DataProtectionError::KeyRefused);
    return std::unexpected(DataProtectionError::KeyIo);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(DataProtectionError::KeyIo);
  if (!S_ISREG(st.st_mode) || !is_private_to_user(st) || st.st_size != static_cast<off_t>(kKeyBytes))
    return std::unexpected(DataProtectionError::KeyRefused);
  SecretBytes key(kKeyBytes);
  auto filled = read_at(file.get(), key.data(), kKeyBytes, 0);
  // The size was right a moment ago, so a short read means the file changed meanwhile; a partial
  // key is never returned.
  if (!filled || *filled != kKeyBytes) return std::unexpected(DataProtectionError::KeyIo);
  return key;
}

// Reads the key, making it first when there is none. Of two processes making it at once, the one
// whose link lost reads the winner's key.
std::expected<SecretBytes, DataProtectionError> read_or_create_key(int folder_fd) {
  auto key = read_key(folder_fd);
  // Only a missing key leads on to making one. A refused or unreadable key is returned as an
  // error, because replacing it would leave earlier seals impossible to open.
  if (key || key.error() != DataProtectionError::KeyMissing) return key;
  SecretBytes fresh(kKeyBytes);
  fill_random(std::span<uint8_t>(fresh.data(), fresh.size()));
  // The process id keeps two processes that make the key at once from sharing a temporary file.
  const std::string temp = std::string(kDataProtectionKeyName) + ".tmp-" + std::to_string(::getpid());
  auto written = write_file_durably(folder_fd, kDataProtectionKeyName, temp, fresh.as_text(), ReplaceExisting::No, 0600);
  if (!written && written.error().kind() != OsErrorKind::AlreadyExists) return std::unexpected(DataProtectionError::KeyIo);
  // Read back instead of returning the fresh bytes, so winner and loser both use the key on disk,
  // and only after it passed the checks in read_key.
  return read_key(folder_fd);
}

CipherPtr new_cipher() { return CipherPtr(EVP_CIPHER_CTX_new()); }

}  // namespace

std::string display_data_protection_error(DataProtectionError error) {
  switch (error) {
    case DataProtectionError::FolderRefused: return "the protected folder is not private to the user";
    case DataProtectionError::KeyRefused: return "the data protection key file is not private to the user";
    case DataProtectionError::KeyMissing: return "the data protection key file is missing";
    case DataProtectionError::KeyIo: return "the data protection key file could not be read or written";
    case DataProtectionError::Sealed: return "the protected data is damaged or was sealed with another key";
    case DataProtectionError::Cipher: return "the cipher failed";
  }
  // Reached only by a value outside the enumeration.
  return "the cipher failed";
}

std::expected<std::vector<uint8_t>, DataProtectionError> protect_data(int folder_fd, std::span<const uint8_t> plain) {
  BRISVALE_TRY(check_folder(folder_fd));
  const SecretBytes key = BRISVALE_TRY(read_or_create_key(folder_fd));
  // The cipher calls take int lengths. Leaving room for the overhead also keeps the whole block
  // within the size unprotect_data accepts.
  if (plain.size() > static_cast<size_t>(INT32_MAX) - kOverhead) return std::unexpected(DataProtectionError::Cipher);

  std::vector<uint8_t> sealed(kOverhead + plain.size());
  std::copy(kHeader.begin(), kHeader.end(), sealed.begin());
  uint8_t* nonce = sealed.data() + kHeader.size();
  uint8_t* body = nonce + kNonceBytes;
  uint8_t* tag = body + plain.size();
  // Each seal needs a new nonce: GCM loses both secrecy and tamper detection when one repeats
  // under the same key. It is stored in clear because opening needs it.
  fill_random(std::span<uint8_t>(nonce, kNonceBytes));

  CipherPtr ctx = new_cipher();
  int length = 0;
  // The order is fixed: the header goes in first, with a null output, so it is authenticated but
  // not encrypted; then the body; and the tag can be fetched only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, kHeader.data(), static_cast<int>(kHeader.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &length, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) != 1) {
    return std::unexpected(DataProtectionError::Cipher);
  }
  return sealed;
}

std::expected<SecretBytes, DataProtectionError> unprotect_data(int folder_fd, std::span<const uint8_t> sealed) {
  BRISVALE_TRY(check_folder(folder_fd));
  const SecretBytes key = BRISVALE_TRY(read_key(folder_fd));
  // The length is tested first, so the header comparison cannot read past a short input and the
  // subtraction below cannot wrap.
  if (sealed.size() < kOverhead || sealed.size() > static_cast<size_t>(INT32_MAX) ||
      !std::equal(kHeader.begin(), kHeader.end(), sealed.begin()))
    return std::unexpected(DataProtectionError::Sealed);

  const uint8_t* nonce = sealed.data() + kHeader.size();
  const uint8_t* body = nonce + kNonceBytes;
  const size_t body_size = sealed.size() - kOverhead;
  const uint8_t* tag = body + body_size;
  SecretBytes plain(body_size);
  CipherPtr ctx = new_cipher();
  int length = 0;
  // Mirrors the sealing order, except that the expected tag is handed over before the final step.
  // The bytes already written to plain are unverified until that step succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, kHeader.data(), static_cast<int>(kHeader.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &length, body, static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), const_cast<uint8_t*>(tag)) != 1) {
    return std::unexpected(DataProtectionError::Cipher);
  }
  // The tag is checked here: a changed, cut or foreign seal fails and its output is dropped.
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &tail) != 1) return std::unexpected(DataProtectionError::Sealed);
  return plain;
}

}  // namespace brisvale::platform
