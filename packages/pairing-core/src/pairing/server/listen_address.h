// The addresses the pairing service may listen on, the address suggested to the user, and the
// host of an invitation's endpoint.
//
// The service listens only on this computer or a private network: IPv4 10/8, 127/8,
// 169.254/16, 172.16/12 and 192.168/16, IPv6 ::1, fc00::/7 and fe80::/10; never on all
// interfaces, a public, multicast or broadcast address, or an IPv4-mapped IPv6 address.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::pairing {

inline constexpr std::string_view kNotAnInterfaceAddress = "Enter a local interface address such as 192.168.1.20.";
inline constexpr std::string_view kAddressNotPermitted =
    "Pairing only listens on this computer or a private network address, never on all interfaces or a public "
    "address.";

// The whole text as an IPv4 address in dotted decimal form: four numbers 0 to 255 of one to
// three digits, without a leading zero except a lone 0.
std::optional<boost::asio::ip::address_v4> parse_strict_ipv4(std::string_view text);
// The whole text as an IPv6 address in one of its standard text forms, without zone, port or
// brackets.
std::optional<boost::asio::ip::address_v6> parse_strict_ipv6(std::string_view text);

// The listen address for an optional host text: 127.0.0.1 when it is missing or blank, else the
// trimmed text as a permitted IP address, or one of the two sentences above.
std::expected<boost::asio::ip::address, std::string> check_bind_address(std::optional<std::string_view> host);

bool is_loopback_address(const boost::asio::ip::address& address);

// The address as a socket binds it: a link-local IPv6 address carries the index of the
// interface that owns it as its scope (Linux refuses to bind one without); any other address,
// or one no interface owns, is returned as it is.
boost::asio::ip::address with_owning_interface_scope(const boost::asio::ip::address& address);

// The private or link-local IPv4 address through which this computer reaches other hosts, when
// it has one. Asks the system by connecting a UDP socket, which sends nothing.
std::optional<std::string> suggest_lan_address();

// The host part of an invitation's endpoint: an IPv4 address as it stands, an IPv6 address in
// its canonical form inside brackets, else a name of 1 to 253 ASCII letters, digits, "." and "-".
std::optional<std::string> endpoint_host(std::string_view host);

}  // namespace brisvale::pairing
