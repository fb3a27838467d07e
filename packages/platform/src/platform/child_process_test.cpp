/*
 * Starts real programs through ChildProcess and checks what the parent sees of them: captured
 * output, exit statuses, a failed start, the descriptors and folder a child receives, and its end
 * by kill or with its owner. Tests that capture output read the pipe to its end before they wait,
 * so a child cannot block on a full pipe while the parent waits for it. The owner test asks the
 * kernel about the pid instead of relying on the object.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/temp_dir.h"

namespace brisvale::platform {
namespace {

std::vector<std::string> shell(std::string script) { return {"-c", std::move(script)}; }

// Reads until every write end of the pipe is closed. A read error ends the loop too, and the text
// gathered so far is returned.
std::string read_all(UniqueFd fd) {
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  return out;
}

// With WNOHANG, waitpid gives 0 for a child still running, its pid for a zombie, and -1 once it
// has been reaped. A zombie counts as unreaped here, but this very call reaps it.
bool is_unreaped_child(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) >= 0;
}

TEST(ChildProcess, CapturesOutputAndExitCodes) {
  struct Case {
    std::string script;
    std::string output;
    // Exit code, then signal: {3, 0} is a normal exit with code 3, while {nullopt, SIGTERM} is a
    // death by signal, which has no exit code.
    ExitStatus status;
  } cases[] = {
      {"printf hello", "hello", {0, 0}},
      {"printf partial; exit 3", "partial", {3, 0}},
      {"kill -TERM $$", "", {std::nullopt, SIGTERM}},
  };
  for (const Case& c : cases) {
    auto child = ChildProcess::spawn("/bin/sh", shell(c.script), ChildOutput::Pipe);
    ASSERT_TRUE(child.has_value()) << c.script;
    EXPECT_EQ(read_all(child->take_stdout()), c.output) << c.script;
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status) << c.script;
    EXPECT_EQ(child->try_wait().value(), c.status) << "the status is kept once reaped";
  }
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  // The failure must come back from spawn itself, not later as the exit status of a child.
  auto child = ChildProcess::spawn("/nonexistent/program", {}, ChildOutput::Pipe);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().kind(), OsErrorKind::NotFound);
}

TEST(ChildProcess, GetsOnlyTheNullDeviceAndItsPipe) {
  // A descriptor opened without O_CLOEXEC must still not reach the child.
  UniqueFd leaky(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaky.valid());
  // readlink reports its own descriptors, inherited from the shell, while $$ names the shell, so
  // the last test looks in the shell's table. A leak would add a third line to the output.
  const std::string script =
      "readlink /proc/self/fd/0; readlink /proc/self/fd/2; "
      "if [ -e /proc/$$/fd/" + std::to_string(leaky.get()) + " ]; then echo leaked; fi";
  auto child = ChildProcess::spawn("/bin/sh", shell(script), ChildOutput::Pipe);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(read_all(child->take_stdout()), "/dev/null\n/dev/null\n");
  EXPECT_TRUE(child->wait()->success());
}

// The child reads the inherited file by its descriptor, whatever its name says by then, and
// runs in the folder it was given.
TEST(ChildProcess, InheritsOneFileAndStartsInTheGivenFolder) {
  auto temp = TempDir::create("child-");
  ASSERT_TRUE(temp.has_value());
  const std::filesystem::path file = temp->path() / "video.mp4";
  std::ofstream(file) << "the real bytes";
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  std::filesystem::remove(file);
  std::ofstream(temp->path() / "other") << "other bytes";
  std::filesystem::create_symlink(temp->path() / "other", file);

  // The file has no final newline, so echo puts the folder from pwd on a line of its own.
  const std::string script = std::string("cat ") + kInheritedChildFdPath + "; echo; pwd";
  ChildOptions options;
  options.output = ChildOutput::Pipe;
  options.inherited_fd = fd.get();
  options.working_directory = temp->path();
  auto child = ChildProcess::spawn("/bin/sh", shell(script), options);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(read_all(child->take_stdout()), "the real bytes\n" + temp->path().native() + "\n");
  EXPECT_TRUE(child->wait()->success());
}

TEST(ChildProcess, KillEndsARunningChild) {
  auto child = ChildProcess::spawn("/bin/sleep", {"30"}, ChildOutput::Null);
  ASSERT_TRUE(child.has_value());
  // The outer value says the look succeeded; the empty optional inside says the child has not
  // ended yet.
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  ASSERT_TRUE(child->kill().has_value());
  EXPECT_EQ(child->wait().value(), (ExitStatus{std::nullopt, SIGKILL}));
  EXPECT_TRUE(child->kill().has_value()) << "killing a reaped child does nothing";
}

TEST(ChildProcess, OwnerEndKillsAndReapsTheChild) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::spawn("/bin/sleep", {"30"}, ChildOutput::Null);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // The pid must follow the move, and the end of both objects at the closing brace must leave no
    // child.
    ChildProcess moved = std::move(*child);
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_TRUE(is_unreaped_child(pid));
  }
  EXPECT_FALSE(is_unreaped_child(pid)) << "no zombie is left behind";

  auto first = ChildProcess::spawn("/bin/sleep", {"30"}, ChildOutput::Null);
  auto second = ChildProcess::spawn("/bin/sleep", {"30"}, ChildOutput::Null);
  ASSERT_TRUE(first && second);
  const pid_t replaced = first->pid();
  *first = std::move(*second);
  EXPECT_FALSE(is_unreaped_child(replaced)) << "assignment ends the child it replaces";
}

}  // namespace
}  // namespace brisvale::platform
