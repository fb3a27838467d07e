// The program's abnormal end: one line on standard error, then the fatal exit code at once.
//
// `_exit` ends the process without running a destructor: objects that own threads (the shell's
// runtime, the folder restore) are never torn down under threads that still use them.
#pragma once

#include <functional>
#include <string_view>

namespace brisvale::app {

[[noreturn]] void fatal_stop(std::string_view line);

// Runs `body`. An exception that escapes it stops the program here, with "Brisvale stopped: "
// and the exception's text, so it never unwinds into the caller's frame, where the objects that
// own the running threads live.
void run_or_stop(const std::function<void()>& body);

}  // namespace brisvale::app
