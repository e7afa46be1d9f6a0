// What a run of the pane's keyword rounds says: the slowest keyword's figure
// and whether the run holds. A keyword whose round did not answer in time
// counts as its limit, and a run with a timed-out keyword, wrong rows or rows
// the store holds for a keyword that the pane left out fails.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace history_bench {

struct KeywordRounds {
  std::string keyword;
  std::vector<double> typedMs;  // one figure per answered round
  bool timedOut = false;        // a round did not answer within the limit
  bool rightRows = true;        // every tab showed only rows holding the keyword
  std::size_t heldRows = 0;     // the rows of the tabs' first pages the store holds for it
  std::size_t missingRows = 0;  // of those, the rows the pane did not show
};

struct Verdict {
  double slowestMs = 0;             // the slowest keyword's median, a timed-out one at the limit
  std::vector<std::string> faults;  // one line each, e.g. "会议: wrong rows"
  bool holds() const { return faults.empty(); }
};

double median(std::vector<double> v);

// How many of `held` are not among `shown`.
std::size_t missingRows(const std::vector<std::string>& held,
                        const std::vector<std::string>& shown);

Verdict judge(const std::vector<KeywordRounds>& keywords, double limitMs);

}  // namespace history_bench
