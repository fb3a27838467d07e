/*
 * Builds the configuration for one service start and decides whether it may be used.
 * service_config_for only copies its arguments in; validate_service_config then tests the
 * identifier and the numeric limits as a single condition, so its error doesn't say which rule
 * broke.
 */
#include "pairing/exec/service_config.h"

#include "pairing/protocol/field_checks.h"

namespace brisvale::pairing {

ServiceConfig service_config_for(std::string desktop_id, boost::asio::ip::address bind_ip, uint16_t bind_port,
                                 const ServiceTimeouts& timeouts) {
  // Limits that are not assigned below keep the defaults of the struct.
  ServiceConfig config;
  config.desktop_id = std::move(desktop_id);
  config.tls_handshake_timeout = timeouts.tls_handshake;
  config.header_read_timeout = timeouts.header_read;
  config.request_timeout = timeouts.request;
  config.connection_lifetime = timeouts.connection_lifetime;
  config.stream_stall_limit = timeouts.stream_stall;
  config.bind_ip = bind_ip;
  config.bind_port = bind_port;
  return config;
}

std::expected<void, PairingError> validate_service_config(const ServiceConfig& c) {
  // The cache must have room for at least one preview of the largest size: by default 64 MiB
  // against 8 MiB. Bounds are inclusive, so the default 16 MiB of buffered media just passes.
  const bool valid = is_safe_id(c.desktop_id) && c.max_connections >= 1 && c.max_concurrent_requests >= 1 &&
                     c.max_blocking_jobs >= 1 && c.max_blocking_jobs <= 256 && c.max_preview_bytes >= 1 &&
                     c.max_preview_bytes <= (32ULL << 20) && c.preview_cache_bytes >= c.max_preview_bytes &&
                     c.preview_cache_entries >= 1 && c.preview_lifetime_secs >= 1 &&
                     c.preview_lifetime_secs <= 3600 && c.max_buffered_media_bytes >= 1 &&
                     c.max_buffered_media_bytes <= (16ULL << 20) && c.max_media_streams >= 1 &&
                     c.max_media_streams <= 64 && c.credential_lifetime_secs >= 60;
  if (!valid) return std::unexpected(PairingError::invalid_input("service config"));
  return {};
}

}  // namespace brisvale::pairing
