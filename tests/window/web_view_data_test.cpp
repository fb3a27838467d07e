// The web view's data folder belongs to the one instance that claimed the application data
// folder first, through the instance lock and no lock of its own.
#include "app/shell/window/web_view_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/os/instance_lock.h"
#include "platform/temp_dir.h"

namespace brisvale::app {
namespace {

SetupServices services_over(const std::filesystem::path& app_data) {
  SetupServices services = default_setup_services();
  services.resolve_app_data_dir = [app_data] { return std::optional<std::filesystem::path>(app_data); };
  return services;
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(WebViewDataTest, FirstClaimGetsAPrivateFolderAndASecondOneNothing) {
  auto home = platform::TempDir::create("brisvale-webview-");
  ASSERT_TRUE(home);
  const auto app_data = home->path() / "app.brisvale.desktop";

  const InstanceClaim first = claim_instance_before_setup(services_over(app_data));
  EXPECT_EQ(first.app_data_dir, app_data);
  const auto dir = web_view_data_dir(first);
  EXPECT_EQ(dir, app_data / kWebViewFolderName);
  struct stat st {};
  ASSERT_EQ(::stat((app_data / kWebViewFolderName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The instance lock is the one lock in the folder.
  EXPECT_EQ(names_in(app_data), (std::set<std::string>{std::string(kInstanceLockFileName), kWebViewFolderName}));

  // flock(2) locks belong to an open file, so a second claim in this process stands for a second
  // instance.
  const InstanceClaim second = claim_instance_before_setup(services_over(app_data));
  EXPECT_FALSE(second.app_data_dir);
  EXPECT_FALSE(web_view_data_dir(second));
}

// Another instance holds the folder and has not made its web view's folder yet: this one must not
// make it (nor write into it) under that instance.
TEST(WebViewDataTest, ClaimHeldElsewhereLeavesTheFolderUntouched) {
  auto home = platform::TempDir::create("brisvale-webview-");
  ASSERT_TRUE(home);
  const auto app_data = home->path() / "app.brisvale.desktop";
  ASSERT_TRUE(std::filesystem::create_directory(app_data));
  auto other = platform::acquire_instance_lock(app_data / kInstanceLockFileName);
  ASSERT_TRUE(other);

  EXPECT_FALSE(web_view_data_dir(claim_instance_before_setup(services_over(app_data))));
  EXPECT_EQ(names_in(app_data), std::set<std::string>{std::string(kInstanceLockFileName)});
}

}  // namespace
}  // namespace brisvale::app
