// Test support: a workspace in a temporary application data folder beside a photo folder, with
// helpers that store pending decisions as the phone would and reopen the workspace as a new
// start of the program would. Header-only, so it stays out of the product library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records/review_records.h"
#include "app/records/review_session.h"
#include "app/store/folder_memory_store.h"
#include "app/test_support/temp_folder.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/file_revision.h"
#include "desktop/browser/media_kind.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/registry/registry.h"

namespace brisvale::app::test_support {

inline pairing::PendingDecision make_decision(const std::string& folder_id, const std::string& image_id,
                                              pairing::DecisionAction action,
                                              std::optional<std::string> destination_id = std::nullopt) {
  pairing::PendingDecision decision;
  decision.image = pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, folder_id}, image_id};
  decision.revision = 1;
  // No revision of the photo yet: `add_decisions` gives it the photo's.
  decision.expected_image_revision.clear();
  decision.action = action;
  if (destination_id) decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, *destination_id};
  return decision;
}

class WorkspaceFixture : public ::testing::Test {
 protected:
  void SetUp() override { reopen_workspace(); }

  // A new start: the old workspace is dropped and the same application data folder opened.
  void reopen_workspace() {
    workspace_.reset();
    auto opened = open_workspace(root_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << display_workspace_error(opened.error());
    workspace_ = *opened;
  }

  std::filesystem::path make_folder(const std::string& name, const std::vector<std::string>& files) {
    const std::filesystem::path folder = root_ / name;
    std::filesystem::create_directories(folder);
    for (const auto& file : files) write_file_bytes(folder / file, "x");
    return folder;
  }

  // A decision on a photo of the open folder carries that photo's revision, as the phone sends it
  // (the content hash, a video's metadata tag), unless it has one already.
  pairing::PendingDecision with_photo_revision(const std::string& folder_id, pairing::PendingDecision decision) {
    if (!decision.expected_image_revision.empty()) return decision;
    std::optional<std::filesystem::path> relative;
    std::optional<desktop::AuthorizedFolder> root;
    {
      auto browser = workspace_->browser.lock();
      if (!browser) return decision;
      relative = desktop::item_relative_path(**browser, folder_id, decision.image.id);
      root = desktop::folder_root(**browser, folder_id);
    }
    if (!relative || !root) return decision;
    if (desktop::is_video_path(relative->native())) {
      if (auto tag = desktop::file_revision(*root, *relative)) decision.expected_image_revision = *tag;
    } else if (auto fingerprint = desktop::hash_file_stable(*root, *relative)) {
      decision.expected_image_revision = desktop::fingerprint_hash_hex(*fingerprint);
    }
    return decision;
  }

  // Stores the decisions (each with its photo's revision) and puts them in the in-memory session,
  // one revision step.
  void add_decisions(const std::string& folder_id, std::vector<pairing::PendingDecision> decisions) {
    for (auto& decision : decisions) decision = with_photo_revision(folder_id, std::move(decision));
    auto sessions = workspace_->sessions.lock();
    ASSERT_TRUE(sessions.has_value());
    ReviewSession& session = (**sessions)[folder_id];
    ReviewSessionWrite change;
    change.folder_id = folder_id;
    change.revision = session.revision + 1;
    for (const auto& decision : decisions) {
      std::string text;
      write_pending_decision(text, decision);
      change.upserts.push_back(PendingRow{decision.image.id, text});
    }
    ASSERT_TRUE(save_review_session(workspace_->folder_memory, change).has_value());
    for (const auto& decision : decisions) session.decisions.insert_or_assign(decision.image.id, decision);
    session.revision = change.revision;
  }

  ReviewSession session_of(const std::string& folder_id) {
    auto sessions = workspace_->sessions.lock();
    EXPECT_TRUE(sessions.has_value());
    auto found = (**sessions).find(folder_id);
    return found == (**sessions).end() ? ReviewSession{0, {}} : found->second;
  }

  int64_t count_rows(const std::string& sql) {
    auto db = lock_folder_memory(workspace_->folder_memory);
    EXPECT_TRUE(db.has_value());
    auto value = (**db).query_int(sql);
    EXPECT_TRUE(value.has_value()) << sql;
    return value.value_or(-1);
  }

  void exec(const std::string& sql) {
    auto db = lock_folder_memory(workspace_->folder_memory);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((**db).exec(sql).has_value()) << sql;
  }

  TempFolder root_;
  SharedWorkspace workspace_;
};

}  // namespace brisvale::app::test_support
