// AppState: the one application state, registered with the shell by the setup hook and read by
// every command that needs the back end.
#pragma once

#include <memory>

#include "app/workspace/workspace.h"

namespace brisvale::app {

struct AppState {
  SharedWorkspace workspace;
  // The pairing half (the pairing controller) joins here once the pairing store and its
  // controller are part of the program.
};

}  // namespace brisvale::app
