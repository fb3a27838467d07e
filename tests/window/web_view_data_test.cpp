// The web view's data folder belongs to the one instance that claimed it first.
#include "app/shell/window/web_view_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/os/instance_lock.h"
#include "platform/temp_dir.h"

namespace brisvale::app {
namespace {

TEST(WebViewDataTest, FirstClaimGetsAPrivateFolderAndASecondOneNothing) {
  auto home = platform::TempDir::create("brisvale-webview-");
  ASSERT_TRUE(home);
  const auto app_data = home->path() / "app.brisvale.desktop";

  auto first = claim_web_view_data(app_data);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dir, app_data / "webview");
  struct stat st {};
  ASSERT_EQ(::stat(first->dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // flock(2) locks belong to an open file, so a second claim in this process stands for a second
  // instance, and a claim after the first one closed for a later start.
  EXPECT_FALSE(claim_web_view_data(app_data));
  first.reset();
  EXPECT_TRUE(claim_web_view_data(app_data));
}

// Another instance holds the claim and has not made its folder yet: this one must not make it
// (nor write into it) under that instance.
TEST(WebViewDataTest, ClaimHeldElsewhereLeavesTheFolderUntouched) {
  auto home = platform::TempDir::create("brisvale-webview-");
  ASSERT_TRUE(home);
  const auto app_data = home->path() / "app.brisvale.desktop";
  ASSERT_TRUE(std::filesystem::create_directory(app_data));
  auto other = platform::acquire_instance_lock(app_data / kWebViewLockFileName);
  ASSERT_TRUE(other);

  EXPECT_FALSE(claim_web_view_data(app_data));
  EXPECT_FALSE(std::filesystem::exists(app_data / kWebViewFolderName));
}

}  // namespace
}  // namespace brisvale::app
