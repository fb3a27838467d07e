#include "app/review/session_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/test_support/workspace_fixture.h"

namespace brisvale::app {
namespace {

using pairing::DecisionAction;
using test_support::make_decision;

std::string image_id(size_t i) {
  char id[16];
  std::snprintf(id, sizeof id, "img-%05zu", i);
  return id;
}

class SessionCommandsTest : public test_support::WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    folder_ = make_folder("Photos", {"a.jpg", "b.jpg", "c.jpg"});
    auto granted = grant_folder(*workspace_, folder_);
    ASSERT_TRUE(granted.has_value());
    listing_ = *granted;
  }

  const std::string& id() const { return listing_.id; }
  std::string item(const std::string& name) const {
    for (const auto& entry : listing_.items) {
      if (entry.name == name) return entry.id;
    }
    return {};
  }

  std::filesystem::path folder_;
  desktop::FolderListing listing_;
};

TEST_F(SessionCommandsTest, DiscardStoresFirstAndRaisesTheRevisionOnce) {
  add_decisions(id(), {make_decision(id(), item("a.jpg"), DecisionAction::Delete),
                       make_decision(id(), item("b.jpg"), DecisionAction::Skip)});
  const uint64_t revision = session_of(id()).revision;

  // Nothing to discard: success, nothing written.
  ASSERT_TRUE(discard_decision(*workspace_, id(), item("c.jpg")).has_value());
  EXPECT_EQ(session_of(id()).revision, revision);

  ASSERT_TRUE(discard_decision(*workspace_, id(), item("a.jpg")).has_value());
  const ReviewSession after = session_of(id());
  EXPECT_EQ(after.revision, revision + 1);
  EXPECT_FALSE(after.decisions.contains(item("a.jpg")));
  EXPECT_EQ(count_rows("SELECT revision FROM sessions WHERE folder_id='" + id() + "'"),
            static_cast<int64_t>(revision + 1));
  EXPECT_EQ(count_rows("SELECT count(*) FROM pending"), 1);
}

TEST_F(SessionCommandsTest, DiscardThatCannotBeStoredChangesNothingInMemory) {
  add_decisions(id(), {make_decision(id(), item("a.jpg"), DecisionAction::Delete)});
  const ReviewSession before = session_of(id());
  exec("CREATE TRIGGER refuse BEFORE DELETE ON pending BEGIN SELECT RAISE(FAIL,'no'); END");
  const auto refused = discard_decision(*workspace_, id(), item("a.jpg"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_session_command_error(refused.error()), "The folder memory could not be written.");
  EXPECT_EQ(session_of(id()), before);

  EXPECT_EQ(display_session_command_error(discard_decision(*workspace_, "unknown", "x").error()),
            "That folder is no longer open.");
  workspace_->workspace_lock.poison_for_test();
  EXPECT_EQ(display_session_command_error(discard_decision(*workspace_, id(), item("a.jpg")).error()),
            "The desktop workspace is unavailable. Restart the desktop app.");
}

TEST_F(SessionCommandsTest, OverviewNamesDecisionsAndDestinations) {
  std::filesystem::create_directories(folder_ / "Trip");
  std::filesystem::create_directories(folder_ / "caf\xc3\xa9");
  add_decisions(id(), {make_decision(id(), item("b.jpg"), DecisionAction::Keep, "Trip"),
                       make_decision(id(), item("a.jpg"), DecisionAction::Delete),
                       make_decision(id(), "gone-image", DecisionAction::Keep, "x-2f")});
  const auto overview = build_session_overview(*workspace_, id());
  ASSERT_TRUE(overview.has_value()) << display_session_command_error(overview.error());
  EXPECT_EQ(overview->session_id, "session-" + id());
  EXPECT_EQ(overview->folder_name, "Photos");
  EXPECT_EQ(overview->revision, session_of(id()).revision);
  EXPECT_EQ(overview->image_count, 3u);
  EXPECT_EQ(overview->destinations,
            (std::vector<std::pair<std::string, std::string>>{{"Trip", "Trip"}, {"x-636166c3a9", "caf\xc3\xa9"}}));
  ASSERT_EQ(overview->pending.size(), 3u);
  std::map<std::string, PendingEntry> by_id;
  for (const auto& entry : overview->pending) by_id.emplace(entry.image_id, entry);
  // Image-id order.
  for (size_t i = 1; i < overview->pending.size(); ++i) {
    EXPECT_LT(overview->pending[i - 1].image_id, overview->pending[i].image_id);
  }
  EXPECT_EQ(by_id.at(item("b.jpg")).filename, "b.jpg");
  EXPECT_EQ(by_id.at(item("b.jpg")).destination_name, "Trip");
  EXPECT_EQ(by_id.at(item("a.jpg")).destination_name, std::nullopt);
  EXPECT_EQ(by_id.at("gone-image").filename, "(unknown photo)");
  EXPECT_EQ(by_id.at("gone-image").destination_name, std::nullopt);  // "/" is no subfolder name

  EXPECT_EQ(display_session_command_error(build_session_overview(*workspace_, "unknown").error()),
            "That folder is no longer open.");
}

TEST(PlanDesktopOperations, OnlyApplicableDecisionsInImageOrder) {
  ReviewSession session;
  const std::string f = "folder";
  for (const auto& d : {make_decision(f, "d", DecisionAction::Delete), make_decision(f, "a", DecisionAction::Keep, "Trip"),
                        make_decision(f, "c", DecisionAction::Keep), make_decision(f, "b", DecisionAction::Skip)}) {
    session.decisions.emplace(d.image.id, d);
  }
  const auto operations = plan_desktop_operations(session);
  ASSERT_EQ(operations.size(), 2u);
  EXPECT_EQ(operations[0].decision, session.decisions.at("a"));
  EXPECT_EQ(operations[1].decision, session.decisions.at("d"));
  EXPECT_NE(operations[0].id, operations[1].id);
  for (const auto& operation : operations) {
    // "desktop-" and a lower-case version-4 UUID.
    ASSERT_EQ(operation.id.size(), 8u + 36u);
    EXPECT_EQ(operation.id.substr(0, 8), "desktop-");
    EXPECT_EQ(operation.id[8 + 14], '4');
  }
}

TEST(PlanDesktopOperations, TakesAtMostTenThousandInImageOrder) {
  ReviewSession session;
  for (size_t i = 0; i < kMaxDesktopBatchOperations + 1; ++i) {
    // Inserted in reverse so that order comes from the ids, not from insertion.
    const std::string id = image_id(kMaxDesktopBatchOperations - i);
    session.decisions.emplace(id, make_decision("folder", id, DecisionAction::Delete));
  }
  session.decisions.emplace("aaa-skip", make_decision("folder", "aaa-skip", DecisionAction::Skip));
  const auto operations = plan_desktop_operations(session);
  ASSERT_EQ(operations.size(), kMaxDesktopBatchOperations);
  EXPECT_EQ(operations.front().decision.image.id, image_id(0));
  EXPECT_EQ(operations.back().decision.image.id, image_id(kMaxDesktopBatchOperations - 1));
  std::set<std::string> ids;
  for (const auto& operation : operations) ids.insert(operation.id);
  EXPECT_EQ(ids.size(), operations.size());
}

}  // namespace
}  // namespace brisvale::app
