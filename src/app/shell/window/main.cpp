// The program's entry: everything is in app_main, which ends the process itself. An exception
// that escapes start-up ends it with one line on standard error and exit code 101 rather than
// returning from main, which would run destructors under threads that still work. The allocator's
// settings come first, before any thread starts; where the allocator refuses them (a sanitizer's),
// the program runs on its defaults.
#include "app/shell/window/app_main.h"
#include "app/shell/window/fatal_stop.h"
#include "platform/allocator_settings.h"

int main(int argc, char** argv) {
  (void)brisvale::platform::apply_allocator_settings();
  brisvale::app::run_or_stop([&] { brisvale::app::app_main(argc, argv, brisvale::app::ui_asset_set()); });
}
