/*
 * Prints one last line and ends the process at once; run_or_stop sends any escaping exception down
 * the same path.
 */
#include "app/shell/window/fatal_stop.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "app/shell/startup/setup_app.h"

namespace brisvale::app {

void fatal_stop(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  // _exit does not flush stdio buffers, so pending output would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(kFatalExitCode);
}

void run_or_stop(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    fatal_stop(std::string("Brisvale stopped: ") + error.what());
  } catch (...) {
    fatal_stop("Brisvale stopped.");
  }
}

}  // namespace brisvale::app
