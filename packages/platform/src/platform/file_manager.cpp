/*
 * Starts a program that outlives its caller, and falls back on that to open a location when GIO
 * cannot. The parent finds the program, builds argv and opens the null device, then forks twice;
 * the child in between exits at once and is all the parent waits for. Success therefore means that
 * both forks worked, not that execv did: its failure ends the grandchild with 127.
 */
#include "platform/file_manager.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/eintr.h"
#include "platform/unique_fd.h"

namespace brisvale::platform {
namespace {

// The executable the name stands for: itself when it holds a "/", else the first match on PATH.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // An empty entry means the current folder: "/bin::/opt" tries /bin, then ".", then /opt.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, OsError> launch_detached(const std::string& program, const std::vector<std::string>& args) {
  const auto executable = find_program(program);
  if (!executable) return std::unexpected(OsError{ENOENT});
  // Everything the children need is prepared here: after fork only async-signal-safe calls run.
  std::vector<std::string> owned{*executable};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of owned, so it must be complete before this loop:
  // growing it later could move them.
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_device) return std::unexpected(last_os_error());

  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(last_os_error());
  if (child == 0) {
    const pid_t grandchild = ::fork();
    // Exiting at once orphans the grandchild; _exit skips the exit handlers and the flushing of
    // buffers copied from the parent.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::setsid();
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_device.get(), fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (retry_on_eintr([&] { return ::waitpid(child, &status, 0); }) < 0) return std::unexpected(last_os_error());
  // The exit code carries no errno, so a failed second fork is reported as EAGAIN.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(OsError{EAGAIN});
  return {};
}

LocationShown show_location_in_file_manager(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return LocationShown::ByDefaultHandler;
  if (error) g_error_free(error);
  return launch_detached("xdg-open", {uri}) ? LocationShown::ByXdgOpen : LocationShown::NotStarted;
}

}  // namespace brisvale::platform
