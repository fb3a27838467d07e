// The pairing service's state as the window's pairing commands report it: the snapshot taken
// under the controller's lock, and the status that adds the suggested address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brisvale::pairing {

// The five status fields the service commands answer with.
struct PairingStatusSnapshot {
  bool running = false;
  std::optional<std::string> bind_address;  // while running
  std::optional<uint16_t> port;             // while running
  std::string fingerprint;                  // empty without an identity
  bool loopback_only = false;
};

struct PairingStatus {
  bool running = false;
  std::optional<std::string> bind_address;
  std::optional<uint16_t> port;
  std::string fingerprint;
  bool loopback_only = false;
  std::optional<std::string> suggested_address;
};

}  // namespace brisvale::pairing
