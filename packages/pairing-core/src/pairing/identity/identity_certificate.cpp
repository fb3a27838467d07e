/*
 * Creates a key pair and a self-signed certificate with OpenSSL and hands both on as DER bytes.
 * generate fills in the certificate step by step, signs it once every field is set, then encodes
 * certificate and key for assemble_identity. OpenSSL objects are held by owning pointers, so an
 * early return frees them; where OpenSSL takes an object over, the pointer is released. The public
 * function checks the number of names first and clears OpenSSL's error queue at the end.
 */
#include "pairing/identity/identity_certificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/random.h"

namespace brisvale::pairing {

namespace {

constexpr std::string_view kGenerationFailed = "generation failed";
constexpr size_t kMaxSubjectNames = 16;
constexpr long kOneDaySecs = 86400;
constexpr const char* kNotAfter = "99991231235959Z";
constexpr const char* kCommonName = "Brisvale pairing";

// Turns an OpenSSL free function into a stateless deleter type, so each pointer alias below is
// tied at compile time to the function that matches its object.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using NamePtr = std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME_free>>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;
using Ia5Ptr = std::unique_ptr<ASN1_IA5STRING, Deleter<ASN1_IA5STRING_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using KeyInfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// Accepts bytes 0x21 to 0x7E only: an empty name, a space, a control character or any non-ASCII
// byte is refused. This is a character check, not a check of host name syntax.
bool is_dns_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
}

// An IP address entry when the name parses as one, else a DNS name entry; null when neither.
NamePtr make_general_name(const std::string& name) {
  NamePtr entry(GENERAL_NAME_new());
  if (!entry) return nullptr;
  if (OctetsPtr ip{a2i_IPADDRESS(name.c_str())}) {
    GENERAL_NAME_set0_value(entry.get(), GEN_IPADD, ip.release());
    return entry;
  }
  // The failed IP parse is expected for a name such as "localhost", so the errors it may have
  // queued are dropped before going on.
  ERR_clear_error();
  if (!is_dns_name(name)) return nullptr;
  Ia5Ptr dns(ASN1_IA5STRING_new());
  if (!dns || ASN1_STRING_set(dns.get(), name.data(), static_cast<int>(name.size())) != 1) return nullptr;
  GENERAL_NAME_set0_value(entry.get(), GEN_DNS, dns.release());
  return entry;
}

bool add_subject_alt_names(X509* certificate, const std::vector<std::string>& names) {
  NamesPtr list(sk_GENERAL_NAME_new_null());
  if (!list) return false;
  for (const std::string& name : names) {
    NamePtr entry = make_general_name(name);
    if (!entry || sk_GENERAL_NAME_push(list.get(), entry.get()) == 0) return false;
    // After the push the list owns the entry and frees it with itself; keeping it here too would
    // free it twice. When the push fails, the entry is still owned here and freed on return.
    entry.release();
  }
  // The list is encoded into the certificate, so the certificate keeps no pointer to it and the
  // list can be freed on return.
  return X509_add1_ext_i2d(certificate, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

// A positive serial of exactly 16 bytes: the top bit clear, the next one set.
bool set_random_serial(X509* certificate) {
  std::array<uint8_t, 16> bytes{};
  platform::fill_random(bytes);
  // The first byte ends up between 0x40 and 0x7F: 0x00 becomes 0x40 and 0xFF becomes 0x7F. A set
  // top bit would cost an extra leading zero byte in DER, and a zero first byte would shorten the
  // number.
  bytes[0] = static_cast<uint8_t>((bytes[0] & 0x7F) | 0x40);
  BignumPtr number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!number) return false;
  // This points at the serial inside the certificate, which is written in place and must not be
  // freed here.
  ASN1_INTEGER* serial = X509_get_serialNumber(certificate);
  return BN_to_ASN1_INTEGER(number.get(), serial) != nullptr;
}

bool set_name_and_validity(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kCommonName),
                                 -1, -1, 0) != 1)
    return false;
  // Issuer and subject are the same name, as a self-signed certificate needs; the subject must
  // therefore be complete before it is copied.
  if (X509_set_issuer_name(certificate, subject) != 1) return false;
  // Starting a day in the past lets a device whose clock runs somewhat behind accept the
  // certificate at once.
  if (X509_gmtime_adj(X509_getm_notBefore(certificate), -kOneDaySecs) == nullptr) return false;
  return ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate), kNotAfter) == 1;
}

bool add_leaf_constraints(X509* certificate) {
  ExtensionPtr basic(X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:FALSE"));
  return basic && X509_add_ext(certificate, basic.get(), -1) == 1;
}

std::expected<std::vector<uint8_t>, PairingError> certificate_der(X509* certificate) {
  // The first call only measures. The second writes and moves the cursor past the end, which is
  // why a copy of the data pointer is passed.
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return std::unexpected(PairingError::invalid_identity(kGenerationFailed));
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_X509(certificate, &cursor) != length) return std::unexpected(PairingError::invalid_identity(kGenerationFailed));
  return der;
}

std::expected<platform::SecretBytes, PairingError> pkcs8_der(EVP_PKEY* key) {
  KeyInfoPtr info(EVP_PKEY2PKCS8(key));
  if (!info) return std::unexpected(PairingError::invalid_identity(kGenerationFailed));
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (length <= 0) return std::unexpected(PairingError::invalid_identity(kGenerationFailed));
  // The private key is encoded straight into a secret buffer, so no ordinary vector holds a copy
  // of it here.
  platform::SecretBytes der(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) != length)
    return std::unexpected(PairingError::invalid_identity(kGenerationFailed));
  return der;
}

std::expected<PairingIdentity, PairingError> generate(const std::vector<std::string>& names) {
  const auto failed = std::unexpected(PairingError::invalid_identity(kGenerationFailed));
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  X509Ptr certificate(X509_new());
  if (!key || !certificate) return failed;
  // Signing comes last because the signature covers the version, serial, names, dates, public key
  // and extensions set before it. X509_sign returns the signature's length, so success is any
  // value above zero, not exactly 1.
  if (X509_set_version(certificate.get(), X509_VERSION_3) != 1 || !set_random_serial(certificate.get()) ||
      !set_name_and_validity(certificate.get()) || X509_set_pubkey(certificate.get(), key.get()) != 1 ||
      !add_leaf_constraints(certificate.get()) || !add_subject_alt_names(certificate.get(), names) ||
      X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
    return failed;
  }
  auto cert_bytes = certificate_der(certificate.get());
  if (!cert_bytes) return std::unexpected(cert_bytes.error());
  auto key_bytes = pkcs8_der(key.get());
  if (!key_bytes) return std::unexpected(key_bytes.error());
  return assemble_identity(std::move(*cert_bytes), std::move(*key_bytes));
}

}  // namespace

std::expected<PairingIdentity, PairingError> generate_identity_certificate(const std::vector<std::string>& names) {
  // Checked before a key is made: 0 and 17 names are refused, 1 and 16 pass.
  if (names.empty() || names.size() > kMaxSubjectNames)
    return std::unexpected(PairingError::invalid_identity("subject names"));
  auto identity = generate(names);
  // OpenSSL's error queue belongs to the thread; clearing it on success and failure alike keeps
  // entries from here from being read as the errors of a later OpenSSL call.
  ERR_clear_error();
  return identity;
}

}  // namespace brisvale::pairing
