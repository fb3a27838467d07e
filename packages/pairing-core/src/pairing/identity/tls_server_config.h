// The TLS server configuration of the pairing service, built from the desktop's identity:
// TLS 1.2 and 1.3 with the library's default suites and groups, no client certificates, no
// renegotiation, the one certificate with its PKCS#8 key, and ALPN that picks "http/1.1" and
// refuses a client that offers ALPN without it (a client that offers none is served).
//
// The configuration is an Asio SSL context, shared by every connection of a running service.
// Only a forward declaration is given here; the translation units that run TLS include Asio.
#pragma once

#include <expected>
#include <memory>

#include "pairing/identity/pairing_identity.h"
#include "pairing/store/pairing_error.h"

namespace boost::asio::ssl {
class context;
}

namespace brisvale::pairing {

struct TlsServerConfig {
  std::shared_ptr<boost::asio::ssl::context> context;
};

inline constexpr std::string_view kAlpnHttp11 = "http/1.1";

// InvalidIdentity "tls versions" when the library refuses the versions, "certificate and key do
// not match" when it refuses the pair (a key that is not PKCS#8, is not an EC key, or does not
// belong to the certificate).
std::expected<TlsServerConfig, PairingError> build_tls_server_config(const PairingIdentity& identity);

}  // namespace brisvale::pairing
