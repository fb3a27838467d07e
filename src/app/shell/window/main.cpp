// The program's entry: everything is in app_main; a fatal stop on the main thread ends the
// process with exit code 101.
#include <cstdio>
#include <exception>

#include "app/shell/window/app_main.h"

int main(int argc, char** argv) {
  try {
    return brisvale::app::app_main(argc, argv, brisvale::app::ui_asset_set());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Brisvale stopped: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "Brisvale stopped.\n");
  }
  return brisvale::app::kFatalExitCode;
}
