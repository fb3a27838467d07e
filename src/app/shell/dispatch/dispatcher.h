// dispatch_command: the one handler of every command the page invokes.
//
// It runs on the thread on which the shell delivers invocations (the main thread). A name that
// is not exactly one of the commands is not handled: the invocation is left untouched and false
// returned, and the shell answers "Command NAME not found". The on-the-spot commands are answered
// before it returns; every other command moves into its own task on the shared runtime, which
// reads the arguments, then the application state, runs the body (on the blocking pool or on the
// runtime) and sends the one reply. Nothing limits, orders or cancels the tasks.
#pragma once

#include "app/shell/app_handle.h"
#include "app/shell/dispatch/command_table.h"
#include "app/shell/dispatch/invocation.h"

namespace brisvale::app {

bool dispatch_command(AppHandle& app, Invocation& invocation);

// Runs one invocation of the command `spec` (found by name, or a test's own entry): answers it on
// the spot, or starts its task.
void run_command(AppHandle& app, const CommandSpec& spec, Invocation invocation);

// The shell's entry: dispatches, and answers an unknown name with the shell's own refusal.
void dispatch_command_entry(AppHandle& app, Invocation invocation);

}  // namespace brisvale::app
