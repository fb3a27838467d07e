// setup_app: the setup hook, run once by the shell on its main thread before the page's commands
// are dispatched.
//
// In order: resolve the application data folder; make it private and claim the one instance in
// it (claim_instance: a second instance over the same folder stops here); open the desktop
// workspace; start the folder restore; open the pairing controller over the pairing store,
// serving the workspace to the phones; start pairing in the background when a phone is paired
// (not revoked; expired counts) and a local network address is at hand, dropping whatever that
// start answers; register AppState. A failure to resolve the folder, to make it, to claim the
// instance, or to open the workspace or the pairing store shows "Brisvale could not start." with
// the reason in a blocking message and ends the process with exit code 1; nothing else that fails
// here is shown.
//
// The program takes the instance lock before its window is made (claim_instance_before_setup), so
// that only the instance's web view keeps its data in the folder; setup then accepts the lock its
// caller holds, and fails, with the same texts, where its own claim would have failed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app_handle.h"
#include "platform/os/instance_lock.h"

namespace brisvale::app {

inline constexpr std::string_view kStartFailureHeading = "Brisvale could not start.";
inline constexpr std::string_view kUnknownPath = "unknown path";
inline constexpr std::string_view kAlreadyRunning =
    "Brisvale is already running. Switch to its window, or close it before starting Brisvale again.";
inline constexpr std::string_view kInstanceLockFailed = "Brisvale could not make sure that it runs only once.";
inline constexpr std::string_view kInstanceLockFileName = "brisvale.lock";
inline constexpr int kStartFailureExitCode = 1;
// An abnormal end before the window runs, with no sentence for the person.
inline constexpr int kFatalExitCode = 101;
inline constexpr std::string_view kRestoreThreadFailed = "the folder-restore thread could not be started";

// What the hook reaches outside the shell; the test host replaces the parts that would touch the
// person's own machine.
struct SetupServices {
  std::function<std::optional<std::filesystem::path>()> resolve_app_data_dir;
  // Makes this process the one instance over `app_data_dir`, which exists, for the rest of its life.
  std::function<std::expected<void, platform::InstanceLockError>(const std::filesystem::path& app_data_dir)>
      claim_instance;
  // The computer's private network address, or none.
  std::function<std::optional<std::string>()> suggest_lan_address;
};

// The services of the real program; claim_instance takes the lock file kInstanceLockFileName in
// the folder and keeps it until the process ends.
SetupServices default_setup_services();

// The instance claimed ahead of setup, by a caller that must know before setup runs whether this
// process is the one instance.
struct InstanceClaim {
  // The application data folder whose instance this process holds; none when it holds none.
  std::optional<std::filesystem::path> app_data_dir;
  // The services for setup: the folder resolved here, and claim_instance answering for it with
  // what the claim here got.
  SetupServices services;
};

// Resolves the application data folder, makes it private and claims the instance in it through
// `services`, as setup does. A folder that cannot be resolved or made is left for setup to report.
InstanceClaim claim_instance_before_setup(const SetupServices& services);

// Creates `dir` (0700) and its missing parents; an existing folder of the user's own is made
// private. A symbolic link to a folder counts as that folder, which is the one made private.
// False when it is not a directory afterwards.
bool make_private_dir(const std::filesystem::path& dir);

// "Brisvale could not start." + blank line + the reason.
std::string start_failure_text(std::string_view reason);

void setup_app(AppHandle& app, const SetupServices& services);

}  // namespace brisvale::app
