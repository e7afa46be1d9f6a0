// The history bench's verdict: the slowest figure and whether the run holds.
#include "history_verdict.h"

#include <gtest/gtest.h>

namespace {

using history_bench::judge;
using history_bench::KeywordRounds;
using history_bench::missingRows;

TEST(HistoryBenchVerdict, ATimedOutWrongOrMissingKeywordFailsTheRunAndTheTimeOutCounts) {
  struct Case {
    const char* what;
    std::vector<KeywordRounds> keywords;
    double slowest;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"all answered and right", {{"a", {30, 10, 20}}, {"b", {5, 400, 50}}}, 50, {}},
      {"a keyword timed out: its limit is the slowest figure",
       {{"a", {30, 10, 20}}, {"b", {}, true}},
       60000,
       {"b: no answer within 60000 ms"}},
      {"a round that timed out after others answered still fails",
       {{"a", {90, 100}, true}},
       60000,
       {"a: no answer within 60000 ms"}},
      {"wrong rows fail the run, the figure stays",
       {{"a", {30}, false, false}, {"b", {20}}},
       30,
       {"a: wrong rows"}},
      {"a keyword never measured fails the run", {{"a", {}}}, 0, {"a: no round measured"}},
      {"a present keyword answered with no rows fails the run",
       {{"a", {30}, false, true, 12, 12}, {"b", {20}, false, true, 3, 0}},
       30,
       {"a: 12 of 12 rows missing"}},
      {"a present keyword answered with some of its rows fails the run",
       {{"a", {30}, false, true, 50, 1}},
       30,
       {"a: 1 of 50 rows missing"}},
      {"a keyword no message holds is right with no rows",
       {{"a", {30}, false, true, 0, 0}},
       30,
       {}},
      {"wrong and missing rows are both told",
       {{"a", {30}, false, false, 4, 2}},
       30,
       {"a: wrong rows", "a: 2 of 4 rows missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const history_bench::Verdict v = judge(c.keywords, 60000);
    EXPECT_DOUBLE_EQ(v.slowestMs, c.slowest);
    EXPECT_EQ(v.faults, c.faults);
    EXPECT_EQ(v.holds(), c.faults.empty());
  }
}

// The rows the store holds that the pane did not show, whatever else it showed.
TEST(HistoryBenchVerdict, MissingRowsAreTheHeldRowsNotShown) {
  using Rows = std::vector<std::string>;
  struct Case {
    Rows held;
    Rows shown;
    std::size_t missing;
  };
  const Case cases[] = {
      {{}, {}, 0},
      {{}, {"x"}, 0},
      {{"a", "b"}, {}, 2},
      {{"a", "b", "c"}, {"c", "a"}, 1},
      {{"a", "b"}, {"b", "a", "z"}, 0},
      {{"all:1", "file:1"}, {"all:1", "link:1"}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(missingRows(c.held, c.shown), c.missing) << ::testing::PrintToString(c.held);
}

}  // namespace
