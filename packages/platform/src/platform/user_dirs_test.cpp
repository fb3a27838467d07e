#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brisvale::platform {
namespace {

// Sets or unsets one environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(application_data_folder(), c.expected)
        << (c.data_home ? c.data_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace brisvale::platform
