/*
 * Computes the certificate fingerprint and the stored secret hashes through one shared SHA-256
 * helper. The helper takes its input in parts, so a secret is hashed behind its prefix and label
 * without being copied into a joined string.
 */
#include "pairing/protocol/secret_hash.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

#include "platform/bytes.h"
#include "platform/utf8.h"

namespace brisvale::pairing {

namespace {

// Guards only the length; a changed prefix of equal length is caught by the fixed digests in the
// tests.
static_assert(kPairingSecretPrefix.size() == 26);

// Lets the unique_ptr release the context on each of the throwing paths too.
struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// SHA-256 over the concatenation of the parts. OpenSSL fails here only when it cannot allocate,
// which is reported like any other allocation failure.
Sha256Digest sha256(std::initializer_list<std::string_view> parts) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  for (std::string_view part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) throw std::bad_alloc();
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) throw std::bad_alloc();
  return digest;
}

}  // namespace

std::string_view pairing_secret_label(PairingSecretPurpose purpose) {
  switch (purpose) {
    case PairingSecretPurpose::InvitationToken: return "invitation";
    case PairingSecretPurpose::DeviceCredential: return "credential";
  }
  return "invitation";
}

std::string fingerprint_certificate(std::span<const uint8_t> der) {
  const Sha256Digest digest = sha256({std::string_view(reinterpret_cast<const char*>(der.data()), der.size())});
  return platform::hex_lower(digest);
}

Sha256Digest hash_pairing_secret(PairingSecretPurpose purpose, std::string_view secret) {
  // The explicit length keeps the zero byte, since a view made from the bare literal would be
  // empty. For "tok-123" the input is 26 + 10 + 1 + 7 = 44 bytes.
  return sha256({kPairingSecretPrefix, pairing_secret_label(purpose), std::string_view("\0", 1), secret});
}

}  // namespace brisvale::pairing
