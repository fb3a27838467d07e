/*
 * Checks generated identity certificates and the TLS server context built from them. new_identity
 * supplies fresh pairs; the certificate tests read them back with the openssl tool and the
 * library. The server context is exercised in two ways: handshake() joins a client and the server
 * in memory, and serve_one_connection() accepts the openssl client on a loopback socket. The
 * refusal test goes through assemble_identity, which runs the same context builder on altered keys
 * and certificates. The tool is expected at /usr/bin/openssl.
 */
#include "pairing/identity/tls_server_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pairing/identity/identity_certificate.h"
#include "platform/child_process.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

using ::testing::HasSubstr;

PairingIdentity new_identity() {
  auto identity = generate_identity_certificate({"localhost", "127.0.0.1"});
  EXPECT_TRUE(identity.has_value());
  return std::move(*identity);
}

std::string run_openssl_text(const std::vector<uint8_t>& der) {
  auto dir = platform::TempDir::create("cert-");
  EXPECT_TRUE(dir.has_value());
  const auto path = dir->path() / "cert.der";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
  auto child = platform::ChildProcess::spawn("/usr/bin/openssl", {"x509", "-inform", "DER", "-noout", "-text", "-in",
                                                                  path.string()},
                                             platform::ChildOutput::Pipe);
  EXPECT_TRUE(child.has_value());
  // The output is drained to its end before wait(): a child that fills the pipe blocks until
  // someone reads, and waiting for it first could hang.
  platform::UniqueFd out = child->take_stdout();
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  auto status = child->wait();
  EXPECT_TRUE(status && status->success());
  return text;
}

TEST(IdentityCertificateTest, TheOpensslToolReadsTheNamesKeyAndValidity) {
  const PairingIdentity identity = new_identity();
  const std::string text = run_openssl_text(identity.certificate);
  EXPECT_THAT(text, HasSubstr("DNS:localhost, IP Address:127.0.0.1"));
  EXPECT_THAT(text, HasSubstr("NIST CURVE: P-256"));
  EXPECT_THAT(text, HasSubstr("Signature Algorithm: ecdsa-with-SHA256"));
  EXPECT_THAT(text, HasSubstr("Not After : Dec 31 23:59:59 9999 GMT"));

  const unsigned char* cursor = identity.certificate.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &cursor, static_cast<long>(identity.certificate.size())), X509_free);
  ASSERT_TRUE(cert);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
  // The length counts the bytes of the number itself, without the zero byte DER puts before a high
  // first bit. A serial that began with a zero byte would come out shorter than 16.
  EXPECT_EQ(ASN1_STRING_length(serial), 16);
  EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // positive
  // Valid from about a day ago.
  int days = 0, secs = 0;
  // A null end time stands for now. The result is split into whole days and left-over seconds, so
  // one day matches a start from 24 up to just under 48 hours ago, and a slow test run does not
  // matter.
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()), nullptr), 1);
  EXPECT_EQ(days, 1);
}

TEST(IdentityCertificateTest, TwoGenerationsDiffer) {
  const PairingIdentity a = new_identity();
  const PairingIdentity b = new_identity();
  EXPECT_NE(a.certificate, b.certificate);
  EXPECT_FALSE(a.private_key == b.private_key);
}

TEST(IdentityCertificateTest, RefusesBadNameLists) {
  EXPECT_EQ(generate_identity_certificate({}).error().text, "subject names");
  // Seventeen names are refused and sixteen accepted with the same name repeated, so the limit is
  // on the count and repeats are allowed.
  EXPECT_EQ(generate_identity_certificate(std::vector<std::string>(17, "localhost")).error().text, "subject names");
  EXPECT_TRUE(generate_identity_certificate(std::vector<std::string>(16, "localhost")).has_value());
  // A name with a non-ASCII letter gets past the check of the list and fails later, hence the
  // different error text.
  EXPECT_EQ(generate_identity_certificate({"h\xC3\xB6st"}).error().text, "generation failed");
  // An IPv6 literal must end up as an IP address entry, which the tool prints in its long form.
  auto v6 = generate_identity_certificate({"::1"});
  ASSERT_TRUE(v6.has_value());
  EXPECT_THAT(run_openssl_text(v6->certificate), HasSubstr("IP Address:0:0:0:0:0:0:0:1"));
}

// A client and the server talking through memory BIOs, both driven until the handshake ends.
struct HandshakeResult {
  bool ok = false;
  std::string alpn;
  int version = 0;
};

// A client_max_version of 0 leaves the library's default maximum in place. alpn_wire is the
// length-prefixed list as sent; without it the client offers no ALPN at all.
HandshakeResult handshake(SSL_CTX* server_ctx, std::optional<std::string> alpn_wire, int client_max_version = 0) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client_ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (client_max_version != 0) SSL_CTX_set_max_proto_version(client_ctx.get(), client_max_version);
  if (alpn_wire) {
    SSL_CTX_set_alpn_protos(client_ctx.get(), reinterpret_cast<const unsigned char*>(alpn_wire->data()),
                            static_cast<unsigned>(alpn_wire->size()));
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(client_ctx.get()), SSL_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(server_ctx), SSL_free);
  BIO *client_bio = nullptr, *server_bio = nullptr;
  // Sizes of 0 select the library's default buffer size. What one BIO of the pair is given to
  // write, the other one reads.
  BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
  // Each SSL object takes over its BIO, here used for both reading and writing, so the BIOs are
  // freed with the SSL objects and must not be freed separately.
  SSL_set_bio(client.get(), client_bio, client_bio);
  SSL_set_bio(server.get(), server_bio, server_bio);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  bool client_done = false, server_done = false, failed = false;
  // Both ends run on one thread, so each is stepped until it needs the other. A TLS 1.3 handshake
  // ends in the second round: first the client's hello and the server's answer, then the client's
  // Finished and the server reading it. The limit of 50 keeps a stalled handshake from looping
  // forever.
  for (int round = 0; round < 50 && !(client_done && server_done) && !failed; ++round) {
    for (auto [ssl, done] : {std::pair{client.get(), &client_done}, std::pair{server.get(), &server_done}}) {
      if (*done) continue;
      const int rc = SSL_do_handshake(ssl);
      if (rc == 1) {
        *done = true;
      } else {
        const int err = SSL_get_error(ssl, rc);
        // Wanting to read or write only means that the peer has to move first; other errors end
        // the loop.
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) failed = true;
      }
    }
  }
  // OpenSSL's error queue belongs to the thread. Entries left by a handshake that was meant to
  // fail could make SSL_get_error misjudge a later one.
  ERR_clear_error();
  HandshakeResult result;
  result.ok = client_done && server_done && !failed;
  const unsigned char* chosen = nullptr;
  unsigned chosen_length = 0;
  // With no protocol agreed the length is 0, and the result holds an empty string.
  SSL_get0_alpn_selected(client.get(), &chosen, &chosen_length);
  result.alpn.assign(reinterpret_cast<const char*>(chosen), chosen_length);
  result.version = SSL_version(client.get());
  return result;
}

TEST(TlsServerConfigTest, HandshakeAnswersAlpnAsTheServiceNeeds) {
  const PairingIdentity identity = new_identity();
  auto config = build_tls_server_config(identity);
  ASSERT_TRUE(config.has_value());
  SSL_CTX* ctx = config->context->native_handle();

  // The offers are in wire form with explicit lengths: h2 followed by http/1.1 takes 1 + 2 + 1 + 8
  // = 12 bytes. Where ok is false, chosen and version are placeholders that are not compared. The
  // last case caps the client at TLS 1.1, below the server's minimum of 1.2, so no common version
  // exists.
  const struct {
    std::optional<std::string> alpn;
    int max_version;
    bool ok;
    std::string chosen;
    int version;
  } cases[] = {
      {std::string("\x08http/1.1", 9), 0, true, "http/1.1", TLS1_3_VERSION},
      {std::string("\x02h2\x08http/1.1", 12), 0, true, "http/1.1", TLS1_3_VERSION},
      {std::string("\x02h2", 3), 0, false, "", 0},
      {std::nullopt, 0, true, "", TLS1_3_VERSION},
      {std::string("\x08http/1.1", 9), TLS1_2_VERSION, true, "http/1.1", TLS1_2_VERSION},
      {std::nullopt, TLS1_1_VERSION, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpn.value_or("(none)") + " max " + std::to_string(c.max_version));
    const HandshakeResult result = handshake(ctx, c.alpn, c.max_version);
    EXPECT_EQ(result.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(result.alpn, c.chosen);
      EXPECT_EQ(result.version, c.version);
    }
  }
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_NONE);
  EXPECT_NE(SSL_CTX_get_options(ctx) & SSL_OP_NO_RENEGOTIATION, 0u);
}

// The same P-256 key in its SEC1 form (ECPrivateKey), which the service does not accept.
platform::SecretBytes sec1_form(const PairingIdentity& identity) {
  const unsigned char* cursor = identity.private_key.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(identity.private_key.size())), EVP_PKEY_free);
  // A null pointer makes the encoder allocate the buffer itself, which is why it is released with
  // OPENSSL_free after copying.
  unsigned char* out = nullptr;
  const int length = i2d_PrivateKey(key.get(), &out);  // EC keys are written as SEC1
  platform::SecretBytes bytes = platform::SecretBytes::copy_of({out, static_cast<size_t>(length)});
  OPENSSL_free(out);
  return bytes;
}

// The RSA key sits in a well-formed PKCS#8 wrapper, so the key type is what gets it refused, not
// the encoding.
platform::SecretBytes rsa_pkcs8() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}),
                                                         EVP_PKEY_free);
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key.get()),
                                                                                PKCS8_PRIV_KEY_INFO_free);
  unsigned char* out = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
  platform::SecretBytes bytes = platform::SecretBytes::copy_of({out, static_cast<size_t>(length)});
  OPENSSL_free(out);
  return bytes;
}

TEST(TlsServerConfigTest, RefusesKeysThatAreNotTheCertificatesPkcs8EcKey) {
  const PairingIdentity identity = new_identity();
  const PairingIdentity other = new_identity();
  platform::SecretBytes truncated = identity.private_key.clone();
  // One byte short, the outer DER length promises more than is there, and decoding fails.
  truncated.truncate(truncated.size() - 1);
  // One byte longer than the key copied to its front. The DER still decodes, but the decoder stops
  // before the end of the buffer, and that is what must be noticed.
  platform::SecretBytes trailing(identity.private_key.size() + 1);
  std::copy(identity.private_key.data(), identity.private_key.data() + identity.private_key.size(), trailing.data());

  struct Case {
    const char* name;
    std::vector<uint8_t> certificate;
    platform::SecretBytes key;
  };
  std::vector<Case> cases;
  cases.push_back({"another identity's key", identity.certificate, other.private_key.clone()});
  cases.push_back({"SEC1 form", identity.certificate, sec1_form(identity)});
  cases.push_back({"RSA key", identity.certificate, rsa_pkcs8()});
  cases.push_back({"truncated key", identity.certificate, std::move(truncated)});
  cases.push_back({"trailing byte", identity.certificate, std::move(trailing)});
  cases.push_back({"empty key", identity.certificate, platform::SecretBytes()});
  cases.push_back({"not a certificate", {1, 2, 3}, identity.private_key.clone()});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto assembled = assemble_identity(std::move(c.certificate), std::move(c.key));
    ASSERT_FALSE(assembled.has_value());
    EXPECT_EQ(fmt_pairing_error(assembled.error()), "invalid identity: certificate and key do not match");
  }
  // The same certificate with an untouched copy of its key is accepted, which shows that the
  // refusals above come from the altered inputs.
  EXPECT_TRUE(assemble_identity(identity.certificate, identity.private_key.clone()).has_value());
}

// One TLS connection accepted on loopback with the built context, while the real openssl client
// connects with the given arguments; its output and whether the server's handshake succeeded.
struct ClientRun {
  std::string output;
  bool client_ok = false;
  bool server_ok = false;
};

// The thread writes server_ok while this function fills the other fields, so the result is
// complete only after join(). The thread captures locals by reference and therefore has to end
// before they go out of scope.
ClientRun serve_one_connection(SSL_CTX* ctx, const std::vector<std::string>& client_args) {
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one; getsockname below reads it back for the
  // client's arguments.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the client is spawned, so its connection is queued even if the thread
  // has not reached accept4 yet.
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  ClientRun run;
  std::thread server([&] {
    // An exception that left the thread's function would terminate the whole test program; here it
    // just leaves server_ok false.
    try {
      platform::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) return;
      std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), SSL_free);
      SSL_set_fd(ssl.get(), connection.get());
      run.server_ok = SSL_accept(ssl.get()) == 1;
      // Sends the close notification, so the client sees an orderly end of the connection instead
      // of a cut one.
      if (run.server_ok) SSL_shutdown(ssl.get());
      ERR_clear_error();
    } catch (...) {
    }
  });
  std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                   "-brief"};
  args.insert(args.end(), client_args.begin(), client_args.end());
  auto child = platform::ChildProcess::spawn("/usr/bin/openssl", args, platform::ChildOutput::Pipe);
  EXPECT_TRUE(child.has_value());
  platform::UniqueFd out = child->take_stdout();
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out.get(), buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
  auto status = child->wait();
  run.client_ok = status && status->success();
  server.join();
  return run;
}

TEST(TlsServerConfigTest, TheOpensslClientConnectsWithoutACertificateOfItsOwn) {
  const PairingIdentity identity = new_identity();
  auto config = build_tls_server_config(identity);
  ASSERT_TRUE(config.has_value());
  SSL_CTX* ctx = config->context->native_handle();
  const ClientRun tls13 = serve_one_connection(ctx, {"-alpn", "h2,http/1.1"});
  EXPECT_TRUE(tls13.server_ok);
  EXPECT_TRUE(tls13.client_ok);
  // Without -alpn the client sends no protocol list, so the selection callback is not called and
  // the handshake goes on without one.
  const ClientRun tls12 = serve_one_connection(ctx, {"-tls1_2"});
  EXPECT_TRUE(tls12.server_ok);
  EXPECT_TRUE(tls12.client_ok);
  // A list without http/1.1 must fail at both ends: the server's accept returns an error and the
  // client exits with a failure status.
  const ClientRun h2_only = serve_one_connection(ctx, {"-alpn", "h2"});
  EXPECT_FALSE(h2_only.server_ok);
  EXPECT_FALSE(h2_only.client_ok);
}

}  // namespace
}  // namespace brisvale::pairing
