/*
 * Checks the reply objects and the session description on one granted folder whose decisions are
 * added directly. Paging is tested twice: with a table of boundary cursors, and against a plain
 * map that receives the same random edits as the session. The remaining tests cover the resume
 * reply, the cases that answer nothing, and the description offered to the phone.
 */
#include "app/views/session_views.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/records/review_records.h"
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
    // The ids are padded to three digits so that text order equals number order, which the
    // position checks rely on; this holds for up to 1000 decisions.
    std::vector<pairing::PendingDecision> decisions;
    for (size_t i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "img-%03zu", i);
      decisions.push_back(make_decision(folder_id_, id, pairing::DecisionAction::Delete));
    }
    WorkspaceFixture::add_decisions(folder_id_, decisions);
  }

  // The returned reference points into reply_, so it is valid only until the next call replaces
  // that value. A missing reply fails the test and yields a static empty object, which leaves the
  // reference valid.
  const pairing::JsonObject& reply(std::string_view kind, std::optional<DecisionPage> page) {
    reply_ = build_decisions_reply(*workspace_, folder_id_, kind, page);
    EXPECT_TRUE(reply_.has_value());
    static const pairing::JsonObject empty;
    return reply_ && reply_->as_object() ? *reply_->as_object() : empty;
  }

  // The object must carry a "decisions" array whose entries each have an image id; the lookups are
  // dereferenced unchecked.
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
  // A next without a value stands for a nextCursor that is present but null.
  struct Case {
    uint64_t cursor;
    uint32_t limit;
    size_t count;
    std::string first;
    std::optional<std::string> next;
  };
  // The total is 250. Cursor 150 with limit 100 reaches exactly 250, which is not below the total,
  // so no cursor follows. The last two rows would overflow 64 bits if added plainly.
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
    // The key must be there even on the last page; null, not absence, marks the end.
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

// A page holds the decisions at its positions in the session's order as it is when the page is
// asked, whatever changed since the page before: decisions set and cleared between pages, before
// and after the cursor, shift what a cursor names, as positions do.
TEST_F(SessionViewsTest, PagesAreThePositionsOfTheCurrentOrderWhileDecisionsChangeBetweenThem) {
  add_decisions(400);
  // A second copy of the decisions in a std::map, ordered by image id, gives the expected pages
  // without using the session's own positional lookup.
  std::map<std::string, pairing::PendingDecision> model;
  {
    auto sessions = workspace_->sessions.lock();
    for (const auto& [id, decision] : (**sessions)[folder_id_].decisions) model.emplace(id, decision);
  }
  // The fixed seed repeats the same edits and page sizes on each run.
  std::mt19937 random(11);
  // Makes six edits to session and model alike. Ids run from 0 to 599 while the session starts
  // with 0 to 399, so an insert can replace a decision or add one, and an erase can find nothing.
  // The mutex is released on return, before the next reply locks it.
  const auto change_between_pages = [&] {
    auto sessions = workspace_->sessions.lock();
    ReviewSession& session = (**sessions)[folder_id_];
    for (int k = 0; k < 6; ++k) {
      char id[16];
      std::snprintf(id, sizeof id, "img-%03u", static_cast<unsigned>(random() % 600));
      if (random() % 2 == 0) {
        session.decisions.erase(id);
        model.erase(id);
      } else {
        const auto decision = make_decision(folder_id_, id, pairing::DecisionAction::Skip);
        session.decisions.insert_or_assign(id, decision);
        model.insert_or_assign(id, decision);
      }
    }
    ++session.revision;
  };

  uint64_t cursor = 0;
  int pages = 0;
  for (;; ++pages) {
    // Page sizes run from 1 to 37, so the cursor advances on every round and the loop must end, as
    // at most 600 ids exist.
    const uint32_t limit = 1 + static_cast<uint32_t>(random() % 37);
    const auto& object = reply("decisions", DecisionPage{cursor, limit});
    pairing::JsonArray expected;
    // Erasures can leave the model shorter than the cursor; the clamp then starts at the end and
    // expects an empty page instead of stepping past it.
    for (auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(std::min<uint64_t>(cursor, model.size())));
         it != model.end() && expected.size() < limit; ++it) {
      expected.push_back(pending_decision_to_value(it->second));
    }
    ASSERT_EQ(*object.find("decisions")->as_array(), expected) << "cursor " << cursor;
    const pairing::JsonValue* next = object.find("nextCursor");
    // The same condition as in the reply: cursor 380 with limit 20 ends the listing at 400
    // decisions but continues at 401.
    if (cursor + limit >= model.size()) {
      EXPECT_TRUE(next->is_null());
      break;
    }
    ASSERT_EQ(*next->as_string(), std::to_string(cursor + limit));
    cursor += limit;
    change_between_pages();
  }
  // Counts the pages before the last one, so more than ten rounds of edits took place between
  // pages.
  EXPECT_GT(pages, 10);
}

TEST_F(SessionViewsTest, ResumeCarriesTheFirstHundredAndNoCursor) {
  add_decisions(150);
  // Were the page honoured, the reply would hold five decisions starting at img-120.
  const auto& object = reply("session", DecisionPage{120, 5});  // the page is ignored
  EXPECT_EQ(image_ids(object).size(), 100u);
  EXPECT_EQ(image_ids(object).front(), "img-000");
  EXPECT_FALSE(object.contains("nextCursor"));
  auto text = pairing::write_json(*reply_);
  ASSERT_TRUE(text.has_value());
  // The written text has its keys in alphabetical order, not in the order they were put, so
  // "decisions" opens it and "type" closes it. A match of rfind at position 0 is a prefix test.
  EXPECT_EQ(text->rfind(R"({"decisions":[)", 0), 0u);
  EXPECT_NE(text->find(R"("revision":2,"sessionId":"session-)" + folder_id_ + R"(","source":{"id":")" + folder_id_ +
                       R"(","kind":"computer"},"type":"session"})"),
            std::string::npos)
      << *text;
}

// An unfamiliar kind such as "list" is answered as a decisions listing rather than refused.
TEST_F(SessionViewsTest, OtherKindsAreDecisionsAndNeedAPage) {
  add_decisions(3);
  EXPECT_EQ(*reply("list", DecisionPage{0, 2}).find("type")->as_string(), "decisions");
  EXPECT_FALSE(build_decisions_reply(*workspace_, folder_id_, "decisions", std::nullopt).has_value());
  EXPECT_FALSE(build_decisions_reply(*workspace_, "unknown", "session", std::nullopt).has_value());
  // Comes last because a session exists here and would otherwise be answered; only the poisoned
  // mutex makes this reply empty.
  workspace_->sessions.poison_for_test();
  EXPECT_FALSE(build_decisions_reply(*workspace_, folder_id_, "session", std::nullopt).has_value());
}

TEST_F(SessionViewsTest, DescribeSessionOffersTheFolderWithItsDestinations) {
  // Created after the folder was granted, yet it must still appear among the destinations below.
  std::filesystem::create_directories(folder_ / "Trip");
  const auto session = describe_session(*workspace_, folder_id_, "Photos");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->session_id, "session-" + folder_id_);
  EXPECT_EQ(session->source, (pairing::SourceRef{pairing::SourceKind::Computer, folder_id_}));
  EXPECT_EQ(session->name, "Photos");
  EXPECT_EQ(session->destinations,
            (std::vector<pairing::DiscoveredDestination>{{{pairing::DestinationKind::Folder, "Trip"}, "Trip"}}));
  // A name of 200 characters is cut to 128, while the empty name below gives no session at all.
  EXPECT_EQ(describe_session(*workspace_, folder_id_, std::string(200, 'n'))->name, std::string(128, 'n'));
  EXPECT_FALSE(describe_session(*workspace_, folder_id_, "").has_value());
  EXPECT_FALSE(describe_session(*workspace_, "unknown", "Photos").has_value());
}

}  // namespace
}  // namespace brisvale::app
