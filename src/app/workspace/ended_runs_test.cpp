#include "app/workspace/ended_runs.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/apply/operation_history.h"
#include "app/store/history_store.h"
#include "app/test_support/apply_fixture.h"

namespace brisvale::app {

// How a failed comparison shows a row.
void PrintTo(const UnsettledRow& row, std::ostream* out) {
  *out << row.journal_id << (row.approval_ended ? " (ended)" : " (open)");
}

namespace {

using pairing::DecisionAction;

class EndedRunsTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    open_photos({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"c.jpg", "photo c"}});
  }

  // What the History shows: each row's id, state and whether its completion is written.
  std::vector<std::string> history_page() {
    auto entries = list_operation_history(*workspace_);
    EXPECT_TRUE(entries.has_value());
    std::vector<std::string> shown;
    for (const OperationEntry& entry : entries.value_or(std::vector<OperationEntry>{})) {
      shown.push_back(entry.id + " " + entry.state + (entry.completed_at ? " completed" : ""));
    }
    return shown;
  }

  // The rows the next opening looks up in the journal.
  std::vector<UnsettledRow> unsettled() { return unsettled_history_entries(workspace_->history).value(); }

  // Applies one decision while the journal or history write that `failing` names aborts.
  std::string apply_failing(const std::string& name, std::string_view origin, StoreConnection& store,
                            const std::string& failing, bool finish_fails) {
    const auto batch = reviewed_batch({decision_for(name, DecisionAction::Delete)});
    exec_on(store, "CREATE TEMP TRIGGER no_write " + failing + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    if (finish_fails) {
      exec_on(workspace_->history,
              "CREATE TEMP TRIGGER no_finish BEFORE UPDATE ON approvals_v2 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    (void)apply(batch, origin);
    exec_on(store, "DROP TRIGGER no_write");
    if (finish_fails) exec_on(workspace_->history, "DROP TRIGGER no_finish");
    return journal_id(batch.operations[0]);
  }
};

// A start settles what no run will take up again, so the next start looks up only the rows that
// can still change: a desktop change that never ran leaves the set for good, a phone change whose
// batch may come again stays in it, and an applied change gets its completion. The History shows
// the same before and after.
TEST_F(EndedRunsTest, AStartSettlesWhatNoRunTakesUpSoTheNextStartReadsOnlyTheRest) {
  const std::string completion_lost = apply_failing(
      "c.jpg", "desktop", workspace_->history, "BEFORE UPDATE OF completed_at ON history_v1", false);
  ASSERT_EQ(journal_entry(completion_lost)->state, desktop::OperationState::Applied);
  const std::string never_ran =
      apply_failing("a.jpg", "desktop", workspace_->journal,
                    "BEFORE UPDATE ON operations_v1 WHEN OLD.state='pending' AND NEW.state='approved'", false);
  // Last: the next approval of the folder would write the finish that failed here.
  const std::string may_come_again =
      apply_failing("b.jpg", "phone", workspace_->journal,
                    "BEFORE UPDATE ON operations_v1 WHEN OLD.state='approved' AND NEW.state='in_flight'", true);
  EXPECT_EQ(unsettled(), (std::vector<UnsettledRow>{{completion_lost, true}, {never_ran, true}, {may_come_again, false}}));

  // The phone's decision comes back with the stored review at every start; it keeps the change
  // that its batch may still take up waiting in the History.
  const auto phone_decision = decision_for("b.jpg", DecisionAction::Delete);
  restart();
  review({phone_decision});
  EXPECT_TRUE(history_row(completion_lost)->completed_at.has_value());
  EXPECT_EQ(unsettled(), (std::vector<UnsettledRow>{{may_come_again, false}}));
  const std::vector<std::string> shown = history_page();
  EXPECT_EQ(shown, (std::vector<std::string>{may_come_again + " approved", completion_lost + " applied completed"}));

  restart();
  review({phone_decision});
  EXPECT_EQ(unsettled(), (std::vector<UnsettledRow>{{may_come_again, false}}));
  EXPECT_EQ(history_page(), shown);
}

}  // namespace
}  // namespace brisvale::app
