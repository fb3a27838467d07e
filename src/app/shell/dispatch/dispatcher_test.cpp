/*
 * Checks dispatching from the name to the reply text: exact names, argument reading, refusals
 * without state, bodies on the pool and on the runtime, and the single reply. `dispatch` goes
 * through the real table, while `run` gives run_command an entry defined here, mostly with a body
 * that echoes its arguments, so the task mechanics show without a real command's effects. Tests on
 * a bare FakeApp have no state registered; those on WithWorkspace have one with an open workspace.
 * Expectations compare the reply's whole envelope or its beginning.
 */
#include "app/shell/dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/shell/dispatch/command_args.h"
#include "app/shell/shell_texts.h"
#include "app/shell/startup/app_state.h"
#include "app/test_support/fake_app.h"
#include "app/test_support/temp_folder.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::app {
namespace {

using test_support::catch_invocation;
using test_support::catch_json;
using test_support::envelope_of;
using test_support::FakeApp;

// Uses the shell's own entry, so an unknown name is answered too. The default payload is an empty
// object, enough for commands without arguments.
std::string dispatch(FakeApp& app, std::string name, InvokePayload payload = JsonPayload{"{}"}) {
  auto call = catch_invocation(std::move(name), std::move(payload));
  dispatch_command_entry(app, std::move(call.invocation));
  return envelope_of(call.reply);
}

// Built with the same reply_envelope as real replies, so quotes and newlines inside a sentence are
// escaped alike on both sides of a comparison.
std::string failure(std::string_view sentence) { return reply_envelope(CommandReply::failure(sentence)); }

constexpr const char* kRuntimeInfo = R"({"ok":true,"value":{"version":"0.1.0","platform":"linux"}})";

TEST(DispatcherTest, NamesMatchWholeAndExactly) {
  FakeApp app;
  // The empty name and the last one, 26 bytes long, fail the length bounds. The others are 11 to
  // 13 bytes long and so reach the comparison with the table.
  for (const char* name : {"Runtime_info", "runtime_info ", " runtime_info", "runtime_inf", "runtime_infoo",
                           "list_folder", "open_trash\n", "", "open_disk_access_settings_"}) {
    SCOPED_TRACE(name);
    // The refusal repeats the name exactly as sent, with its spaces or newline.
    EXPECT_EQ(dispatch(app, name), failure("Command " + std::string(name) + " not found"));
  }
  EXPECT_EQ(dispatch(app, "runtime_info"), kRuntimeInfo);
}

TEST(DispatcherTest, EveryNameInTheTableIsFoundAndNoOtherOfItsLength) {
  for (const auto& spec : command_table()) {
    // Compares addresses, not names: with two entries of the same name, the second would get a
    // pointer to the first and fail here.
    EXPECT_EQ(find_command(spec.name), &spec);
    std::string changed(spec.name);
    // Flipping bit 0x20 changes the case of an ASCII letter, so `open_trash` becomes `open_trasH`:
    // the same length, which leaves only the byte comparison to refuse it.
    changed.back() = static_cast<char>(changed.back() ^ 0x20);
    EXPECT_EQ(find_command(changed), nullptr) << changed;
  }
}

TEST(DispatcherTest, RuntimeInfoReadsNeitherArgumentsNorState) {
  FakeApp app;  // no state registered
  // Three payloads that a command with a folderId argument would refuse: a wrong type, text that
  // is not JSON, and raw bytes. The answer stays the same for each.
  EXPECT_EQ(dispatch(app, "runtime_info", JsonPayload{R"({"folderId":5})"}), kRuntimeInfo);
  EXPECT_EQ(dispatch(app, "runtime_info", JsonPayload{"not json"}), kRuntimeInfo);
  EXPECT_EQ(dispatch(app, "runtime_info", BytesPayload{{1, 2, 3}}), kRuntimeInfo);
}

TEST(DispatcherTest, CommandsBeforeTheStateIsRegisteredGetTheRefusal) {
  FakeApp app;
  EXPECT_EQ(dispatch(app, "open_trash"), failure(state_not_registered_text("open_trash")));
  EXPECT_EQ(dispatch(app, "open_disk_access_settings"), failure(state_not_registered_text("open_disk_access_settings")));
  // The refusal has to come before the command tries to open a location, not after.
  EXPECT_TRUE(app.launches.empty());
}

// Opens a real workspace in a temporary folder and registers it as the application state. Only the
// workspace is set, so these tests suit commands that need nothing else from the state.
class WithWorkspace : public ::testing::Test {
 protected:
  WithWorkspace() {
    auto workspace = open_workspace(folder_ / "data", std::nullopt);
    // An exception, because the ASSERT macros cannot be used in a constructor; GoogleTest reports
    // it as a failure of the test.
    if (!workspace) throw std::runtime_error(display_workspace_error(workspace.error()));
    auto state = std::make_shared<AppState>();
    state->workspace = *workspace;
    app_.states().manage<AppState>(std::move(state));
  }

  // Declared before app_ so that it is destroyed after it: the app and its state go first, then
  // the folder beneath the workspace.
  app::test_support::TempFolder folder_;
  FakeApp app_;
};

// Runs the command with three launcher behaviours: the default one, where the first location is
// enough; one where the first is uncertain and the own folder follows; and one where neither
// starts.
TEST_F(WithWorkspace, OpenTrashShowsTheComputersTrashAndTheOwnFolderOnlyWhenThatFails) {
  const auto trash = folder_ / "data" / "trash";
  const std::string own = "file://" + trash.string();
  // Removed first, so that the directory check below proves the command created the folder again.
  std::filesystem::remove_all(trash);
  EXPECT_EQ(dispatch(app_, "open_trash"), R"({"ok":true,"value":null})");
  EXPECT_TRUE(std::filesystem::is_directory(trash));
  EXPECT_EQ(app_.launches, std::vector<std::string>{"trash:///"});

  // GIO has no handler for "trash:", so only a detached xdg-open took it on: whether anything
  // opened is unknown, and the own folder is shown next.
  app_.launches.clear();
  app_.launcher_answer = [](const std::string& uri) {
    return uri == "trash:///" ? platform::LocationShown::ByXdgOpen : platform::LocationShown::ByDefaultHandler;
  };
  EXPECT_EQ(dispatch(app_, "open_trash"), R"({"ok":true,"value":null})");
  EXPECT_EQ(app_.launches, (std::vector<std::string>{"trash:///", own}));

  // The list of launches grows across calls, so it is emptied before each new round.
  app_.launches.clear();
  // With both attempts refused the command fails, yet the list still shows that both locations
  // were tried, in the same order as before.
  app_.launcher_answer = [](const std::string&) { return platform::LocationShown::NotStarted; };
  EXPECT_EQ(dispatch(app_, "open_trash"), failure("The Trash folder could not be opened."));
  EXPECT_EQ(app_.launches, (std::vector<std::string>{"trash:///", own}));
}

TEST_F(WithWorkspace, DiskAccessSettingsAlwaysFail) {
  EXPECT_EQ(dispatch(app_, "open_disk_access_settings"), failure("Settings could not be opened."));
  // The command takes no JSON arguments, so a bytes payload does not change its answer.
  EXPECT_EQ(dispatch(app_, "open_disk_access_settings", BytesPayload{{0}}), failure("Settings could not be opened."));
}

// Bodies for the mechanics of the command tasks: each writes back what it read.
CommandOutcome echo_body(CommandInput& input) {
  pairing::CompactJsonWriter out;
  out.begin_array();
  // Writes the values in the order they were read, which is what lets a test see the table order
  // in the reply.
  for (const auto& value : input.args) {
    // The five conditions cover the alternatives of ArgValue, and exactly one holds for each. An
    // alternative added later would write nothing until it gets its own line here.
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) out.string(v);
          if constexpr (std::is_same_v<V, bool>) out.boolean(v);
          if constexpr (std::is_same_v<V, uint64_t>) out.u64(v);
          if constexpr (std::is_same_v<V, std::optional<std::string>>) v ? out.string(*v) : out.null();
          if constexpr (std::is_same_v<V, std::optional<int64_t>>) v ? out.i64(*v) : out.null();
        },
        value);
  }
  out.end_array();
  return out.take();
}

// Fails in the ordinary way, with a sentence meant for the reply; the next body ends by an
// exception instead.
CommandOutcome failing_body(CommandInput&) { return std::unexpected(std::string("That folder is no longer open.")); }
CommandOutcome throwing_body(CommandInput&) { throw std::runtime_error("broken"); }
// Takes its input by value, so the coroutine frame owns it and echo_body can work on it by
// reference.
boost::asio::awaitable<CommandOutcome> task_echo_body(CommandInput input) { co_return echo_body(input); }

// The names and keys repeat those of real commands, so the expected sentences read as they do in
// use, but the bodies are the echoing ones above.
constexpr CommandSpec kRescan = pool_command("rescan_folder", echo_body, {{"folderId", ArgKind::Text}});
constexpr CommandSpec kPreview = pool_command("image_preview", echo_body,
                                              {{"folderId", ArgKind::Text}, {"imageId", ArgKind::Text},
                                               {"detail", ArgKind::Bool}});
constexpr CommandSpec kConfirm = pool_command("confirm_pending_batch", echo_body,
                                              {{"folderId", ArgKind::Text}, {"expectedRevision", ArgKind::Unsigned64}});
// This entry and the next are task commands, although the real table runs both names on the pool.
// They take the tests through the branch that awaits a coroutine on the runtime.
constexpr CommandSpec kStart = task_command("start_pairing_service", task_echo_body, {{"bindHost", ArgKind::OptionalText}});
constexpr CommandSpec kInvite =
    task_command("create_pairing_invitation", task_echo_body, {{"ttlSecs", ArgKind::OptionalSigned64}});
constexpr CommandSpec kFailing = pool_command("revoke_folder", failing_body, {{"folderId", ArgKind::Text}});
constexpr CommandSpec kThrowing = pool_command("list_folders", throwing_body);

// Waits for the reply before returning. run_command's task refers to `spec`, so even a temporary
// entry passed in here lasts long enough.
std::string run(FakeApp& app, const CommandSpec& spec, InvokePayload payload) {
  auto call = catch_invocation(std::string(spec.name), std::move(payload));
  run_command(app, spec, std::move(call.invocation));
  return envelope_of(call.reply);
}

// Takes JSON that is already written and wraps it as it stands, so `ok("[null]")` expects an array
// and not a string.
std::string ok(std::string_view json) { return "{\"ok\":true,\"value\":" + std::string(json) + "}"; }

// The cases at the number limits show which refusal applies. 18446744073709551615 is the largest
// u64 and passes; one more no longer fits an integer, is read as a floating-point number and so
// has the wrong type. 9223372036854775808 is still an integer, but one above the largest i64, so
// it is an invalid value. The kPreview case that sends `detail` first still echoes it last,
// because the table sets the order.
TEST_F(WithWorkspace, ArgumentsAreReadByKeyInTableOrder) {
  struct Case {
    const CommandSpec* spec;
    std::string args;
    std::string envelope;
  } cases[] = {
      {&kRescan, R"({"folderId":"f1","other":[1]})", ok(R"(["f1"])")},
      {&kRescan, R"({"folderId":5})",
       failure("invalid args `folderId` for command `rescan_folder`: invalid type: integer `5`, expected a string")},
      {&kRescan, R"({"folderId":null})",
       failure("invalid args `folderId` for command `rescan_folder`: invalid type: null, expected a string")},
      {&kRescan, R"({"folderid":"f1"})",
       failure("invalid args `folderId` for command `rescan_folder`: command rescan_folder missing required key folderId")},
      {&kRescan, R"(["f1"])",
       failure("invalid args `folderId` for command `rescan_folder`: command rescan_folder missing required key folderId")},
      {&kRescan, "not json",
       failure("invalid args `folderId` for command `rescan_folder`: command rescan_folder missing required key folderId")},
      {&kPreview, "{}",
       failure("invalid args `folderId` for command `image_preview`: command image_preview missing required key folderId")},
      {&kPreview, R"({"folderId":"f","imageId":"i","detail":"yes"})",
       failure("invalid args `detail` for command `image_preview`: invalid type: string \"yes\", expected a boolean")},
      {&kPreview, R"({"detail":true,"imageId":"i","folderId":"f"})", ok(R"(["f","i",true])")},
      {&kConfirm, R"({"folderId":"f","expectedRevision":18446744073709551615})", ok(R"(["f",18446744073709551615])")},
      {&kConfirm, R"({"folderId":"f","expectedRevision":-1})",
       failure("invalid args `expectedRevision` for command `confirm_pending_batch`: invalid value: integer `-1`, "
               "expected u64")},
      {&kConfirm, R"({"folderId":"f","expectedRevision":1.5})",
       failure("invalid args `expectedRevision` for command `confirm_pending_batch`: invalid type: floating point "
               "`1.5`, expected u64")},
      {&kConfirm, R"({"folderId":"f","expectedRevision":18446744073709551616})",
       failure("invalid args `expectedRevision` for command `confirm_pending_batch`: invalid type: floating point "
               "`18446744073709551616.0`, expected u64")},
      {&kStart, "{}", ok("[null]")},
      {&kStart, R"({"bindHost":null})", ok("[null]")},
      {&kStart, R"({"bindHost":"127.0.0.1"})", ok(R"(["127.0.0.1"])")},
      {&kStart, R"({"bindHost":false})",
       failure("invalid args `bindHost` for command `start_pairing_service`: invalid type: boolean `false`, expected a "
               "string")},
      // Arguments that are not an object are refused even where every argument is optional.
      {&kStart, "null",
       failure("invalid args `bindHost` for command `start_pairing_service`: command start_pairing_service missing "
               "required key bindHost")},
      {&kStart, R"(["127.0.0.1"])",
       failure("invalid args `bindHost` for command `start_pairing_service`: command start_pairing_service missing "
               "required key bindHost")},
      {&kInvite, "60",
       failure("invalid args `ttlSecs` for command `create_pairing_invitation`: command create_pairing_invitation "
               "missing required key ttlSecs")},
      {&kInvite, "not json",
       failure("invalid args `ttlSecs` for command `create_pairing_invitation`: command create_pairing_invitation "
               "missing required key ttlSecs")},
      {&kInvite, R"({"ttlSecs":null})", ok("[null]")},
      {&kInvite, R"({"ttlSecs":-9223372036854775808})", ok("[-9223372036854775808]")},
      {&kInvite, R"({"ttlSecs":9223372036854775808})",
       failure("invalid args `ttlSecs` for command `create_pairing_invitation`: invalid value: integer "
               "`9223372036854775808`, expected i64")},
      {&kInvite, R"({"ttlSecs":60.0})",
       failure("invalid args `ttlSecs` for command `create_pairing_invitation`: invalid type: floating point `60.0`, "
               "expected i64")},
      {&kInvite, R"({"ttlSecs":"60"})",
       failure("invalid args `ttlSecs` for command `create_pairing_invitation`: invalid type: string \"60\", expected "
               "i64")},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since all of them share the one expectation below.
    SCOPED_TRACE(std::string(c.spec->name) + " " + c.args);
    EXPECT_EQ(run(app_, *c.spec, JsonPayload{c.args}), c.envelope);
  }
}

TEST_F(WithWorkspace, ByteArgumentsAreRefusedForCommandsWithJsonArguments) {
  // Two pool entries and two task entries. The last two have only an optional argument, and bytes
  // are refused for them just the same.
  for (const CommandSpec* spec : {&kRescan, &kPreview, &kStart, &kInvite}) {
    SCOPED_TRACE(spec->name);
    const std::string key(spec->args[0].key), name(spec->name);
    EXPECT_EQ(run(app_, *spec, BytesPayload{{1, 2}}),
              failure("invalid args `" + key + "` for command `" + name + "`: command " + name +
                      " expected a value for key " + key + " but the IPC call used a bytes payload"));
  }
  // A command without JSON arguments never looks at the payload.
  EXPECT_EQ(run(app_, pool_command("list_operations", echo_body), BytesPayload{{1}}), ok("[]"));
}

// Every command of the real table refuses what it cannot read, before its body runs and before
// the state is looked at.
TEST(DispatcherTableTest, ArgumentErrorsOfEveryCommandInTheTable) {
  FakeApp app;  // no state: a body reached by mistake would show as the state refusal
  for (const auto& spec : command_table()) {
    // Without arguments there is nothing to refuse: such a command would go on to the state or
    // answer at once.
    if (spec.arg_count == 0) continue;
    const std::string name(spec.name);
    for (size_t i = 0; i < spec.arg_count; ++i) {
      // Every argument before this one valid, this one of the wrong JSON kind.
      std::string args = "{";
      // Builds the valid beginning of the object. For confirm_pending_batch with i = 1 it gives
      // `{"folderId":"x",`, so reading gets past the first argument and stops at the second.
      for (size_t j = 0; j < i; ++j) {
        const auto& arg = spec.args[j];
        args += "\"" + std::string(arg.key) + "\":";
        const bool number = arg.kind == ArgKind::Unsigned64 || arg.kind == ArgKind::OptionalSigned64;
        args += arg.kind == ArgKind::Bool ? "true" : number ? "1" : "\"x\"";
        args += ",";
      }
      const std::string key(spec.args[i].key);
      const bool wants_number =
          spec.args[i].kind == ArgKind::Unsigned64 || spec.args[i].kind == ArgKind::OptionalSigned64;
      // An array is wrong for text and booleans, and a quoted 7 is wrong for numbers. Both are
      // mismatches of kind, not of range, so the sentence begins with "invalid type" in every
      // case.
      std::string wrong = args + "\"" + key + "\":" + (wants_number ? "\"7\"" : "[]") + "}";
      SCOPED_TRACE(name + " " + wrong);
      const std::string prefix = "{\"ok\":false,\"error\":\"invalid args `" + key + "` for command `" + name +
                                 "`: invalid type: ";
      // Only the beginning is compared, because the rest of the sentence depends on the argument's
      // kind.
      EXPECT_TRUE(dispatch(app, name, JsonPayload{wrong}).starts_with(prefix));
      const bool required = spec.args[i].kind == ArgKind::Text || spec.args[i].kind == ArgKind::Bool ||
                            spec.args[i].kind == ArgKind::Unsigned64;
      // A missing optional argument is no error: reading would go on and the reply would come from
      // a later step.
      if (required) {
        // The unrelated key closes the object after the trailing comma, and shows that an unknown
        // key does not stand in for the missing one. For the first argument the payload is just
        // `{"unrelated":1}`.
        EXPECT_EQ(dispatch(app, name, JsonPayload{args + "\"unrelated\":1}"}),
                  failure("invalid args `" + key + "` for command `" + name + "`: command " + name +
                          " missing required key " + key));
      }
    }
    const std::string first(spec.args[0].key);
    // Bytes are refused before any key is looked up, so the first argument is named however many
    // the command has.
    EXPECT_EQ(dispatch(app, name, BytesPayload{{1}}),
              failure("invalid args `" + first + "` for command `" + name + "`: command " + name +
                      " expected a value for key " + first + " but the IPC call used a bytes payload"));
  }
}

TEST(DispatcherTaskTest, PoolCommandWithoutStateGetsTheRefusal) {
  FakeApp app;
  // The arguments are valid here, so the refusal can only come from the state lookup that follows
  // them.
  EXPECT_EQ(run(app, kRescan, JsonPayload{R"({"folderId":"f"})"}), failure(state_not_registered_text("rescan_folder")));
}

// A sentence returned by a body reaches the reply word for word, while the text of an exception,
// here "broken", does not: the fixed sentence takes its place.
TEST_F(WithWorkspace, BodyFailuresPassUnchangedAndAnAbnormalEndIsUnavailable) {
  EXPECT_EQ(run(app_, kFailing, JsonPayload{R"({"folderId":"f"})"}), failure("That folder is no longer open."));
  EXPECT_EQ(run(app_, kThrowing, JsonPayload{"{}"}),
            failure("The desktop workspace is unavailable. Restart the desktop app."));
  // The runtime and the pool go on after that.
  EXPECT_EQ(run(app_, kRescan, JsonPayload{R"({"folderId":"f"})"}), ok(R"(["f"])"));
}

// Two invocations run at the same time: each body waits until the other has started.
std::mutex rendezvous_mutex;
std::condition_variable rendezvous;
// Guarded by rendezvous_mutex. It counts for the whole process and is not set back, so another
// test using meet_body would have to reset it first.
int arrived = 0;

// The first body to arrive counts itself and waits; waiting releases the mutex, so the second can
// enter, raise the count to 2 and wake it. The second finds the condition already met and does not
// wait.
CommandOutcome meet_body(CommandInput&) {
  std::unique_lock lock(rendezvous_mutex);
  ++arrived;
  rendezvous.notify_all();
  // The time limit turns a dispatcher that runs one body after the other into a failure: the first
  // body would give up with "alone" instead of hanging the test.
  if (!rendezvous.wait_for(lock, std::chrono::seconds(20), [] { return arrived >= 2; })) {
    return std::unexpected(std::string("alone"));
  }
  return std::string("true");
}

TEST_F(WithWorkspace, InvocationsAreNotSerialised) {
  // Both tasks refer to this local entry, so the two replies have to be awaited before the test
  // ends.
  constexpr CommandSpec kMeet = pool_command("list_folders", meet_body);
  auto first = catch_json("list_folders");
  auto second = catch_json("list_folders");
  // Both are started before either reply is awaited; waiting for the first one here would keep the
  // second from ever meeting it.
  run_command(app_, kMeet, std::move(first.invocation));
  run_command(app_, kMeet, std::move(second.invocation));
  EXPECT_EQ(envelope_of(first.reply), ok("true"));
  EXPECT_EQ(envelope_of(second.reply), ok("true"));
}

TEST(ReplyChannelTest, OneReplyOnlyAndADroppedChannelStillAnswers) {
  // Declared outside the scopes below, because a channel can still call its callback while it is
  // being destroyed.
  std::vector<std::string> sent;
  {
    ReplyChannel channel([&](CommandReply reply) { sent.push_back(reply_envelope(reply)); });
    channel.succeed("1");
    // Comes after the channel has already replied, so it must leave no trace in `sent`.
    channel.fail("later");
  }
  { ReplyChannel dropped([&](CommandReply reply) { sent.push_back(reply_envelope(reply)); }); }
  // One reply from each channel: the first call on the used one, and the refusal that the dropped
  // one sends when its scope ends.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"ok":true,"value":1})");
  EXPECT_EQ(sent[1], failure("The desktop workspace is unavailable. Restart the desktop app."));
}

}  // namespace
}  // namespace brisvale::app
