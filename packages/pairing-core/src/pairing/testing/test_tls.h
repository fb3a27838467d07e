// Test support: a throwaway ECDSA P-256 certificate for "localhost" and 127.0.0.1, the server and
// client TLS contexts built on it, and the PEM files that curl and openssl are pointed at.
// Header only; never part of the library.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisvale::pairing::testing {

// Carries the PEM text that everything below shares: make_test_certificate fills it, the two
// context builders parse it from memory, certificate_der decodes it back to binary, and
// write_text_file can put either string on disk. Each certificate gets a newly generated key, so a
// server and a client context must be built from the same instance or the handshake fails
// verification.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// The memory BIO keeps ownership of its buffer, which has no terminating NUL, so the text is
// copied by length while the BIO is still alive.
inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

inline TestCertificate make_test_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("openssl");
  // X.509 versions count from zero: 2 means v3, the version that allows the extension added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Offsets are seconds from now: valid from one day ago, so a peer whose clock runs slightly
  // behind still accepts it, until 365 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject, making the certificate self-signed, so it can serve as its own
  // authority in test_client_context.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  // X509_add_ext stores a copy (-1 appends it), so the original is still ours to free.
  X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("sign");

  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  // The null cipher leaves the key unencrypted, so loading it needs no passphrase.
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return TestCertificate{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

// TLS 1.2 and 1.3 with ALPN "http/1.1", as the desktop's server configuration offers.
inline std::shared_ptr<boost::asio::ssl::context> test_server_context(const TestCertificate& certificate) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->use_certificate_chain(boost::asio::buffer(certificate.cert_pem));
  context->use_private_key(boost::asio::buffer(certificate.key_pem), boost::asio::ssl::context::pem);
  // OpenSSL runs this callback only when the client sends ALPN; a client that sends none still
  // connects.
  SSL_CTX_set_alpn_select_cb(
      context->native_handle(),
      [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
         void*) -> int {
        // Wire format: a length byte, then that many characters. Static because the selected
        // pointer may point into it after the callback returns.
        static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
        unsigned char* selected = nullptr;
        // Without overlap the function still sets a fallback protocol, so the return value
        // decides: a client offering only "h2" gets a fatal alert.
        if (SSL_select_next_proto(&selected, outlen, kHttp11, sizeof kHttp11, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
          return SSL_TLSEXT_ERR_ALERT_FATAL;
        }
        *out = selected;
        return SSL_TLSEXT_ERR_OK;
      },
      nullptr);
  return context;
}

// A client that trusts only the test certificate.
inline std::shared_ptr<boost::asio::ssl::context> test_client_context(const TestCertificate& certificate) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  context->add_certificate_authority(boost::asio::buffer(certificate.cert_pem));
  context->set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

inline std::vector<uint8_t> certificate_der(const TestCertificate& certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  // Starting from null makes i2d_X509 allocate the buffer, which is copied and then released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert.get(), &der);
  std::vector<uint8_t> bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
  // Replaces any existing content; binary mode writes the bytes unchanged.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace brisvale::pairing::testing
