// For tests that check which threads a piece of code leaves behind, and for code that forks: the
// threads of this process that still run, read from /proc. Header only; never part of a library.
//
// A joined thread can stay listed under /proc/self/task for a moment after the join returned:
// the kernel wakes the joiner before it unlists the task. Such a thread has left user space for
// good (it holds no lock of this process), and the kernel marks it exiting, so it is not counted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace brisvale::platform::test_support {

// The kernel's flag of a task that has begun to exit (PF_EXITING), in the flags field of
// /proc/<pid>/task/<tid>/stat.
inline constexpr unsigned long kTaskExitingFlag = 0x4;

// True when the task whose /proc folder is `task` still runs: its stat can be read and its flags
// do not say it is exiting.
inline bool task_still_runs(const std::filesystem::path& task) {
  std::ifstream in(task / "stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The name in parentheses may hold spaces and parentheses; the fields follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state, parent, group, session, terminal, terminal group, then the flags.
  std::istringstream fields(stat.substr(close + 1));
  std::string skipped;
  for (int i = 0; i < 6; ++i) fields >> skipped;
  unsigned long flags = 0;
  if (!(fields >> flags)) return false;
  return (flags & kTaskExitingFlag) == 0;
}

// The ids of this process's threads that have not begun to exit; none when /proc cannot be read.
inline std::set<pid_t> live_thread_ids() {
  std::set<pid_t> ids;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    if (task_still_runs(it->path())) ids.insert(static_cast<pid_t>(std::stol(it->path().filename().string())));
  }
  return ids;
}

inline size_t live_thread_count() { return live_thread_ids().size(); }

// The live threads to compare with later, taken once a thread was made and joined:
// ThreadSanitizer starts a thread of its own along with the first one a process makes.
inline std::set<pid_t> live_thread_baseline() {
  std::thread([] {}).join();
  return live_thread_ids();
}

// The live threads whose ids are not in `before`: those started since it was taken and still
// running. Threads of `before` that ended meanwhile do not matter.
inline std::set<pid_t> live_threads_since(const std::set<pid_t>& before) {
  std::set<pid_t> started;
  for (const pid_t id : live_thread_ids()) {
    if (!before.contains(id)) started.insert(id);
  }
  return started;
}

}  // namespace brisvale::platform::test_support
