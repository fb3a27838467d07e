// Child processes: start a program with an argument vector, poll or wait for its end, kill it.
//
// A ChildProcess owns the child from start to reaping. Its destructor kills a child that has not
// been reaped yet and waits for it, so no child outlives its owner and none is left a zombie. The
// child gets only descriptors 0 to 2 (standard input and error are the null device, standard
// output the null device or a pipe whose read end the owner takes), and on request one more open
// file as descriptor 3; every signal at its default disposition with none blocked, the caller's
// environment, and the caller's working directory unless another is given. The program path is
// used as given: nothing is searched.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace brisvale::platform {

enum class ChildOutput { Null, Pipe };

// The descriptor number under which the child gets ChildOptions::inherited_fd.
inline constexpr int kInheritedChildFd = 3;

// The name the child can open the inherited file by: it names the same open file, so no path
// that another program could swap for a link between a check and the child's open is involved.
inline constexpr const char* kInheritedChildFdPath = "/proc/self/fd/3";

struct ChildOptions {
  ChildOutput output = ChildOutput::Null;
  // Given to the child as descriptor kInheritedChildFd when not negative.
  int inherited_fd = -1;
  // The child's working directory; the caller's when empty.
  std::filesystem::path working_directory;
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;

  bool success() const { return code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

class ChildProcess {
 public:
  // Starts `program` with `args` as argv[1..] (argv[0] is the program path). Failing to start
  // (a missing or non-executable program included) leaves nothing running.
  static std::expected<ChildProcess, OsError> spawn(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    ChildOutput output);
  static std::expected<ChildProcess, OsError> spawn(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The read end of the standard-output pipe (ChildOutput::Pipe only, once).
  UniqueFd take_stdout() { return std::move(stdout_); }

  // Without waiting: none while the child runs, its status once it has ended (it is then reaped).
  std::expected<std::optional<ExitStatus>, OsError> try_wait();

  // Waits without a time limit for the child to end and reaps it.
  std::expected<ExitStatus, OsError> wait();

  // Sends SIGKILL unless the child was already reaped. It still has to be waited for.
  std::expected<void, OsError> kill();

 private:
  ChildProcess(pid_t pid, UniqueFd stdout_pipe) : pid_(pid), stdout_(std::move(stdout_pipe)) {}
  void kill_and_reap() noexcept;
  OsError forget_lost_child();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd stdout_;
};

}  // namespace brisvale::platform
