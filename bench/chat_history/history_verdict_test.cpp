// The history bench's verdict: the slowest figure and whether the run holds.
#include "history_verdict.h"

#include <gtest/gtest.h>

namespace {

using history_bench::judge;
using history_bench::KeywordRounds;

TEST(HistoryBenchVerdict, ATimedOutOrWrongKeywordFailsTheRunAndTheTimeOutCounts) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const history_bench::Verdict v = judge(c.keywords, 60000);
    EXPECT_DOUBLE_EQ(v.slowestMs, c.slowest);
    EXPECT_EQ(v.faults, c.faults);
    EXPECT_EQ(v.holds(), c.faults.empty());
  }
}

}  // namespace
