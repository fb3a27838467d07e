/*
 * Pins the status rules as tables, one for single operations and one for whole batches. An
 * operation case starts from facts that all agree on "applied" and changes what its row is about,
 * so the expected state shows which rule spoke. The batch table covers the next step, the
 * aggregation that turns operation states into the one state of the reply.
 */
#include "app/host/batch_status_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/protocol/reply_encoders.h"

namespace brisvale::app {
namespace {

using State = desktop::OperationState;

TEST(BatchStatusRulesTest, Fallbacks) {
  EXPECT_EQ(status_fallbacks(true, false), (StatusFallbacks{"in_flight", "in_flight"}));
  // A running batch hides whether the approval finished; the flag counts only once nothing runs.
  EXPECT_EQ(status_fallbacks(true, true), (StatusFallbacks{"in_flight", "in_flight"}));
  EXPECT_EQ(status_fallbacks(false, true), (StatusFallbacks{"not_applied", "needs_attention"}));
  EXPECT_EQ(status_fallbacks(false, false), (StatusFallbacks{"unknown", "needs_attention"}));
}

// An operation whose approval, binding, journal entry and history row all agree that it applied.
OperationFacts applied_facts() {
  OperationFacts facts;
  facts.consistent = true;
  facts.approval_stored = true;
  facts.bound = true;
  facts.binding_same_batch = true;
  facts.binding_same_text = true;
  facts.journal_state = State::Applied;
  facts.has_undo_token = true;
  facts.history_row = true;
  facts.history_same_batch = true;
  facts.history_completed = true;
  return facts;
}

TEST(BatchStatusRulesTest, FirstRuleThatAppliesDecides) {
  // The three settings used below: idle gives "unknown" and "needs_attention", finished gives
  // "not_applied" and "needs_attention", running gives "in_flight" for both.
  const StatusFallbacks idle = status_fallbacks(false, false);
  const StatusFallbacks finished = status_fallbacks(false, true);
  const StatusFallbacks running = status_fallbacks(true, false);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; one that
    // captured would not convert.
    void (*change)(OperationFacts&);
    StatusFallbacks fallbacks;
    std::string_view state;
  };
  // Rows that share their facts and differ in the fallbacks show which of the two decides: a
  // missing entry is "unknown" when idle and "not_applied" when finished, while a fully confirmed
  // change stays "applied" even as the batch runs.
  const Case cases[] = {
      {"all agree", [](OperationFacts&) {}, idle, "applied"},
      // Rule 1 wins over everything, an applied entry included.
      {"batch id reused for other content", [](OperationFacts& f) { f.consistent = false; }, idle, "conflict"},
      // Rule 2: nothing binds the operation id.
      {"never seen",
       [](OperationFacts& f) {
         // Fresh facts are consistent but unbound and have no history row, so the second rule
         // answers "unknown" before a fallback is looked at. That is why the same facts give
         // "unknown" while running too.
         f = OperationFacts{};
       },
       idle, "unknown"},
      {"history row without binding", [](OperationFacts& f) { f.bound = false; }, idle, "needs_attention"},
      {"never seen while running", [](OperationFacts& f) { f = OperationFacts{}; }, running, "unknown"},
      // Rules 3 and 4.
      {"bound to another batch", [](OperationFacts& f) { f.binding_same_batch = false; }, idle, "conflict"},
      {"bound to other content", [](OperationFacts& f) { f.binding_same_text = false; }, idle, "conflict"},
      // Rule 5.
      {"binding without approval", [](OperationFacts& f) { f.approval_stored = false; }, idle, "needs_attention"},
      // Rule 6: no entry, pending or approved falls back.
      {"no entry, unfinished", [](OperationFacts& f) { f.journal_state.reset(); }, idle, "unknown"},
      {"no entry, finished", [](OperationFacts& f) { f.journal_state.reset(); }, finished, "not_applied"},
      {"pending, finished", [](OperationFacts& f) { f.journal_state = State::Pending; }, finished, "not_applied"},
      {"approved, running", [](OperationFacts& f) { f.journal_state = State::Approved; }, running, "in_flight"},
      // A change still to run whose decision left the review: nothing will take it up.
      {"released, its decision gone",
       [](OperationFacts& f) {
         // With the decision still there this entry would fall back on the idle "unknown", as the
         // row with the decision kept shows.
         f.journal_state = State::Approved;
         f.decision_gone = true;
       },
       idle, "not_applied"},
      {"pending, its decision gone",
       [](OperationFacts& f) {
         // Pending shares the branch of approved, so a gone decision settles it in the same way.
         f.journal_state = State::Pending;
         f.decision_gone = true;
       },
       idle, "not_applied"},
      {"released, its decision kept", [](OperationFacts& f) { f.journal_state = State::Approved; }, idle, "unknown"},
      // Rule 7: in flight is active.
      {"in flight, running", [](OperationFacts& f) { f.journal_state = State::InFlight; }, running, "in_flight"},
      {"in flight, not running", [](OperationFacts& f) { f.journal_state = State::InFlight; }, finished,
       "needs_attention"},
      // Rule 8.
      {"parked", [](OperationFacts& f) { f.journal_state = State::NeedsAttention; }, running, "needs_attention"},
      // Rule 9: applied needs a history row of this batch with its completion and a token.
      {"applied without history row", [](OperationFacts& f) { f.history_row = false; }, idle, "needs_attention"},
      {"applied, history row of another batch", [](OperationFacts& f) { f.history_same_batch = false; }, idle,
       "conflict"},
      {"applied, not completed", [](OperationFacts& f) { f.history_completed = false; }, idle, "needs_attention"},
      {"applied without token", [](OperationFacts& f) { f.has_undo_token = false; }, idle, "needs_attention"},
      {"applied while the batch still runs", [](OperationFacts&) {}, running, "applied"},
  };
  for (const Case& c : cases) {
    // Each row changes its own copy, so no change leaks into the next row.
    OperationFacts facts = applied_facts();
    c.change(facts);
    EXPECT_EQ(operation_status_state(facts, c.fallbacks), c.state) << c.what;
  }
}

// Conflict and needs_attention each outrank in_flight, and in_flight outranks applied. Without
// those three, an applied operation among others makes the batch "partial", while unknown with
// not_applied stays "unknown".
TEST(BatchStatusRulesTest, BatchStates) {
  struct Case {
    std::vector<std::string_view> operations;
    std::string_view batch;
  };
  // A batch without operations is "unknown", not "complete": there is nothing to vouch for it.
  const Case cases[] = {
      {{}, "unknown"},
      {{"applied", "conflict", "in_flight"}, "conflict"},
      {{"unknown", "unknown"}, "unknown"},
      {{"applied", "unknown", "needs_attention", "in_flight"}, "needs_attention"},
      {{"applied", "in_flight"}, "in_flight"},
      {{"applied", "applied"}, "complete"},
      {{"not_applied", "not_applied"}, "not_applied"},
      {{"applied", "not_applied"}, "partial"},
      {{"unknown", "applied"}, "partial"},
      {{"unknown", "not_applied"}, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pairing::aggregate_batch_state(c.operations), c.batch) << c.operations.size();
  }
}

}  // namespace
}  // namespace brisvale::app
