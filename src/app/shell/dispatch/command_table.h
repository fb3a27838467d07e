// The window's commands: one table entry per command, naming where its body runs, the JSON
// arguments it reads (in reading order), and the body itself.
//
// Adding a command is one entry in kCommandTable (command_table.cpp): a pool command's body is a
// plain function run as one blocking-pool job; a task command's body is a coroutine awaited on
// the runtime; the few on-the-spot commands are answered inside the dispatcher on the main
// thread. Every command except `runtime_info` also reads the application state, after its JSON
// arguments.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/shell/app_handle.h"
#include "app/shell/dispatch/invocation.h"
#include "app/shell/startup/app_state.h"

namespace brisvale::app {

enum class ArgKind : uint8_t {
  Text,            // a string; required
  Bool,            // true or false; required
  Unsigned64,      // a non-negative integer below 2^64; required
  OptionalText,    // a string; missing or null is absent
  OptionalSigned64 // an integer from -2^63 to 2^63 - 1; missing or null is absent
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind = ArgKind::Text;
};

// One argument's value as read, of the alternative its kind names.
using ArgValue = std::variant<std::string, bool, uint64_t, std::optional<std::string>, std::optional<int64_t>>;

// Everything a command body gets: its arguments in table order, the state and the shell.
struct CommandInput {
  std::string_view name;
  std::vector<ArgValue> args;
  std::shared_ptr<const AppState> state;
  AppHandle* app = nullptr;

  const std::string& text(size_t i) const { return std::get<std::string>(args.at(i)); }
  bool flag(size_t i) const { return std::get<bool>(args.at(i)); }
  uint64_t unsigned64(size_t i) const { return std::get<uint64_t>(args.at(i)); }
  const std::optional<std::string>& optional_text(size_t i) const {
    return std::get<std::optional<std::string>>(args.at(i));
  }
  std::optional<int64_t> optional_signed64(size_t i) const { return std::get<std::optional<int64_t>>(args.at(i)); }
};

// A body's answer: the result as compact JSON text, or one sentence.
using CommandOutcome = std::expected<std::string, std::string>;

enum class CommandRun : uint8_t { OnTheSpot, Pool, Task };

using PoolBody = CommandOutcome (*)(CommandInput& input);
using TaskBody = boost::asio::awaitable<CommandOutcome> (*)(CommandInput input);
// Answers the invocation itself, on the main thread, before the dispatcher returns.
using SpotBody = void (*)(AppHandle& app, Invocation& invocation);

inline constexpr size_t kMaxCommandArgs = 3;

struct CommandSpec {
  std::string_view name;
  CommandRun run = CommandRun::Pool;
  std::array<ArgSpec, kMaxCommandArgs> args{};
  uint8_t arg_count = 0;
  PoolBody pool = nullptr;
  TaskBody task = nullptr;
  SpotBody spot = nullptr;

  std::span<const ArgSpec> arg_specs() const { return std::span(args).first(arg_count); }
};

constexpr CommandSpec on_the_spot_command(std::string_view name, SpotBody body) {
  CommandSpec spec;
  spec.name = name;
  spec.run = CommandRun::OnTheSpot;
  spec.spot = body;
  return spec;
}

constexpr CommandSpec pool_command(std::string_view name, PoolBody body, std::initializer_list<ArgSpec> args = {}) {
  CommandSpec spec;
  spec.name = name;
  spec.run = CommandRun::Pool;
  spec.pool = body;
  for (const ArgSpec& arg : args) spec.args[spec.arg_count++] = arg;
  return spec;
}

constexpr CommandSpec task_command(std::string_view name, TaskBody body, std::initializer_list<ArgSpec> args = {}) {
  CommandSpec spec;
  spec.name = name;
  spec.run = CommandRun::Task;
  spec.task = body;
  for (const ArgSpec& arg : args) spec.args[spec.arg_count++] = arg;
  return spec;
}

// Every command, in no particular order.
std::span<const CommandSpec> command_table();

// The command whose name is exactly `name` (byte for byte: case counts, nothing is trimmed), or
// null. Compares the length first, then the bytes.
const CommandSpec* find_command(std::string_view name);

}  // namespace brisvale::app
