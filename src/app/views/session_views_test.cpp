#include "app/views/session_views.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/test_support/workspace_fixture.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::app {
namespace {

using test_support::make_decision;

class SessionViewsTest : public test_support::WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    folder_ = make_folder("Photos", {"a.jpg"});
    auto listing = grant_folder(*workspace_, folder_);
    ASSERT_TRUE(listing.has_value());
    folder_id_ = listing->id;
  }

  // Decisions on images "img-000" ... in image-id order.
  void add_decisions(size_t count) {
    std::vector<pairing::PendingDecision> decisions;
    for (size_t i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "img-%03zu", i);
      decisions.push_back(make_decision(folder_id_, id, pairing::DecisionAction::Delete));
    }
    WorkspaceFixture::add_decisions(folder_id_, decisions);
  }

  const pairing::JsonObject& reply(std::string_view kind, std::optional<DecisionPage> page) {
    reply_ = build_decisions_reply(*workspace_, folder_id_, kind, page);
    EXPECT_TRUE(reply_.has_value());
    static const pairing::JsonObject empty;
    return reply_ && reply_->as_object() ? *reply_->as_object() : empty;
  }

  std::vector<std::string> image_ids(const pairing::JsonObject& object) {
    std::vector<std::string> ids;
    for (const auto& d : *object.find("decisions")->as_array()) {
      ids.push_back(*d.as_object()->find("image")->as_object()->find("id")->as_string());
    }
    return ids;
  }

  std::filesystem::path folder_;
  std::string folder_id_;
  std::optional<pairing::JsonValue> reply_;
};

TEST_F(SessionViewsTest, DecisionPagesWithSaturatingCursor) {
  add_decisions(250);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t cursor;
    uint32_t limit;
    size_t count;
    std::string first;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {0, 100, 100, "img-000", "100"},
      {200, 100, 50, "img-200", std::nullopt},
      {249, 1, 1, "img-249", std::nullopt},
      {150, 100, 100, "img-150", std::nullopt},  // ends exactly at the total
      {250, 100, 0, "", std::nullopt},
      {kMax, 100, 0, "", std::nullopt},
      {kMax - 50, 100, 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto& object = reply("decisions", DecisionPage{c.cursor, c.limit});
    const auto ids = image_ids(object);
    EXPECT_EQ(ids.size(), c.count) << c.cursor;
    if (!ids.empty()) {
      EXPECT_EQ(ids.front(), c.first);
    }
    const pairing::JsonValue* next = object.find("nextCursor");
    ASSERT_NE(next, nullptr);
    if (c.next) {
      ASSERT_NE(next->as_string(), nullptr) << c.cursor;
      EXPECT_EQ(*next->as_string(), *c.next);
    } else {
      EXPECT_TRUE(next->is_null()) << c.cursor;
    }
    EXPECT_EQ(*object.find("type")->as_string(), "decisions");
  }
}

TEST_F(SessionViewsTest, ResumeCarriesTheFirstHundredAndNoCursor) {
  add_decisions(150);
  const auto& object = reply("session", DecisionPage{120, 5});  // the page is ignored
  EXPECT_EQ(image_ids(object).size(), 100u);
  EXPECT_EQ(image_ids(object).front(), "img-000");
  EXPECT_FALSE(object.contains("nextCursor"));
  auto text = pairing::write_json(*reply_);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind(R"({"decisions":[)", 0), 0u);
  EXPECT_NE(text->find(R"("revision":2,"sessionId":"session-)" + folder_id_ + R"(","source":{"id":")" + folder_id_ +
                       R"(","kind":"computer"},"type":"session"})"),
            std::string::npos)
      << *text;
}

TEST_F(SessionViewsTest, OtherKindsAreDecisionsAndNeedAPage) {
  add_decisions(3);
  EXPECT_EQ(*reply("list", DecisionPage{0, 2}).find("type")->as_string(), "decisions");
  EXPECT_FALSE(build_decisions_reply(*workspace_, folder_id_, "decisions", std::nullopt).has_value());
  EXPECT_FALSE(build_decisions_reply(*workspace_, "unknown", "session", std::nullopt).has_value());
  workspace_->sessions.poison_for_test();
  EXPECT_FALSE(build_decisions_reply(*workspace_, folder_id_, "session", std::nullopt).has_value());
}

TEST_F(SessionViewsTest, DescribeSessionOffersTheFolderWithItsDestinations) {
  std::filesystem::create_directories(folder_ / "Trip");
  const auto session = describe_session(*workspace_, folder_id_, "Photos");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->session_id, "session-" + folder_id_);
  EXPECT_EQ(session->source, (pairing::SourceRef{pairing::SourceKind::Computer, folder_id_}));
  EXPECT_EQ(session->name, "Photos");
  EXPECT_EQ(session->destinations,
            (std::vector<pairing::DiscoveredDestination>{{{pairing::DestinationKind::Folder, "Trip"}, "Trip"}}));
  EXPECT_EQ(describe_session(*workspace_, folder_id_, std::string(200, 'n'))->name, std::string(128, 'n'));
  EXPECT_FALSE(describe_session(*workspace_, folder_id_, "").has_value());
  EXPECT_FALSE(describe_session(*workspace_, "unknown", "Photos").has_value());
}

}  // namespace
}  // namespace brisvale::app
