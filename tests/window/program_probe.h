// What the window tests look at from outside a running program: the real program started in a
// process group of its own (ended with its whole group, its web engine's helpers included), the
// processes that descend from it, the files they keep open and the flock(2) locks they hold.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace brisvale::app {

// A program started in a process group of its own. Ending it kills the whole group (its web
// engine's helpers included) and reaps the program, whether the test that started it passed or not;
// until then the program stays unreaped, so the group id it signals is still the program's.
class SpawnedProgram {
 public:
  // Starts `program` with no arguments and `environment` (the test's own when empty), its
  // standard output and error going to `output` when one is given. None when it cannot start.
  static std::optional<SpawnedProgram> start(const std::string& program, std::vector<std::string> environment = {},
                                             const std::filesystem::path& output = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int started =
        posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environment.empty() ? environ : env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return std::nullopt;
    return SpawnedProgram(pid);
  }

  SpawnedProgram(SpawnedProgram&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)), ended_(std::exchange(other.ended_, false)) {}
  SpawnedProgram& operator=(SpawnedProgram&&) = delete;
  SpawnedProgram(const SpawnedProgram&) = delete;
  ~SpawnedProgram() { end(); }

  pid_t pid() const { return pid_; }

  // Whether the program has not ended. An ended program is left unreaped, so that its process id
  // (and with it the group id `end` signals) cannot be given to another process before `end`.
  bool running() {
    if (pid_ == 0 || ended_) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      ended_ = true;
    }
    return !ended_;
  }

  // Kills the program's process group, then reaps the program.
  void end() {
    if (pid_ == 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  explicit SpawnedProgram(pid_t pid) : pid_(pid) {}
  pid_t pid_ = 0;
  bool ended_ = false;
};

// The processes running now, by their folders in /proc.
inline std::vector<pid_t> process_ids() {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// The /proc links of the process's open descriptors ("/proc/PID/fd/N"); none once it has ended.
inline std::vector<std::filesystem::path> descriptor_links(pid_t pid) {
  std::vector<std::filesystem::path> links;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    links.push_back(fd.path());
  }
  return links;
}

// The processes that descend from `root` (its web engine's helpers, say), `root` included.
inline std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const pid_t pid : process_ids()) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(pid, parent);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// How many descriptors the processes hold on files below `folder`.
inline size_t open_files_below(const std::vector<pid_t>& processes, const std::filesystem::path& folder) {
  size_t count = 0;
  const std::string prefix = folder.string() + "/";
  for (pid_t pid : processes) {
    for (const auto& link : descriptor_links(pid)) {
      std::error_code error;
      auto target = std::filesystem::read_symlink(link, error);
      if (!error && target.string().starts_with(prefix)) ++count;
    }
  }
  return count;
}

// The processes that hold a flock(2) lock on `file`: those with a descriptor on the file itself
// (the device and inode stat(2) gives) whose /proc/PID/fdinfo names a flock lock taken by that
// process. /proc/locks cannot tell: it is one list of every lock on the machine, read in pieces
// while other processes take and drop locks, so on a busy machine a line can come twice or not at
// all; and the device it names need not be the one stat(2) reports. A process that inherited the
// descriptor sees the lock in its fdinfo under the taker's pid, and so does not count. None while
// the file does not exist; each holder once.
inline std::vector<pid_t> flock_holders(const std::filesystem::path& file) {
  struct stat wanted {};
  if (::stat(file.c_str(), &wanted) != 0) return {};
  std::vector<pid_t> holders;
  for (const pid_t pid : process_ids()) {
    const std::string taker = std::to_string(pid);
    const auto holds_lock = [&](const std::filesystem::path& link) {
      struct stat opened {};
      if (::stat(link.c_str(), &opened) != 0 || opened.st_dev != wanted.st_dev || opened.st_ino != wanted.st_ino) {
        return false;
      }
      // "lock:\t1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF"; a lock that waits has "->".
      std::ifstream info("/proc/" + taker + "/fdinfo/" + link.filename().string());
      for (std::string line; std::getline(info, line);) {
        if (!line.starts_with("lock:")) continue;
        std::istringstream fields(line.substr(5));
        std::string number, type, mode, access, pid_field;
        fields >> number >> type >> mode >> access >> pid_field;
        if (type == "FLOCK" && pid_field == taker) return true;
      }
      return false;
    };
    const auto links = descriptor_links(pid);
    if (std::any_of(links.begin(), links.end(), holds_lock)) holders.push_back(pid);
  }
  return holders;
}

}  // namespace brisvale::app
