// The window tests' handle on a started program: one that has ended stays unreaped until it is
// ended, so the group id that ending signals cannot belong to another process by then.
#include "program_probe.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <fstream>
#include <string>

#include "platform/temp_dir.h"

namespace brisvale::app {
namespace {

// Whether `pid` is a child of this process that has ended and is not yet reaped.
bool unreaped_child(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(SpawnedProgram, AnEndedProgramKeepsItsIdUntilItsGroupIsKilled) {
  // Processes orphaned below this one become its children, so the test can wait for the program's
  // helper after the program itself has ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto dir = platform::TempDir::create("program-probe-");
  ASSERT_TRUE(dir.has_value());
  const auto script = dir->path() / "program";
  const auto helper_file = dir->path() / "helper";
  {
    // A program that leaves a helper in its group and ends.
    std::ofstream out(script);
    out << "#!/bin/sh\nsleep 120 &\necho $! > '" << helper_file.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto program = SpawnedProgram::start(script.string());
  ASSERT_TRUE(program.has_value());
  const pid_t pid = program->pid();
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // it has ended

  EXPECT_FALSE(program->running());
  EXPECT_TRUE(unreaped_child(pid)) << "running() reaped the program before its group was killed";
  pid_t helper = 0;
  std::ifstream(helper_file) >> helper;
  ASSERT_GT(helper, 0);

  program->end();
  EXPECT_FALSE(unreaped_child(pid));
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the helper was not killed with the group";
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace brisvale::app
