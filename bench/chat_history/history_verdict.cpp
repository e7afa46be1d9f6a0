#include "history_verdict.h"

#include <algorithm>

namespace history_bench {

double median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  }
  return out;
}

}  // namespace history_bench
