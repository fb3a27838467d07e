/*
 * Tests discarding a decision, the overview reply and the planning of operations. The discard and
 * overview tests run against a fixture workspace with a real folder and database, and compare the
 * session in memory with the stored rows. The planning tests need no workspace, since the planner
 * works from a ReviewSession alone. Expected ids and revisions are read from the workspace at run
 * time instead of being written into the tests.
 */
#include "app/review/session_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Pads the number to five digits so that string order equals numeric order up to 99999: 7 gives
// "img-00007", which sorts before "img-10000". Without the padding, "img-10" would sort before
// "img-9" and the order checks would fail.
std::string image_id(size_t i) {
  char id[16];
  std::snprintf(id, sizeof id, "img-%05zu", i);
  return id;
}

class SessionCommandsTest : public test_support::WorkspaceFixture {
 protected:
  // The base set-up runs first because the steps after it use the fixture's folder helper and
  // workspace. The grant's listing is kept, as it is where the tests get the folder id and the
  // image ids.
  void SetUp() override {
    WorkspaceFixture::SetUp();
    folder_ = make_folder("Photos", {"a.jpg", "b.jpg", "c.jpg"});
    auto granted = grant_folder(*workspace_, folder_);
    ASSERT_TRUE(granted.has_value());
    listing_ = *granted;
  }

  const std::string& id() const { return listing_.id; }
  // Gives an empty string for a name that is not in the listing.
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
  // Read after the decisions are added, so the checks measure only what the discards do.
  const uint64_t revision = session_of(id()).revision;

  // Nothing to discard: success, nothing written.
  ASSERT_TRUE(discard_decision(*workspace_, id(), item("c.jpg")).has_value());
  EXPECT_EQ(session_of(id()).revision, revision);

  ASSERT_TRUE(discard_decision(*workspace_, id(), item("a.jpg")).has_value());
  const ReviewSession after = session_of(id());
  EXPECT_EQ(after.revision, revision + 1);
  EXPECT_FALSE(after.decisions.contains(item("a.jpg")));
  // The stored revision must equal the one in memory, as the two would otherwise disagree when the
  // session is next loaded.
  EXPECT_EQ(count_rows("SELECT revision FROM sessions WHERE folder_id='" + id() + "'"),
            static_cast<int64_t>(revision + 1));
  // Two decisions were added and one discarded, so only the row of b.jpg is left.
  EXPECT_EQ(count_rows("SELECT count(*) FROM pending"), 1);
}

TEST_F(SessionCommandsTest, DiscardThatCannotBeStoredChangesNothingInMemory) {
  add_decisions(id(), {make_decision(id(), item("a.jpg"), DecisionAction::Delete)});
  const ReviewSession before = session_of(id());
  // The trigger makes SQLite fail any row delete on the pending table, which stands for a folder
  // memory that cannot be written.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON pending BEGIN SELECT RAISE(FAIL,'no'); END");
  const auto refused = discard_decision(*workspace_, id(), item("a.jpg"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_session_command_error(refused.error()), "The folder memory could not be written.");
  // Compares the whole session, so a raised revision would fail here as well as a lost decision.
  EXPECT_EQ(session_of(id()), before);

  EXPECT_EQ(display_session_command_error(discard_decision(*workspace_, "unknown", "x").error()),
            "That folder is no longer open.");
  // Poisoning comes last because it also affects later commands. The trigger is still in place, so
  // the workspace sentence shows that the lock failure is reported before any write is tried.
  workspace_->workspace_lock.poison_for_test();
  EXPECT_EQ(display_session_command_error(discard_decision(*workspace_, id(), item("a.jpg")).error()),
            "The desktop workspace is unavailable. Restart the desktop app.");
}

// The reply text of the Review screen's poll, member for member and byte for byte, for a session
// that mixes every kind of entry: listed and unlisted photos, names that need escapes, each
// action, a destination that is a subfolder, one in hex form, one that decodes to no plain name
// and one that is its own name without a subfolder of that name.
TEST_F(SessionCommandsTest, OverviewReplyTextOfAMixedSession) {
  const std::vector<std::string> names = {"a.jpg", "say \"cheese\".jpg", "IMG 0001 (copy).jpg", "\xc3\x89t\xc3\xa9.jpg",
                                          "skip.jpg", "kept.jpg"};
  const auto folder = make_folder("Mixed", names);
  std::filesystem::create_directories(folder / "Trip");
  std::filesystem::create_directories(folder / "caf\xc3\xa9");
  const auto granted = grant_folder(*workspace_, folder);
  ASSERT_TRUE(granted.has_value());
  const std::string& mixed = granted->id;
  // Falls back to an empty id, which the assertion in the loop over the entries catches.
  const auto listed = [&](const std::string& name) {
    for (const auto& entry : granted->items) {
      if (entry.name == name) return entry.id;
    }
    return std::string();
  };
  // One expected element of "pending". The filename is already escaped but has no quotes around
  // it, while the destination is a complete JSON value, either null or a quoted string.
  struct Entry {
    std::string image_id;
    std::string filename;  // as written, escaped
    DecisionAction action;
    std::optional<std::string> destination_id;
    std::string destination;  // as written
    bool applicable;
  };
  // A destination id makes an entry applicable whatever its action, so the Skip to "Trip" counts
  // and the plain Skip and Keep do not. The hex digits 63 61 66 c3 a9 are the UTF-8 bytes of
  // "café". "x-2f" decodes to a slash, which is no plain name, so it shows null yet stays
  // applicable. "zz" is not hex, so "x-zz" is shown as it stands.
  std::vector<Entry> entries = {
      {listed("a.jpg"), "a.jpg", DecisionAction::Delete, std::nullopt, "null", true},
      {listed(names[1]), R"(say \"cheese\".jpg)", DecisionAction::Keep, "Trip", R"("Trip")", true},
      {listed(names[2]), "IMG 0001 (copy).jpg", DecisionAction::Keep, "x-636166c3a9", "\"caf\xc3\xa9\"", true},
      {listed(names[3]), names[3], DecisionAction::Skip, "Trip", R"("Trip")", true},
      {listed("skip.jpg"), "skip.jpg", DecisionAction::Skip, std::nullopt, "null", false},
      {listed("kept.jpg"), "kept.jpg", DecisionAction::Keep, std::nullopt, "null", false},
      {"gone-slash", "(unknown photo)", DecisionAction::Keep, "x-2f", "null", true},
      {"gone-own-id", "(unknown photo)", DecisionAction::Keep, "x-zz", R"("x-zz")", true},
      {"gone-delete", "(unknown photo)", DecisionAction::Delete, std::nullopt, "null", true},
  };
  std::vector<pairing::PendingDecision> decisions;
  for (const Entry& entry : entries) {
    ASSERT_FALSE(entry.image_id.empty()) << entry.filename;
    decisions.push_back(make_decision(mixed, entry.image_id, entry.action, entry.destination_id));
  }
  add_decisions(mixed, decisions);
  // The reply lists decisions by image id, and the ids of the listed photos are known only after
  // the grant, so the expected order is worked out here.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.image_id < b.image_id; });

  std::string expected = R"({"sessionId":"session-)" + mixed + R"(","folderId":")" + mixed +
                         R"(","folderName":"Mixed","revision":)" + std::to_string(session_of(mixed).revision) +
                         R"(,"imageCount":6,"state":"inPlace","keptAside":0,"destinations":[{"id":"Trip","name":"Trip"},)" +
                         "{\"id\":\"x-636166c3a9\",\"name\":\"caf\xc3\xa9\"}],\"pending\":[";
  for (const Entry& entry : entries) {
    // Before the first entry the text ends in "[", and after each entry in "}", so a comma goes
    // only between entries.
    if (expected.back() == '}') expected += ",";
    expected += R"({"imageId":")" + entry.image_id + R"(","filename":")" + entry.filename + R"(","action":")" +
                std::string(pairing::decision_action_word(entry.action)) + R"(","destination":)" + entry.destination +
                R"(,"applicable":)" + (entry.applicable ? "true" : "false") + "}";
  }
  expected += "]}";
  const auto text = build_session_overview(*workspace_, mixed);
  ASSERT_TRUE(text.has_value()) << display_session_command_error(text.error());
  EXPECT_EQ(*text, expected);

  // Without a pending decision every member is still written.
  {
    // The block ends the hold on the sessions mutex before the overview is built, which takes that
    // mutex itself. Clearing the map directly touches neither the stored rows nor the revision.
    auto sessions = workspace_->sessions.lock();
    ASSERT_TRUE(sessions.has_value());
    (**sessions)[mixed].decisions.clear();
  }
  EXPECT_EQ(build_session_overview(*workspace_, mixed).value(),
            R"({"sessionId":"session-)" + mixed + R"(","folderId":")" + mixed +
                R"(","folderName":"Mixed","revision":)" + std::to_string(session_of(mixed).revision) +
                R"(,"imageCount":6,"state":"inPlace","keptAside":0,"destinations":[{"id":"Trip","name":"Trip"},)" +
                "{\"id\":\"x-636166c3a9\",\"name\":\"caf\xc3\xa9\"}],\"pending\":[]}");

  EXPECT_EQ(display_session_command_error(build_session_overview(*workspace_, "unknown").error()),
            "That folder is no longer open.");
}

TEST(PlanDesktopOperations, OnlyApplicableDecisionsInImageOrder) {
  ReviewSession session;
  const std::string f = "folder";
  // "a" has a destination and "d" is a delete, so both are planned. "c" and "b" have neither and
  // are dropped. They are listed out of order so that the result must follow the image ids.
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
    // Eight digits, a hyphen, four digits and a hyphen come first in a UUID, which puts the
    // version digit at offset 14 after the prefix.
    EXPECT_EQ(operation.id[8 + 14], '4');
  }
}

TEST(PlanDesktopOperations, TakesAtMostTenThousandInImageOrder) {
  ReviewSession session;
  // Makes one delete more than the limit, with ids from "img-10000" down to "img-00000".
  for (size_t i = 0; i < kMaxDesktopBatchOperations + 1; ++i) {
    // Inserted in reverse so that order comes from the ids, not from insertion.
    const std::string id = image_id(kMaxDesktopBatchOperations - i);
    session.decisions.emplace(id, make_decision("folder", id, DecisionAction::Delete));
  }
  // Sorts before every "img-" id. If a decision that is not applicable used up a place in the
  // batch, only 9,999 operations would come back.
  session.decisions.emplace("aaa-skip", make_decision("folder", "aaa-skip", DecisionAction::Skip));
  const auto operations = plan_desktop_operations(session);
  ASSERT_EQ(operations.size(), kMaxDesktopBatchOperations);
  EXPECT_EQ(operations.front().decision.image.id, image_id(0));
  // The last planned image is "img-09999"; "img-10000" is the one left over.
  EXPECT_EQ(operations.back().decision.image.id, image_id(kMaxDesktopBatchOperations - 1));
  // A set drops duplicates, so equal sizes mean that no operation id was used twice.
  std::set<std::string> ids;
  for (const auto& operation : operations) ids.insert(operation.id);
  EXPECT_EQ(ids.size(), operations.size());
}

}  // namespace
}  // namespace brisvale::app
