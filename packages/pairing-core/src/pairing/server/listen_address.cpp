/*
 * Decides which addresses the pairing service may bind and which host text an invitation may
 * carry. Text goes through strict parsers first and a range check second, so malformed and
 * forbidden input get different sentences. The address suggested to the user passes the same check
 * as a typed one, whereas the endpoint host shares only the parsers and may also be a name. The
 * functions keep no state; two of them ask the system about its interfaces and routes.
 */
#include "pairing/server/listen_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "platform/unique_fd.h"

namespace brisvale::pairing {

namespace asio = boost::asio;

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text and is valid only as long as that is. Text of white
// space alone becomes empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

bool in_v4_block(const asio::ip::address_v4& address, uint32_t network, int prefix) {
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (address.to_uint() & mask) == network;
}

bool is_permitted(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto v4 = address.to_v4();
    return in_v4_block(v4, 0x0A000000, 8) || in_v4_block(v4, 0x7F000000, 8) || in_v4_block(v4, 0xA9FE0000, 16) ||
           in_v4_block(v4, 0xAC100000, 12) || in_v4_block(v4, 0xC0A80000, 16);
  }
  const auto bytes = address.to_v6().to_bytes();
  if (address.to_v6().is_loopback()) return true;
  // Ignoring the lowest bit of the first byte lets both fc and fd through, which is fc00::/7.
  const bool unique_local = (bytes[0] & 0xFE) == 0xFC;
  // Ten bits are compared, the first byte and the top two of the second: febf:: still matches,
  // fec0:: does not.
  const bool link_local = bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
  return unique_local || link_local;
}

}  // namespace

std::optional<asio::ip::address_v4> parse_strict_ipv4(std::string_view text) {
  asio::ip::address_v4::bytes_type bytes{};
  size_t part = 0;
  size_t pos = 0;
  while (true) {
    const size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps the value at 999 or less. A fourth digit is left in place
    // and fails the check for a dot or for the end of the text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    bytes[part++] = static_cast<unsigned char>(value);
    // Leaves before looking for a dot, so anything after the fourth number is caught by the length
    // check below.
    if (part == 4) break;
    if (pos >= text.size() || text[pos] != '.') return std::nullopt;
    ++pos;
  }
  if (pos != text.size()) return std::nullopt;
  return asio::ip::address_v4(bytes);
}

std::optional<asio::ip::address_v6> parse_strict_ipv6(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  // The filter also stops a NUL character, at which inet_pton would end its reading and accept the
  // part before it.
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return std::nullopt;
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  in6_addr parsed{};
  if (inet_pton(AF_INET6, copy.c_str(), &parsed) != 1) return std::nullopt;
  asio::ip::address_v6::bytes_type bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = parsed.s6_addr[i];
  return asio::ip::address_v6(bytes);
}

std::expected<asio::ip::address, std::string> check_bind_address(std::optional<std::string_view> host) {
  const std::string_view text = host ? trim(*host) : std::string_view();
  if (text.empty()) return asio::ip::address(asio::ip::address_v4::loopback());
  asio::ip::address address;
  // The order does not affect the result: an IPv6 address needs a colon, which the IPv4 parser
  // never accepts.
  if (auto v4 = parse_strict_ipv4(text)) {
    address = *v4;
  } else if (auto v6 = parse_strict_ipv6(text)) {
    address = *v6;
  } else {
    return std::unexpected(std::string(kNotAnInterfaceAddress));
  }
  if (!is_permitted(address)) return std::unexpected(std::string(kAddressNotPermitted));
  return address;
}

// For IPv4 the whole 127/8 block counts, for IPv6 only ::1.
bool is_loopback_address(const asio::ip::address& address) {
  if (address.is_v4()) return in_v4_block(address.to_v4(), 0x7F000000, 8);
  return address.to_v6().is_loopback();
}

asio::ip::address with_owning_interface_scope(const asio::ip::address& address) {
  if (!address.is_v6() || !address.to_v6().is_link_local()) return address;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return address;
  // Frees the list on every return below, including the one inside the loop.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  const auto wanted = address.to_v6().to_bytes();
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address is listed with a null ifa_addr.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    const auto* candidate = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    // Compares the address bytes alone; if two interfaces carry the same link-local address, the
    // first one listed wins.
    if (std::equal(wanted.begin(), wanted.end(), candidate->sin6_addr.s6_addr)) {
      asio::ip::address_v6 scoped = address.to_v6();
      scoped.scope_id(::if_nametoindex(entry->ifa_name));
      return scoped;
    }
  }
  return address;
}

std::optional<std::string> suggest_lan_address() {
  platform::UniqueFd socket_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket_fd) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in documentation{};
  documentation.sin_family = AF_INET;
  documentation.sin_port = htons(9);
  // An address reserved for documentation: it only makes the system choose a route, and with it
  // the local address read back below.
  inet_pton(AF_INET, "192.0.2.1", &documentation.sin_addr);
  if (::connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&documentation), sizeof documentation) != 0) {
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  // The socket address is in network byte order, while address_v4 takes a number in host order.
  const asio::ip::address_v4 address(ntohl(local.sin_addr.s_addr));
  const std::string text = address.to_string();
  auto checked = check_bind_address(text);
  // A public address fails the check, and a loopback one would be of no use to another device.
  if (!checked || is_loopback_address(*checked)) return std::nullopt;
  return text;
}

// Private ranges are not checked here, and a name is not resolved. "fd00::0001" becomes
// "[fd00::1]"; text that neither parser takes is judged as a name.
std::optional<std::string> endpoint_host(std::string_view host) {
  if (auto v4 = parse_strict_ipv4(host)) return v4->to_string();
  if (auto v6 = parse_strict_ipv6(host)) return "[" + v6->to_string() + "]";
  if (host.empty() || host.size() > 253) return std::nullopt;
  for (char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-';
    if (!allowed) return std::nullopt;
  }
  return std::string(host);
}

}  // namespace brisvale::pairing
