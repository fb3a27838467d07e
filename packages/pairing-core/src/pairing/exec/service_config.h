// ServiceConfig: the fixed limits and time-outs of one running pairing service, and the rules a
// configuration must pass before a service starts.
//
// The values are fixed in the product (there is no setting for them); service_config_for gives
// them. The time-outs alone can be shortened through ServiceTimeouts, which only tests pass.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "pairing/store/pairing_error.h"

namespace brisvale::pairing {

struct ServiceTimeouts {
  std::chrono::milliseconds tls_handshake{10'000};
  std::chrono::milliseconds header_read{10'000};
  std::chrono::milliseconds request{30'000};
  std::chrono::milliseconds connection_lifetime{900'000};
  // The longest wait of a media stream to hand its reader one chunk.
  std::chrono::milliseconds stream_stall{120'000};
};

// The time-outs of the product.
inline constexpr ServiceTimeouts kServiceTimeouts{};

struct ServiceConfig {
  std::string desktop_id;
  std::chrono::milliseconds tls_handshake_timeout = kServiceTimeouts.tls_handshake;
  std::chrono::milliseconds header_read_timeout = kServiceTimeouts.header_read;
  std::chrono::milliseconds request_timeout = kServiceTimeouts.request;
  std::chrono::milliseconds connection_lifetime = kServiceTimeouts.connection_lifetime;
  std::chrono::milliseconds stream_stall_limit = kServiceTimeouts.stream_stall;
  boost::asio::ip::address bind_ip;
  uint16_t bind_port = 0;
  uint32_t max_connections = 32;
  uint32_t max_concurrent_requests = 16;
  uint32_t max_blocking_jobs = 8;
  uint64_t max_preview_bytes = 8ULL << 20;
  uint64_t preview_cache_bytes = 64ULL << 20;
  uint32_t preview_cache_entries = 64;
  uint64_t preview_lifetime_secs = 60;
  uint64_t max_buffered_media_bytes = 16ULL << 20;
  uint32_t max_media_streams = 8;
  int64_t credential_lifetime_secs = 7'776'000;
};

// The configuration of one start attempt, with the product's values.
ServiceConfig service_config_for(std::string desktop_id, boost::asio::ip::address bind_ip, uint16_t bind_port,
                                 const ServiceTimeouts& timeouts = kServiceTimeouts);

// Nothing when every rule holds; otherwise InvalidInput "service config", whichever rule broke.
std::expected<void, PairingError> validate_service_config(const ServiceConfig& config);

}  // namespace brisvale::pairing
