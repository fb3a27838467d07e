/*
 * Runs the application data folder through combinations of XDG_DATA_HOME and HOME: absolute,
 * relative, empty and unset, where a null pointer stands for unset.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/test_support/scoped_env.h"

namespace brisvale::platform {
namespace {

using test_support::ScopedEnv;

TEST(UserDirs, ApplicationDataFolderFollowsDataHomeRules) {
  struct Case {
    const char* data_home;
    const char* home;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"/data", "/home/u", "/data/app.brisvale.desktop"},
      {"relative/data", "/home/u", "/home/u/.local/share/app.brisvale.desktop"},
      {"", "/home/u", "/home/u/.local/share/app.brisvale.desktop"},
      {nullptr, "/home/u", "/home/u/.local/share/app.brisvale.desktop"},
      {nullptr, "home/u", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both variables are set for every case, so the result does not depend on the environment the
    // tests were started in. The guards live for one pass of the loop.
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(application_data_folder(), c.expected)
        << (c.data_home ? c.data_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace brisvale::platform
