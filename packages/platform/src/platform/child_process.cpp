/*
 * Starts a program with posix_spawn and keeps its pid, the read end of its output pipe and its
 * exit status. SpawnSetup first lists what the child does to its descriptors, directory and
 * signals before the program runs; spawn then wraps the new pid in a ChildProcess. The status is
 * the state that the other methods share: once it is set, by a successful wait or by finding the
 * child already gone, the pid is neither signalled nor waited for again.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/eintr.h"

extern char** environ;

namespace brisvale::platform {
namespace {

constexpr const char* kNullDevice = "/dev/null";

// A normal exit with 3 gives code 3 and signal 0; an end by SIGKILL gives no code and signal 9, so
// success() is false for it.
ExitStatus decode_wait_status(int raw) {
  if (WIFEXITED(raw)) return ExitStatus{WEXITSTATUS(raw), 0};
  return ExitStatus{std::nullopt, WIFSIGNALED(raw) ? WTERMSIG(raw) : 0};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // Only an object whose init succeeded may be destroyed, and prepare can return between the two
  // inits.
  bool actions_ready = false;
  bool attributes_ready = false;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }

  // Returns 0 or an errno value.
  int prepare(int stdout_write_end, const ChildOptions& options) {
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    actions_ready = true;
    rc = posix_spawnattr_init(&attributes);
    if (rc != 0) return rc;
    attributes_ready = true;

    // The child carries out the file actions in the order they are added, so the order below
    // matters.
    rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
    if (rc == 0) {
      rc = stdout_write_end >= 0
               ? posix_spawn_file_actions_adddup2(&actions, stdout_write_end, STDOUT_FILENO)
               : posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
    }
    if (rc == 0) {
      rc = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, kNullDevice, O_WRONLY, 0);
    }
    int last_kept = STDERR_FILENO;
    if (rc == 0 && options.inherited_fd >= 0) {
      // The copy made by dup2 has no FD_CLOEXEC; glibc clears the flag also when the descriptor
      // already has that number.
      rc = posix_spawn_file_actions_adddup2(&actions, options.inherited_fd, kInheritedChildFd);
      last_kept = kInheritedChildFd;
    }
    if (rc == 0 && !options.working_directory.empty()) {
      // The program is executed after the file actions, so a relative program path is looked up
      // from this directory.
      rc = posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }
    // Descriptors opened elsewhere without O_CLOEXEC still never reach the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, last_kept + 1);
    if (rc != 0) return rc;

    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise pass through exec to the child.
    rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
  }
};

}  // namespace

std::expected<ChildProcess, OsError> ChildProcess::spawn(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         ChildOutput output) {
  ChildOptions options;
  options.output = output;
  return spawn(program, args, options);
}

std::expected<ChildProcess, OsError> ChildProcess::spawn(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const ChildOptions& options) {
  UniqueFd read_end;
  UniqueFd write_end;
  if (options.output == ChildOutput::Pipe) {
    int fds[2];
    // Setting close-on-exec as the pipe is made leaves no moment in which a program started by
    // another thread could inherit an end and hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }

  SpawnSetup setup;
  if (int rc = setup.prepare(write_end.get(), options); rc != 0) return std::unexpected(OsError{rc});

  const std::string program_text = program.string();
  std::vector<char*> argv;
  // Two more than the arguments: the program path in front and the null pointer that ends the
  // vector. The pointers refer to `program_text` and `args`, which must stay unchanged until the
  // spawn returns.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes,
                               argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(OsError{rc});
  return ChildProcess(pid, std::move(read_end));
}

// The source is left with pid -1 and no status, so its destructor does nothing and waiting on it
// gives ECHILD.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdout_(std::move(other.stdout_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child owned so far is ended before its pid is overwritten, or nobody would reap it. The
    // self check keeps an object from killing its own child.
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdout_ = std::move(other.stdout_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

// Killing comes first because wait() has no time limit.
void ChildProcess::kill_and_reap() noexcept {
  if (pid_ < 0 || status_) return;
  (void)kill();
  (void)wait();
}

std::expected<std::optional<ExitStatus>, OsError> ChildProcess::try_wait() {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ < 0) return std::unexpected(OsError{ECHILD});
  int raw = 0;
  const pid_t got = retry_on_eintr([&] { return ::waitpid(pid_, &raw, WNOHANG); });
  if (got < 0) return std::unexpected(forget_lost_child());
  // With WNOHANG, 0 means that the child exists but has not ended.
  if (got == 0) return std::optional<ExitStatus>();
  status_ = decode_wait_status(raw);
  return status_;
}

std::expected<ExitStatus, OsError> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ < 0) return std::unexpected(OsError{ECHILD});
  int raw = 0;
  const pid_t got = retry_on_eintr([&] { return ::waitpid(pid_, &raw, 0); });
  if (got < 0) return std::unexpected(forget_lost_child());
  status_ = decode_wait_status(raw);
  return *status_;
}

// Both waits come here when waitpid fails. After ECHILD the stored status has no code and signal
// 0: this call reports the error, later waits return that status, and kill() does nothing.
OsError ChildProcess::forget_lost_child() {
  const OsError error = last_os_error();
  // Someone else reaped it: its pid may already name another process, so never signal it again.
  if (error.code == ECHILD) status_ = ExitStatus{};
  return error;
}

std::expected<void, OsError> ChildProcess::kill() {
  // Until it is reaped the child's pid cannot belong to another process.
  if (pid_ < 0 || status_) return {};
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace brisvale::platform
