// Test support: a workspace served to phones as the program serves it. The workspace opened in an
// application data folder, photo folders granted, and the pairing service started on 127.0.0.1
// over the desktop host of that workspace. Shared by the desktop half of the whole-program tests
// and by the benchmarks that play the phone. Header-only, so it stays out of the product library.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/host/workspace_host.h"
#include "app/workspace/workspace.h"
#include "pairing/server/controller.h"
#include "platform/try.h"

namespace brisvale::app::test_support {

struct ServedWorkspace {
  SharedWorkspace workspace;
  std::vector<std::string> folder_ids;  // in the order the folders were granted
  // Its service runs until stop_pairing or until the controller goes.
  std::shared_ptr<pairing::PairingController> controller;
};

// Opens the workspace in `data_folder`, grants each of `folders` and starts pairing on 127.0.0.1;
// otherwise the sentence why not.
inline std::expected<ServedWorkspace, std::string> serve_workspace(const std::filesystem::path& data_folder,
                                                                   const std::vector<std::filesystem::path>& folders) {
  ServedWorkspace served;
  served.workspace = BRISVALE_TRY_MAP(open_workspace(data_folder, std::nullopt), display_workspace_error);
  for (const auto& folder : folders) {
    const auto in_folder = [&](const FolderError& error) { return folder.string() + ": " + display_folder_error(error); };
    served.folder_ids.push_back(BRISVALE_TRY_MAP(grant_folder(*served.workspace, folder), in_folder).id);
  }
  served.controller =
      BRISVALE_TRY(pairing::open_pairing_controller(data_folder, std::make_shared<WorkspaceHost>(served.workspace)));
  BRISVALE_TRY(served.controller->start_pairing("127.0.0.1"));
  return served;
}

}  // namespace brisvale::app::test_support
