// AppState: the one application state, registered with the shell by the setup hook and read by
// every command that needs the back end.
#pragma once

#include <memory>

#include "app/workspace/workspace.h"
#include "pairing/server/controller.h"

namespace brisvale::app {

struct AppState {
  SharedWorkspace workspace;
  // The pairing half: the pairing store, the TLS identity and the running service, if any.
  std::shared_ptr<pairing::PairingController> pairing;
};

}  // namespace brisvale::app
