/*
 * Maps the failure kind of a host data operation to a short text and to the error code of a reply,
 * each through one switch.
 */
#include "pairing/protocol/host_preview.h"

namespace brisvale::pairing {

std::string display_host_error(HostError error) {
  switch (error) {
    case HostError::NotFound: return "not found";
    case HostError::Stale: return "stale";
    case HostError::Unavailable: return "unavailable";
    case HostError::NoPreviewFrame: return "no preview frame";
  }
  // Reached only by a value outside the four enumerators, such as a byte 4 cast to HostError.
  return "unavailable";
}

ProtocolErrorCode protocol_error_from_host(HostError error) {
  switch (error) {
    case HostError::Stale: return ProtocolErrorCode::StaleRevision;
    case HostError::NoPreviewFrame: return ProtocolErrorCode::PosterUnavailable;
    case HostError::NotFound:
    case HostError::Unavailable: return ProtocolErrorCode::Unavailable;
  }
  return ProtocolErrorCode::Unavailable;
}

}  // namespace brisvale::pairing
