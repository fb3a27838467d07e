#include "platform/file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/temp_dir.h"

namespace brisvale::platform {
namespace {

TEST(FileManager, DetachedProgramRunsAndLeavesNoChild) {
  auto dir = TempDir::create("brisvale-launch-");
  ASSERT_TRUE(dir.has_value());
  const auto script = dir->path() / "show-folder";
  const auto mark = dir->path() / "shown";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << mark.string() << ".tmp\" && mv \"" << mark.string() << ".tmp\" \""
        << mark.string() << "\"\n";
  }
  ::chmod(script.c_str(), 0700);
  ASSERT_TRUE(launch_detached(script.string(), {"/some folder"}).has_value());
  // The intermediate child was reaped by the call and the program is not our child.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  for (int i = 0; i < 6000 && !std::filesystem::exists(mark); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(mark);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "/some folder");
  EXPECT_EQ(launch_detached("brisvale-no-such-program", {}).error().code, ENOENT);
}

// A scheme no application handles: GIO refuses it, so only xdg-open can take it on, and that
// start is told apart from a handler's, since xdg-open cannot say whether anything opened.
TEST(FileManager, LocationNoHandlerTakesOnIsOnlyStartedByXdgOpen) {
  auto dir = TempDir::create("brisvale-launch-");
  ASSERT_TRUE(dir.has_value());
  const char* saved_path = std::getenv("PATH");
  const std::string saved = saved_path ? saved_path : "";
  const std::string uri = "brisvale-no-handler:///somewhere";

  ::setenv("PATH", dir->path().c_str(), 1);
  EXPECT_EQ(show_location_in_file_manager(uri), LocationShown::NotStarted);

  const auto opener = dir->path() / "xdg-open";
  {
    std::ofstream out(opener);
    out << "#!/bin/sh\nexit 0\n";
  }
  ::chmod(opener.c_str(), 0700);
  EXPECT_EQ(show_location_in_file_manager(uri), LocationShown::ByXdgOpen);
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace brisvale::platform
