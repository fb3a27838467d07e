/*
 * Takes an invocation from its name to its reply. dispatch_command finds the table entry, and
 * run_command either lets an on-the-spot body answer or spawns command_task, which reads the
 * arguments, fetches the state, awaits the body and hands the result to send_outcome. The
 * invocation, with its reply channel, moves along with the work, so the step that holds it is the
 * one that answers.
 */
#include "app/shell/dispatch/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <utility>

#include "app/shell/dispatch/command_args.h"
#include "app/shell/dispatch/command_table.h"
#include "app/shell/runtime/run_blocking.h"
#include "app/shell/shell_texts.h"

namespace brisvale::app {
namespace {

void send_outcome(ReplyChannel& reply, CommandOutcome outcome) {
  if (outcome) {
    reply.succeed(std::move(*outcome));
  } else {
    reply.fail(outcome.error());
  }
}

// `app` and `spec` are references kept across suspensions, so both must outlive the task; the
// invocation is owned by the coroutine itself.
boost::asio::awaitable<void> command_task(AppHandle& app, const CommandSpec& spec, Invocation invocation) {
  try {
    auto args = read_command_args(spec, invocation.payload);
    // Arguments come before the state, so a malformed call gets its argument error even when no
    // state is registered.
    if (!args) co_return invocation.reply.fail(args.error());
    auto state = app.states().get<AppState>();
    if (!state) co_return invocation.reply.fail(state_not_registered_text(spec.name));

    CommandInput input{spec.name, std::move(*args), std::move(state), &app};
    // The awaited operations are named first: g++ 12 may destroy temporaries of a co_await
    // expression twice.
    CommandOutcome outcome;
    if (spec.run == CommandRun::Task) {
      auto body = spec.task(std::move(input));
      outcome = co_await std::move(body);
    } else {
      // The job owns its input; it is mutable because a pool body takes that input by non-const
      // reference.
      std::move_only_function<CommandOutcome()> job = [body = spec.pool, input = std::move(input)]() mutable {
        return body(input);
      };
      auto pooled = run_blocking<std::string>(app.runtime(), std::move(job));
      outcome = co_await std::move(pooled);
    }
    send_outcome(invocation.reply, std::move(outcome));
  } catch (...) {
    invocation.reply.fail(kWorkspaceUnavailable);
  }
}

}  // namespace

void run_command(AppHandle& app, const CommandSpec& spec, Invocation invocation) {
  if (spec.run == CommandRun::OnTheSpot) {
    try {
      spec.spot(app, invocation);
    } catch (...) {
      invocation.reply.fail(kWorkspaceUnavailable);
    }
    return;
  }
  boost::asio::co_spawn(app.runtime().executor(), command_task(app, spec, std::move(invocation)),
                        boost::asio::detached);
}

bool dispatch_command(AppHandle& app, Invocation& invocation) {
  const CommandSpec* spec = find_command(invocation.name);
  // Nothing has been moved yet, so the caller can still read the name and reply.
  if (spec == nullptr) return false;
  run_command(app, *spec, std::move(invocation));
  return true;
}

void dispatch_command_entry(AppHandle& app, Invocation invocation) {
  if (!dispatch_command(app, invocation)) invocation.reply.fail(command_not_found_text(invocation.name));
}

}  // namespace brisvale::app
