// The gaps a listener hears: the receiver's sink recording read against the sender's, 1 ms window
// by window, following the delay between them. A window is heard as the source when it matches
// the source near the delay followed so far (normalised cross-correlation over the window and
// half a window each side, at that delay or up to 2 samples beside it) with at least a quarter
// of its power; a stretch of windows that do not is a gap: silence (far under the source's
// level) or other sound (concealment, or sound out of place). After such a window the delay is
// looked for again, from 50 ms shorter to 450 ms longer, on the next 100 ms: a gap the playout
// waited through comes back at a longer delay, a step of the delay at a slightly other one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace heard {

constexpr int kRate = 48000;
constexpr int kWindow = kRate / 1000;  // 1 ms
constexpr int kSpan = 2 * kWindow;     // the window and half a window each side
constexpr int kSeek = 100 * kWindow;   // what the delay is looked for on
constexpr int kDecimate = 4;           // the rate it is first looked for at: 12 kHz
constexpr float kClip = 0.04f;         // about the quiet sound's level: beeps are cut to it

struct Gap {
  int64_t at_us;  // the receiver's first window of it (CLOCK_MONOTONIC)
  int ms;         // its length in 1 ms windows
  int silent_ms;  // of them, windows of silence
  double lag_before_ms, lag_after_ms;
};

struct Result {
  int64_t first_us = -1;  // the receiver's first window heard as the source
  double first_lag_ms = NAN;
  std::vector<Gap> gaps;
  int64_t judged_until_us = -1;  // the last window judged
};

// A recording: one value a sample, and the CLOCK_MONOTONIC time of each chunk's first sample.
struct Track {
  const std::vector<float>* mono;
  const std::vector<int64_t>* stamps;
  int chunk;
  int64_t time_of(int64_t i) const {
    const auto c = static_cast<size_t>(i / chunk);
    if (c >= stamps->size())
      return stamps->empty()
                 ? 0
                 : stamps->back() + (i - static_cast<int64_t>(c) * chunk) * 1000000 / kRate;
    return (*stamps)[c] + (i % chunk) * 1000000 / kRate;
  }
  // The first sample at or after time `t`.
  int64_t index_at(int64_t t) const {
    const auto it = std::lower_bound(stamps->begin(), stamps->end(), t);
    if (it == stamps->begin())
      return 0;
    const auto c = static_cast<int64_t>(it - stamps->begin()) - 1;
    return c * chunk + std::min<int64_t>(chunk, ((t - (*stamps)[c]) * kRate + 999999) / 1000000);
  }
  int64_t size() const { return static_cast<int64_t>(mono->size()); }
};

class Finder {
 public:
  Finder(const Track& source, const Track& heard) : s_(source), r_(heard) {
    energy(*s_.mono, &es_);
    energy(*r_.mono, &er_);
    quarter(*s_.mono, &sq_);
    quarter(*r_.mono, &rq_);
  }

  // Judges the receiver's windows whose time is before `until_us` (CLOCK_MONOTONIC) less the
  // delay at that moment; the stretch after the last of them is the cast's end, not a gap.
  Result run(int64_t until_us) {
    Result out;
    const int64_t windows = r_.size() / kWindow;
    int64_t w = 0;
    // The first sound: the first 100 ms of the receiver's sound found in the source 5 to 1500 ms
    // before it.
    for (int tries = 0; w + kSeek / kWindow < windows && tries < 400; w += 5) {
      const int64_t at = w * kWindow;
      if (sum(er_, at, kSeek) < kSeek * kFloor)
        continue;
      ++tries;  // a sound that is never the source's is not looked through to its end
      const int64_t t = r_.time_of(at);
      const int64_t lo = s_.index_at(t - 1500000), hi = s_.index_at(t - 5000);
      double score = 0;
      const int64_t found = seek(at, at - hi, at - lo, &score);
      if (score >= kLock && heard_as_source(at, found, &lag_)) {
        out.first_us = t;
        break;
      }
    }
    if (out.first_us < 0)
      return out;
    out.first_lag_ms = lag_ms(w * kWindow);
    int64_t gap_from = -1, silent = 0, next_seek = 0;
    double lag_before = 0;
    for (; w < windows; ++w) {
      const int64_t at = w * kWindow;
      if (r_.time_of(at) >= until_us + static_cast<int64_t>(lag_ms(at) * 1000))
        break;
      out.judged_until_us = r_.time_of(at);
      int64_t d = lag_;
      if (source_silent(at, lag_))
        continue;  // nothing to hear: not judged
      bool ok = heard_as_source(at, lag_, &d);
      int64_t gap_end = w;
      if (!ok && w >= next_seek && at + kSeek <= r_.size() &&
          sum(er_, at, kSeek) >= kSeek * kFloor) {
        // Looked for again at most every 5 ms of a gap (every 50 ms in a long one).
        next_seek = w + (gap_from >= 0 && w - gap_from > 2000 ? 50 : 5);
        double score = 0;
        // Up to 450 ms longer: a delay half a second longer (a beep's period) finds the beep
        // before, too much like this one.
        const int64_t found = seek(at, lag_ - 50 * kWindow, lag_ + 450 * kWindow, &score);
        if (score >= kLock && heard_as_source(at, found, &d)) {
          ok = true;
          // The windows since the last look that match at the new delay were heard too.
          for (int64_t b = w - 1; gap_from >= 0 && b >= gap_from; --b) {
            int64_t db = d;
            if (!heard_as_source(b * kWindow, d, &db))
              break;
            silent -= quiet(b * kWindow, d) ? 1 : 0;
            gap_end = b;
          }
        }
      }
      if (ok) {
        lag_ = d;
        // A stretch of other sound of a few ms is the codec's own smearing (at the beeps'
        // edges), not a gap a listener hears: one of silence is.
        if (gap_from >= 0 && gap_end > gap_from && (gap_end - gap_from > kLeast || silent > 1))
          out.gaps.push_back({r_.time_of(gap_from * kWindow), static_cast<int>(gap_end - gap_from),
                              static_cast<int>(std::max<int64_t>(0, silent)), lag_before,
                              lag_ms(at)});
        gap_from = -1;
        continue;
      }
      if (gap_from < 0) {
        gap_from = w;
        silent = 0;
        lag_before = lag_ms(at);
      }
      silent += quiet(at, lag_) ? 1 : 0;
    }
    return out;
  }

 private:
  static constexpr double kFloor = 1e-6;  // a mean square under it is nothing at all
  static constexpr double kLock = 0.9;    // the correlation that finds the delay
  static constexpr double kMatch = 0.8;   // the correlation of a window heard as the source
  static constexpr int64_t kLeast = 5;    // ms: the longest stretch of other sound let pass

  static void energy(const std::vector<float>& x, std::vector<double>* e) {
    e->assign(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
      (*e)[i + 1] = (*e)[i] + static_cast<double>(x[i]) * x[i];
  }
  static double sum(const std::vector<double>& e, int64_t from, int64_t n) {
    const int64_t last = static_cast<int64_t>(e.size()) - 1;
    const int64_t a = std::clamp<int64_t>(from, 0, last),
                  b = std::clamp<int64_t>(from + n, 0, last);
    return e[b] - e[a];
  }
  // The correlation of the receiver's `n` samples at `at` with the source's at `at - d`.
  double ncc(int64_t at, int64_t d, int64_t n) const {
    const int64_t src = at - d;
    if (at < 0 || src < 0 || at + n > r_.size() || src + n > s_.size())
      return 0;
    const float* a = r_.mono->data() + at;
    const float* b = s_.mono->data() + src;
    double ab = 0;
    for (int64_t i = 0; i < n; ++i)
      ab += static_cast<double>(a[i]) * b[i];
    const double aa = sum(er_, at, n), bb = sum(es_, src, n);
    return aa > n * kFloor && bb > n * kFloor ? ab / std::sqrt(aa * bb) : 0;
  }
  // The receiver's window at `at` is far under the source's level at delay `d`.
  bool quiet(int64_t at, int64_t d) const {
    const int64_t from = at - (kSpan - kWindow) / 2;
    return sum(er_, from, kSpan) < 0.1 * sum(es_, from - d, kSpan);
  }
  bool source_silent(int64_t at, int64_t d) const {
    return sum(es_, at - (kSpan - kWindow) / 2 - d, kSpan) < kSpan * 10 * kFloor;
  }
  // Whether the window at `at` matches the source at `d` or up to 2 samples beside it (the
  // best of them in `*best`), with at least a quarter of its power.
  bool heard_as_source(int64_t at, int64_t d, int64_t* best) const {
    const int64_t from = at - (kSpan - kWindow) / 2;
    double top = -1;
    for (int64_t k = d - 2; k <= d + 2; ++k) {
      const double c = ncc(from, k, kSpan);
      if (c > top) {
        top = c;
        *best = k;
      }
    }
    const double er = sum(er_, from, kSpan), es = sum(es_, from - *best, kSpan);
    return top >= kMatch && er > 0.25 * es;
  }
  // The delay (in samples: receiver index less source index) in [lo, hi] at which the
  // receiver's 100 ms at `at` best match the source; its correlation in `*score`. Looked for at
  // a quarter of the rate first (the sound holds nothing over 3 kHz), then to the sample.
  int64_t seek(int64_t at, int64_t lo, int64_t hi, double* score) const {
    const int64_t n = kSeek / kDecimate;
    const int64_t ra = at / kDecimate;
    int64_t best = lo;
    double top = -1;
    for (int64_t d = lo - lo % kDecimate; d <= hi; d += kDecimate) {
      const double c = clipped_ncc(rq_, sq_, ra, ra - d / kDecimate, n);
      if (c > top) {
        top = c;
        best = d;
      }
    }
    top = -1;
    const int64_t around = best;
    for (int64_t d = around - kDecimate; d <= around + kDecimate; ++d) {
      const double c = clipped_ncc(*r_.mono, *s_.mono, at, at - d, kSeek, kClip);
      if (c > top) {
        top = c;
        best = d;
      }
    }
    *score = top;
    return best;
  }
  // The correlation of `n` values of `a` at `ia` with `b` at `ib`, each value cut to +-`clip`:
  // the beeps, loud and alike, would otherwise outweigh the quiet sound that tells one stretch
  // from another.
  static double clipped_ncc(const std::vector<float>& a,
                            const std::vector<float>& b,
                            int64_t ia,
                            int64_t ib,
                            int64_t n,
                            float clip = kClip * kDecimate) {
    if (ia < 0 || ib < 0 || ia + n > static_cast<int64_t>(a.size()) ||
        ib + n > static_cast<int64_t>(b.size()))
      return 0;
    double ab = 0, aa = 0, bb = 0;
    for (int64_t i = 0; i < n; ++i) {
      const double x = std::clamp(a[ia + i], -clip, clip), y = std::clamp(b[ib + i], -clip, clip);
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
  }
  static void quarter(const std::vector<float>& x, std::vector<float>* out) {
    out->resize(x.size() / kDecimate);
    for (size_t i = 0; i < out->size(); ++i) {
      float sum = 0;
      for (int k = 0; k < kDecimate; ++k)
        sum += x[i * kDecimate + k];
      (*out)[i] = sum;
    }
  }
  double lag_ms(int64_t at) const {
    return static_cast<double>(r_.time_of(at) - s_.time_of(at - lag_)) / 1000.0;
  }

  const Track& s_;
  const Track& r_;
  std::vector<double> es_, er_;
  std::vector<float> sq_, rq_;  // at a quarter of the rate
  int64_t lag_ = 0;
};

}  // namespace heard
