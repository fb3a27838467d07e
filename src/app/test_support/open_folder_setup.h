// Test support: a workspace in a temporary application data folder with photo folders opened in
// its registry and given a review session, as a grant would leave them. Header-only, so it
// stays out of the product library.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/records/review_session.h"
#include "app/test_support/temp_folder.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/scan.h"
#include "desktop/registry/registry.h"

namespace brisvale::app::test_support {

// Scans the folder into the registry and gives it an empty review session; the folder id.
inline std::string open_folder_in(DesktopWorkspace& workspace, const std::filesystem::path& path) {
  auto browser = workspace.browser.lock();
  EXPECT_TRUE(browser.has_value());
  auto prepared = desktop::prepare_open_folder(**browser, path);
  EXPECT_TRUE(prepared.has_value());
  std::string id;
  if (auto* open = std::get_if<desktop::AlreadyOpen>(&*prepared)) {
    id = open->listing.id;
  } else {
    auto scanned = desktop::scan_folder(std::move(std::get<desktop::ScanSeed>(*prepared)));
    EXPECT_TRUE(scanned.has_value());
    auto listing = desktop::insert_folder(**browser, std::move(*scanned));
    EXPECT_TRUE(listing.has_value());
    id = listing->id;
  }
  auto sessions = workspace.sessions.lock();
  EXPECT_TRUE(sessions.has_value());
  (**sessions).try_emplace(id);
  return id;
}

// A workspace whose Trash folders all lie in the temporary folder: XDG_DATA_HOME points there,
// so the home Trash of the photo folders' filesystem is inside it too.
class OpenFolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_ / "xdg").c_str(), 1);
    std::filesystem::create_directories(temp_ / "xdg");
    auto opened = open_workspace(temp_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << display_workspace_error(opened.error());
    workspace_ = *opened;
  }

  std::filesystem::path make_folder(const std::string& name) {
    const auto path = temp_ / name;
    std::filesystem::create_directories(path);
    return std::filesystem::canonical(path);
  }

  TempFolder temp_;
  SharedWorkspace workspace_;
};

}  // namespace brisvale::app::test_support
