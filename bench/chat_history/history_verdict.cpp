#include "history_verdict.h"

#include <algorithm>
#include <set>

namespace history_bench {

double median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t missingRows(const std::vector<std::string>& held,
                        const std::vector<std::string>& shown) {
  const std::set<std::string> seen(shown.begin(), shown.end());
  return std::size_t(std::count_if(held.begin(), held.end(),
                                   [&](const std::string& r) { return !seen.count(r); }));
}

Verdict judge(const std::vector<KeywordRounds>& keywords, double limitMs) {
  Verdict out;
  for (const KeywordRounds& k : keywords) {
    if (k.timedOut) {
      out.faults.push_back(k.keyword + ": no answer within " + std::to_string(int(limitMs)) +
                           " ms");
      out.slowestMs = std::max(out.slowestMs, limitMs);
    } else if (k.typedMs.empty()) {
      out.faults.push_back(k.keyword + ": no round measured");
    } else {
      out.slowestMs = std::max(out.slowestMs, median(k.typedMs));
    }
    if (!k.rightRows)
      out.faults.push_back(k.keyword + ": wrong rows");
    if (k.missingRows > 0)
      out.faults.push_back(k.keyword + ": " + std::to_string(k.missingRows) + " of " +
                           std::to_string(k.heldRows) + " rows missing");
  }
  return out;
}

}  // namespace history_bench
