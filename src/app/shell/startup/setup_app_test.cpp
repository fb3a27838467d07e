#include "app/shell/startup/setup_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/shell/startup/app_state.h"
#include "app/shell/testing/fake_app.h"
#include "app/testing/temp_folder.h"

namespace brisvale::app {
namespace {

using testing::ExitRequested;
using testing::FakeApp;

SetupServices services_for(std::optional<std::filesystem::path> dir) {
  SetupServices services = default_setup_services();
  services.resolve_app_data_dir = [dir] { return dir; };
  return services;
}

int exit_code_of_setup(FakeApp& app, const SetupServices& services) {
  try {
    setup_app(app, services);
  } catch (const ExitRequested& exit) {
    return exit.code;
  }
  return -1;
}

TEST(SetupAppTest, FirstStartMakesThePrivateDataFolderAndRegistersTheState) {
  app::testing::TempFolder home;
  FakeApp app;
  const auto dir = home / "data" / "app.brisvale.desktop";
  EXPECT_EQ(exit_code_of_setup(app, services_for(dir)), -1);
  EXPECT_TRUE(app.dialogs.empty());
  auto state = app.states().get<AppState>();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->workspace);
  EXPECT_EQ(state->workspace->trash_dir, dir / "trash");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir / "brisvale.lock"));
}

TEST(SetupAppTest, AnExistingDataFolderIsMadePrivate) {
  app::testing::TempFolder home;
  const auto dir = home / "app.brisvale.desktop";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  FakeApp app;
  EXPECT_EQ(exit_code_of_setup(app, services_for(dir)), -1);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SetupAppTest, UnresolvableDataFolderShowsUnknownPathAndExitsOne) {
  FakeApp app;
  EXPECT_EQ(exit_code_of_setup(app, services_for(std::nullopt)), 1);
  ASSERT_EQ(app.dialogs.size(), 1u);
  EXPECT_EQ(app.dialogs[0], "Brisvale|Brisvale could not start.\n\nunknown path");
  EXPECT_FALSE(app.states().get<AppState>());
}

TEST(SetupAppTest, DamagedFolderKeyEndsTheStartWithItsSentence) {
  app::testing::TempFolder home;
  const auto dir = home / "app.brisvale.desktop";
  std::filesystem::create_directories(dir);
  app::testing::write_file_bytes(dir / "folder-id.key", "short");
  FakeApp app;
  EXPECT_EQ(exit_code_of_setup(app, services_for(dir)), 1);
  ASSERT_EQ(app.dialogs.size(), 1u);
  EXPECT_EQ(app.dialogs[0], "Brisvale|" + start_failure_text(display_workspace_error(WorkspaceError::FolderKeyDamaged)));
  EXPECT_FALSE(app.states().get<AppState>());
}

}  // namespace
}  // namespace brisvale::app
