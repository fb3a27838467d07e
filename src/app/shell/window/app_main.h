// app_main: the program from process start to the running window.
//
// In order: the program name; the display (none: one line on standard error, exit code 101); the
// application context built and checked on a thread with 8 MiB of stack (a failure there: one
// line on standard error, exit code 101); the shared runtime; the web view's data folder claimed
// (a second instance gets none); the window `main` with its page loading; the setup hook on the
// main thread; then the GTK main loop, so the page's first commands are dispatched only after the
// hook has returned. An exception that escapes any of it ends the process with one line on
// standard error and exit code 101. It never returns.
#pragma once

#include "app/shell/assets/embedded_asset.h"
#include "app/shell/startup/setup_app.h"

namespace brisvale::app {

[[noreturn]] void app_main(int argc, char** argv, AssetSet assets);

}  // namespace brisvale::app
