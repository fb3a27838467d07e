#include "pairing/identity/tls_server_config.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <climits>

namespace brisvale::pairing {

namespace {

constexpr std::string_view kTlsVersions = "tls versions";
constexpr std::string_view kKeyMismatch = "certificate and key do not match";

// The wire form of the one protocol offered: its length, then its name.
constexpr unsigned char kAlpnWire[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Picks "http/1.1" from the client's list; a list without it ends the handshake with the
// no_application_protocol alert.
int select_http11(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                  unsigned int offered_length, void*) {
  unsigned char* chosen = nullptr;
  unsigned char chosen_length = 0;
  if (SSL_select_next_proto(&chosen, &chosen_length, kAlpnWire, sizeof(kAlpnWire), offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  *out_length = chosen_length;
  return SSL_TLSEXT_ERR_OK;
}

struct KeyInfoFree {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Only a PKCS#8 PrivateKeyInfo that spans all of the bytes and holds an EC key: SEC1 and PKCS#1
// forms, and RSA keys, are refused.
std::unique_ptr<EVP_PKEY, PkeyFree> parse_pkcs8_ec_key(const platform::SecretBytes& der) {
  if (der.empty() || der.size() > LONG_MAX) return nullptr;
  const unsigned char* cursor = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, KeyInfoFree> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info || cursor != der.data() + der.size()) return nullptr;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKCS82PKEY(info.get()));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
  return key;
}

std::unique_ptr<X509, X509Free> parse_certificate(const std::vector<uint8_t>& der) {
  if (der.empty() || der.size() > LONG_MAX) return nullptr;
  const unsigned char* cursor = der.data();
  std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!certificate || cursor != der.data() + der.size()) return nullptr;
  return certificate;
}

}  // namespace

std::expected<TlsServerConfig, PairingError> build_tls_server_config(const PairingIdentity& identity) {
  std::shared_ptr<boost::asio::ssl::context> context;
  try {
    context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  } catch (const boost::system::system_error&) {
    return std::unexpected(PairingError::invalid_identity(kTlsVersions));
  }
  SSL_CTX* ctx = context->native_handle();
  // Asio's context starts with its own option set; the versions and options are set here.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    ERR_clear_error();
    return std::unexpected(PairingError::invalid_identity(kTlsVersions));
  }
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

  auto certificate = parse_certificate(identity.certificate);
  auto key = parse_pkcs8_ec_key(identity.private_key);
  if (!certificate || !key || SSL_CTX_use_certificate(ctx, certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return std::unexpected(PairingError::invalid_identity(kKeyMismatch));
  }
  SSL_CTX_set_alpn_select_cb(ctx, select_http11, nullptr);
  return TlsServerConfig{std::move(context)};
}

}  // namespace brisvale::pairing
