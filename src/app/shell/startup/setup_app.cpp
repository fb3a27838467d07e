#include "app/shell/startup/setup_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "app/folders/folder_restore.h"
#include "app/host/workspace_host.h"
#include "app/shell/app_config.h"
#include "app/shell/startup/app_state.h"
#include "app/workspace/workspace.h"
#include "pairing/server/controller.h"
#include "pairing/server/listen_address.h"
#include "pairing/store/pairing_store.h"
#include "platform/os/instance_lock.h"
#include "platform/private_dir.h"
#include "platform/try.h"
#include "platform/user_dirs.h"

namespace brisvale::app {
namespace {

// A message for the person as it is being built.
struct MessageDialog {
  std::string title;
  std::string text;
};

// Titles the message with the product's display name.
MessageDialog with_app_title(MessageDialog message) {
  message.title = kProductName;
  return message;
}

[[noreturn]] void fail_start(AppHandle& app, std::string_view reason) {
  const MessageDialog message = with_app_title({.title = {}, .text = start_failure_text(reason)});
  app.show_message(message.title, message.text);
  app.exit_now(kStartFailureExitCode);
  std::abort();  // exit_now does not return; a handle that did would leave a half-started program
}

// A start that cannot go on and has no sentence for the person: one line, then the exit code of
// an abnormal end.
[[noreturn]] void fatal_stop(AppHandle& app, std::string_view what) {
  std::fprintf(stderr, "Brisvale: %.*s\n", static_cast<int>(what.size()), what.data());
  app.exit_now(kFatalExitCode);
  std::abort();
}

// Whether a phone is paired: a device that is not revoked, expired or not. A list that cannot be
// read counts as none.
bool any_phone_paired(pairing::PairingController& controller) {
  auto devices = pairing::load_paired_devices(*controller.store(), {});
  if (!devices) return false;
  return std::ranges::any_of(*devices, [](const pairing::PairedDeviceView& device) { return !device.revoked_at; });
}

// Starts pairing on the address for a phone that is already paired, as the window's start command
// would; whatever the start answers is dropped: it is neither retried nor shown. Runs on the
// blocking pool, since the start binds and may wait.
void autostart_pairing_task(const std::shared_ptr<pairing::PairingController>& controller, const std::string& address) {
  (void)controller->start_pairing(address);
}

std::string instance_lock_reason(const platform::InstanceLockError& error) {
  return std::string(error.kind == platform::InstanceLockErrorKind::HeldElsewhere ? kAlreadyRunning
                                                                                 : kInstanceLockFailed);
}

}  // namespace

SetupServices default_setup_services() {
  SetupServices services;
  services.resolve_app_data_dir = [] { return platform::application_data_folder(); };
  services.claim_instance =
      [](const std::filesystem::path& app_data_dir) -> std::expected<void, platform::InstanceLockError> {
    platform::UniqueFd lock = BRISVALE_TRY(platform::acquire_instance_lock(app_data_dir / kInstanceLockFileName));
    // Held until the process ends; the kernel releases it then.
    (void)lock.release();
    return {};
  };
  services.suggest_lan_address = [] { return pairing::suggest_lan_address(); };
  return services;
}

InstanceClaim claim_instance_before_setup(const SetupServices& services) {
  InstanceClaim claim{std::nullopt, services};
  const auto app_data_dir = services.resolve_app_data_dir();
  // Setup works in the folder claimed here, and answers its failures with the texts it always has.
  claim.services.resolve_app_data_dir = [app_data_dir] { return app_data_dir; };
  if (!app_data_dir || !make_private_dir(*app_data_dir)) return claim;
  auto claimed = services.claim_instance(*app_data_dir);
  if (claimed) claim.app_data_dir = app_data_dir;
  // The lock is not taken twice: setup gets what this claim got, for the folder it was made for.
  claim.services.claim_instance = [claimed, held = *app_data_dir,
                                   claim_instance = services.claim_instance](const std::filesystem::path& dir) {
    return dir == held ? claimed : claim_instance(dir);
  };
  return claim;
}

bool make_private_dir(const std::filesystem::path& dir) { return platform::ensure_private_directory(dir).has_value(); }

std::string start_failure_text(std::string_view reason) {
  std::string text(kStartFailureHeading);
  text += "\n\n";
  text += reason;
  return text;
}

void setup_app(AppHandle& app, const SetupServices& services) {
  // S1: the application data folder.
  auto app_data_dir = services.resolve_app_data_dir();
  if (!app_data_dir) fail_start(app, kUnknownPath);

  // One instance per data folder: two processes over the same databases would keep separate
  // review sessions in memory and drift apart. The instance is claimed before anything is opened;
  // a claim that the caller made before its window is accepted as it stands.
  if (!make_private_dir(*app_data_dir)) {
    fail_start(app, display_workspace_error(WorkspaceError::AppDataFolderNotCreated));
  }
  auto instance = services.claim_instance(*app_data_dir);
  if (!instance) fail_start(app, instance_lock_reason(instance.error()));

  // S2: the desktop workspace.
  auto workspace = open_workspace(*app_data_dir, std::nullopt);
  if (!workspace) fail_start(app, display_workspace_error(workspace.error()));

  // S3: every granted folder is opened again on a thread of its own; the window comes up while
  // large folders are still being scanned.
  if (!spawn_folder_restore(*workspace)) fatal_stop(app, kRestoreThreadFailed);

  // S4: the pairing store and identity behind the controller, which serves the same workspace to
  // the phones. An unavailable identity is no failure here: pairing refuses to start later.
  auto controller = pairing::open_pairing_controller(*app_data_dir, std::make_shared<WorkspaceHost>(*workspace));
  if (!controller) fail_start(app, controller.error());
  // The Phone screen offers the same address the start below would use.
  (*controller)->set_address_suggestion(services.suggest_lan_address);

  // S5 to S7: pairing comes on by itself when a phone is paired and a private address is at hand;
  // whatever that start answers is dropped. The start binds and may wait, so it runs on the pool.
  if (any_phone_paired(**controller)) {
    if (auto address = services.suggest_lan_address()) {
      try {
        app.runtime().blocking().submit([controller = *controller, address = std::move(*address)] {
          autostart_pairing_task(controller, address);
        });
      } catch (const std::system_error&) {
        // No thread for it: pairing stays off until the person turns it on, as after a refusal.
      }
    }
  }

  // S8: the one application state.
  auto state = std::make_shared<AppState>();
  state->workspace = std::move(*workspace);
  state->pairing = std::move(*controller);
  app.states().manage<AppState>(std::move(state));
}

}  // namespace brisvale::app
