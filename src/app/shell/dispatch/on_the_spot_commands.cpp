/*
 * Answers three page commands directly through the invocation's one-shot reply. Two of them look
 * up AppState first and fail with a text made from the command name when it is not registered. The
 * version query needs no state and builds its JSON from constants.
 */
#include "app/shell/dispatch/on_the_spot_commands.h"

#include "app/apply/names/trash_folder.h"
#include "app/shell/app_config.h"
#include "app/shell/shell_texts.h"
#include "app/shell/startup/app_state.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::app {

RuntimeInfo current_runtime_info() { return RuntimeInfo{.version = kAppVersion, .platform = kPlatformName}; }

std::string write_runtime_info(const RuntimeInfo& info) {
  pairing::CompactJsonWriter writer;
  writer.begin_object();
  writer.key("version");
  writer.string(info.version);
  writer.key("platform");
  writer.string(info.platform);
  writer.end_object();
  return writer.take();
}

void open_trash_command(AppHandle& app, Invocation& invocation) {
  auto state = app.states().get<AppState>();
  if (!state) return invocation.reply.fail(state_not_registered_text(invocation.name));
  auto opened = open_trash_folder(state->workspace->trash_dir,
                                  [&app](const std::string& uri) { return app.open_location(uri); });
  if (!opened) return invocation.reply.fail(opened.error());
  // Success carries no data, so the value is the JSON literal null: the page reads
  // {"ok":true,"value":null}.
  invocation.reply.succeed("null");
}

void runtime_info_command(AppHandle&, Invocation& invocation) {
  invocation.reply.succeed(write_runtime_info(current_runtime_info()));
}

void open_disk_access_settings_command(AppHandle& app, Invocation& invocation) {
  // The state check comes first, so without a registered state the page gets that text instead of
  // kSettingsNotOpened.
  if (!app.states().get<AppState>()) return invocation.reply.fail(state_not_registered_text(invocation.name));
  invocation.reply.fail(kSettingsNotOpened);
}

}  // namespace brisvale::app
