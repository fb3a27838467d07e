#include "app/shell/startup/setup_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "app/shell/app_config.h"
#include "app/shell/startup/app_state.h"
#include "app/workspace/workspace.h"
#include "platform/os/instance_lock.h"
#include "platform/user_dirs.h"

namespace brisvale::app {
namespace {

[[noreturn]] void fail_start(AppHandle& app, std::string_view reason) {
  app.show_message(kProductName, start_failure_text(reason));
  app.exit_now(kStartFailureExitCode);
  std::abort();  // exit_now does not return; a handle that did would leave a half-started program
}

std::string instance_lock_reason(const platform::InstanceLockError& error) {
  return std::string(error.kind == platform::InstanceLockErrorKind::HeldElsewhere ? kAlreadyRunning
                                                                                 : kInstanceLockFailed);
}

}  // namespace

SetupServices default_setup_services() {
  SetupServices services;
  services.resolve_app_data_dir = [] { return platform::application_data_folder(); };
  services.suggest_lan_address = []() -> std::optional<std::string> { return std::nullopt; };
  return services;
}

bool make_private_dir(const std::filesystem::path& dir) {
  std::error_code error;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), error);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::chmod(dir.c_str(), 0700);
  return true;
}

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
  // review sessions in memory and drift apart. The lock is taken before anything is opened.
  if (!make_private_dir(*app_data_dir)) {
    fail_start(app, display_workspace_error(WorkspaceError::AppDataFolderNotCreated));
  }
  auto instance_lock = platform::acquire_instance_lock(*app_data_dir / kInstanceLockFileName);
  if (!instance_lock) fail_start(app, instance_lock_reason(instance_lock.error()));
  // Held until the process ends; the kernel releases it then.
  (void)instance_lock->release();

  // S2: the desktop workspace.
  auto workspace = open_workspace(*app_data_dir, std::nullopt);
  if (!workspace) fail_start(app, display_workspace_error(workspace.error()));

  // S3: the folder restore re-opens every granted folder in the background.
  // TODO(folder restore): spawn_folder_restore(*workspace) once the restore is part of the app.

  // S4 to S7: the pairing store and controller, and pairing started on its own when a phone is
  // paired and a local network address is at hand.
  // TODO(pairing): open_pairing_store, load_paired_devices, suggest_lan_address, autostart.

  // S8: the one application state.
  auto state = std::make_shared<AppState>();
  state->workspace = std::move(*workspace);
  app.states().manage<AppState>(std::move(state));
}

}  // namespace brisvale::app
