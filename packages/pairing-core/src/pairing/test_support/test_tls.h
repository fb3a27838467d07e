// Test support: a fresh desktop identity (the product's own certificate for "localhost" and
// 127.0.0.1), its TLS server configuration, a client context that trusts only it, and the PEM
// texts that curl, openssl and nginx are given. Header only; never part of the library.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pairing/identity/identity_certificate.h"
#include "pairing/identity/tls_server_config.h"

namespace brisvale::pairing::test_support {

struct TestCertificate {
  PairingIdentity identity;
  std::string cert_pem;
  std::string key_pem;
};

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// The certificate and the private key of an identity as PEM texts.
struct IdentityPem {
  std::string cert_pem;
  std::string key_pem;
};

inline IdentityPem identity_pem(const PairingIdentity& identity) {
  const unsigned char* cert_der = identity.certificate.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &cert_der, static_cast<long>(identity.certificate.size())), X509_free);
  const unsigned char* key_der = identity.private_key.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_AutoPrivateKey(nullptr, &key_der, static_cast<long>(identity.private_key.size())), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return IdentityPem{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

inline TestCertificate make_test_certificate() {
  TestCertificate made{generate_identity_certificate({"localhost", "127.0.0.1"}).value(), {}, {}};
  IdentityPem pem = identity_pem(made.identity);
  made.cert_pem = std::move(pem.cert_pem);
  made.key_pem = std::move(pem.key_pem);
  return made;
}

inline std::shared_ptr<boost::asio::ssl::context> test_server_context(const TestCertificate& certificate) {
  return build_tls_server_config(certificate.identity).value().context;
}

// A client that trusts only the test certificate.
inline std::shared_ptr<boost::asio::ssl::context> test_client_context(const TestCertificate& certificate) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  context->add_certificate_authority(boost::asio::buffer(certificate.cert_pem));
  context->set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace brisvale::pairing::test_support
