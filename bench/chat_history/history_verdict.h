// What a run of the pane's keyword rounds says: the slowest keyword's figure
// and whether the run holds. A keyword whose round did not answer in time
// counts as its limit, and a run with a timed-out keyword or wrong rows fails.
#pragma once

#include <string>
#include <vector>

namespace history_bench {

struct KeywordRounds {
  std::string keyword;
  std::vector<double> typedMs;  // one figure per answered round
  bool timedOut = false;        // a round did not answer within the limit
  bool rightRows = true;        // every tab showed only rows holding the keyword
};

struct Verdict {
  double slowestMs = 0;             // the slowest keyword's median, a timed-out one at the limit
  std::vector<std::string> faults;  // one line each, e.g. "会议: wrong rows"
  bool holds() const { return faults.empty(); }
};

double median(std::vector<double> v);

Verdict judge(const std::vector<KeywordRounds>& keywords, double limitMs);

}  // namespace history_bench
