// A seam for the paths where an allocation fails. Armed with n, the n-th question asked from then
// on is answered "fail", once; unarmed, as every encoder starts, a question costs one relaxed load
// and a branch that always goes the same way. Tests arm it; nothing else does.
#pragma once

#include <atomic>

namespace h265_codec {

class FailureCountdown {
 public:
  // n >= 1 arms the countdown; 0 (or less) disarms it.
  void Arm(int n) { m_left.store(n > 0 ? n : 0, std::memory_order_relaxed); }
  bool Armed() const { return m_left.load(std::memory_order_relaxed) != 0; }

  // True when this allocation is to fail. Safe from several threads at once.
  bool Fails() {
    if (__builtin_expect(m_left.load(std::memory_order_relaxed) == 0, 1))
      return false;
    int left = m_left.load(std::memory_order_relaxed);
    while (left > 0 && !m_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 1;
  }

 private:
  std::atomic<int> m_left{0};
};

}  // namespace h265_codec
