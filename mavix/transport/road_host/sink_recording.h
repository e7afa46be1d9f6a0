// A sink's monitor recorded with when each chunk was played, on CLOCK_MONOTONIC, for the
// loopback cast's sound: the delay the receiver's sink plays the sender's sound at, read
// against the engines' own figures (their log lines stamped in local time).
#pragma once

#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace mx_sink {

constexpr int kRate = 48000;
constexpr int kChunk = 240;  // 5 ms

inline int64_t mono_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A monitor recorded with the CLOCK_MONOTONIC time of each chunk's first sample. A null sink
// that had nothing to play renders in blocks of up to 2 s: its monitor's first seconds come in
// bursts stamped early.
struct Recording {
  std::vector<float> mono;      // one value a sample
  std::vector<int64_t> stamps;  // one a chunk
  std::atomic<bool> stop{false};
  std::atomic<bool> playing{false};  // the sink plays: its monitor gave its first chunk
  std::atomic<bool> failed{false};

  // Records the monitor of `server`'s sink "cast" until `stop`.
  void run(const std::string& server) {
    pa_sample_spec ss{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(kChunk * 4)};
    int err = 0;
    const std::string address = server.substr(0, 5) == "unix:" ? server.substr(5) : server;
    pa_simple* s = pa_simple_new(address.c_str(), "recording", PA_STREAM_RECORD, "cast.monitor",
                                 "recording", &ss, nullptr, &attr, &err);
    if (!s) {
      failed = true;
      return;
    }
    std::vector<int16_t> chunk(kChunk * 2);
    while (!stop.load()) {
      if (pa_simple_read(s, chunk.data(), chunk.size() * 2, &err) < 0) {
        failed = true;
        break;
      }
      pa_usec_t held = pa_simple_get_latency(s, &err);
      if (held == static_cast<pa_usec_t>(-1))
        held = 0;
      stamps.push_back(mono_us() - static_cast<int64_t>(held) - kChunk * 1000000LL / kRate);
      playing = true;
      for (int i = 0; i < kChunk; ++i)
        mono.push_back((chunk[2 * i] + chunk[2 * i + 1]) / 65536.0f);
    }
    pa_simple_free(s);
  }

  // The first sample played at or after `t_us`.
  size_t index_at(int64_t t_us) const {
    const auto it = std::lower_bound(stamps.begin(), stamps.end(), t_us);
    if (it == stamps.begin())
      return 0;
    const auto c = static_cast<size_t>(it - stamps.begin()) - 1;
    return c * kChunk +
           static_cast<size_t>(std::min<int64_t>(kChunk, (t_us - stamps[c]) * kRate / 1000000));
  }
};

// The CLOCK_MONOTONIC time (us) of an engine log line stamped "[MM-DD HH:MM:SS.mmm]" in local
// time this year; -1 when it has no such stamp.
inline int64_t log_line_us(const std::string& line) {
  int mon = 0, day = 0, h = 0, m = 0, sec = 0, ms = 0;
  if (sscanf(line.c_str(), "[%d-%d %d:%d:%d.%d]", &mon, &day, &h, &m, &sec, &ms) != 6)
    return -1;
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = sec;
  t.tm_isdst = -1;
  const int64_t wall_us = static_cast<int64_t>(mktime(&t)) * 1000000 + ms * 1000;
  timespec real{}, mono{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const int64_t offset =
      (real.tv_sec - mono.tv_sec) * 1000000LL + (real.tv_nsec - mono.tv_nsec) / 1000;
  return wall_us - offset;
}

// The delay (ms) `heard` played `source`'s sound at, from the sound it played in [from_us,
// to_us): 300 ms of it every half second, where it has sound, looked for in the source 5 to
// 400 ms before (at 8 kHz: the best normalised cross-correlation, at least 0.8; long enough to
// hold a change of the sound, so that a steady tone's periods do not match as well), and the
// median of the delays found; NAN when none was.
inline double heard_delay_ms(const Recording& source,
                             const Recording& heard,
                             int64_t from_us,
                             int64_t to_us) {
  constexpr size_t kStep = 6;  // 48 kHz to 8 kHz
  constexpr size_t kWin = 300 * kRate / 1000;
  const auto at8k = [](const std::vector<float>& v, size_t from, size_t n,
                       std::vector<float>* out) {
    out->clear();
    for (size_t i = from; i + kStep <= from + n && i + kStep <= v.size(); i += kStep) {
      float s = 0;
      for (size_t j = 0; j < kStep; ++j)
        s += v[i + j];
      out->push_back(s / kStep);
    }
  };
  std::vector<double> found;
  std::vector<float> r, s;
  for (int64_t t = from_us; t + 300000 <= to_us; t += 500000) {
    const size_t at = heard.index_at(t);
    at8k(heard.mono, at, kWin, &r);
    double rr = 0;
    for (float x : r)
      rr += static_cast<double>(x) * x;
    if (r.size() < kWin / kStep || rr < 1e-3 * static_cast<double>(r.size()))
      continue;  // silence: nothing to find
    const size_t lo = source.index_at(t - 400000), hi = source.index_at(t - 5000);
    at8k(source.mono, lo, hi - lo + kWin, &s);
    double best = 0;
    size_t best_at = 0;
    for (size_t k = 0; k + r.size() <= s.size(); ++k) {
      double cross = 0, ss = 0;
      for (size_t i = 0; i < r.size(); ++i) {
        cross += static_cast<double>(r[i]) * s[k + i];
        ss += static_cast<double>(s[k + i]) * s[k + i];
      }
      const double score = ss > 0 ? cross / std::sqrt(rr * ss) : 0;
      if (score > best) {
        best = score;
        best_at = k;
      }
    }
    if (best < 0.8)
      continue;
    // When the matching source sample played, against when the heard one did.
    const size_t src = lo + best_at * kStep;
    const auto c = std::min(src / kChunk, source.stamps.size() - 1);
    const int64_t src_us =
        source.stamps[c] + static_cast<int64_t>(src - c * kChunk) * 1000000 / kRate;
    const auto hc = std::min(at / kChunk, heard.stamps.size() - 1);
    const int64_t heard_us =
        heard.stamps[hc] + static_cast<int64_t>(at - hc * kChunk) * 1000000 / kRate;
    found.push_back(static_cast<double>(heard_us - src_us) / 1000.0);
  }
  if (found.empty())
    return NAN;
  std::sort(found.begin(), found.end());
  return found[found.size() / 2];
}

}  // namespace mx_sink
