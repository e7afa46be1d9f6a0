// Sound for the loopback cast's audio checks: a known sequence of tones, the PulseAudio servers
// of the two hosts, and the normalised cross-correlation of what was heard with what was sent.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "peers/harness/peer_process.h"

namespace mx_tone {

constexpr int kRate = 48000;

// `steps` tones of `step_ms` each, their pitches drawn from 300..1500 Hz by a fixed seed, at
// half scale with 5 ms fades: interleaved 48 kHz stereo, both channels alike.
inline std::vector<int16_t> sequence(int steps, int step_ms, uint32_t seed) {
  std::vector<int16_t> out;
  uint32_t x = seed ? seed : 1;
  const int n = kRate / 1000 * step_ms;
  const int fade = kRate / 200;
  for (int s = 0; s < steps; ++s) {
    x = x * 1664525u + 1013904223u;
    const double hz = 300.0 + (x >> 8) % 1200;
    for (int i = 0; i < n; ++i) {
      double g = 0.5;
      if (i < fade)
        g *= static_cast<double>(i) / fade;
      else if (n - i < fade)
        g *= static_cast<double>(n - i) / fade;
      const auto v = static_cast<int16_t>(32767.0 * g * std::sin(2 * M_PI * hz * i / kRate));
      out.push_back(v);
      out.push_back(v);
    }
  }
  return out;
}

// Interleaved 48 kHz stereo as 8 kHz mono (channel mean, six-sample mean).
inline std::vector<float> mono8k(const std::vector<int16_t>& stereo) {
  std::vector<float> out;
  for (size_t i = 0; i + 12 <= stereo.size(); i += 12) {
    float sum = 0;
    for (size_t k = 0; k < 12; ++k)
      sum += stereo[i + k];
    out.push_back(sum / 12.0f / 32768.0f);
  }
  return out;
}

// The best normalised cross-correlation of `ref` with an equally long stretch of `heard`,
// and where that stretch starts (in `heard`'s samples).
inline double best_ncc(const std::vector<float>& ref, const std::vector<float>& heard, size_t* at) {
  double best = 0;
  if (at)
    *at = 0;
  if (ref.empty() || heard.size() < ref.size())
    return 0;
  double rr = 0;
  for (float v : ref)
    rr += static_cast<double>(v) * v;
  double hh = 0;
  for (size_t i = 0; i < ref.size(); ++i)
    hh += static_cast<double>(heard[i]) * heard[i];
  for (size_t lag = 0; lag + ref.size() <= heard.size(); ++lag) {
    if (lag > 0) {
      const double out = heard[lag - 1], in = heard[lag + ref.size() - 1];
      hh += in * in - out * out;
    }
    if (hh <= 1e-9 * static_cast<double>(ref.size()))
      continue;  // silence correlates with nothing
    double rh = 0;
    for (size_t i = 0; i < ref.size(); ++i)
      rh += static_cast<double>(ref[i]) * heard[lag + i];
    const double ncc = rh / std::sqrt(rr * hh);
    if (ncc > best) {
      best = ncc;
      if (at)
        *at = lag;
    }
  }
  return best;
}

// The normalised cross-correlation of `ref` with what was heard when the heard sound may have
// moved its delay by small steps on the way (a playout that shrinks or stretches to follow its
// road). The best match of the whole (best_ncc) lines up the longest stretch between two
// steps; from the 100 ms of `ref` that match best there, each 100 ms before and after it is
// matched within 10 ms of where its neighbour matched, and the matches are averaged by the
// reference's loudness. At least best_ncc, equal to it for sound that kept its delay; `at` gets
// where the first 100 ms matched.
inline double tracked_ncc(const std::vector<float>& ref,
                          const std::vector<float>& heard,
                          size_t* at) {
  size_t start = 0;
  const double whole = best_ncc(ref, heard, &start);
  if (at)
    *at = start;
  constexpr long kWindow = 800;  // 100 ms at 8 kHz
  constexpr long kSlide = 80;    // 10 ms
  const long windows = static_cast<long>(ref.size()) / kWindow;
  if (whole <= 0 || windows == 0)
    return whole;
  // Window w of ref against heard at start + w * kWindow + d: its match, and its loudness.
  const auto match = [&](long w, long d, double* rr_out) {
    double rr = 0, rh = 0, hh = 0;
    const long from = static_cast<long>(start) + w * kWindow + d;
    for (long i = 0; i < kWindow; ++i)
      rr += static_cast<double>(ref[w * kWindow + i]) * ref[w * kWindow + i];
    if (rr_out)
      *rr_out = rr;
    if (from < 0 || from + kWindow > static_cast<long>(heard.size()) || rr <= 0)
      return 0.0;
    for (long i = 0; i < kWindow; ++i) {
      rh += static_cast<double>(ref[w * kWindow + i]) * heard[from + i];
      hh += static_cast<double>(heard[from + i]) * heard[from + i];
    }
    return hh <= 1e-9 * kWindow ? 0.0 : rh / std::sqrt(rr * hh);
  };
  // The best window as the whole lines it up: the anchor.
  long anchor = 0;
  double anchor_ncc = -2;
  for (long w = 0; w < windows; ++w) {
    const double ncc = match(w, 0, nullptr);
    if (ncc > anchor_ncc) {
      anchor_ncc = ncc;
      anchor = w;
    }
  }
  double sum = 0, weight = 0;
  long first_drift = 0;
  for (int dir : {1, -1}) {
    long drift = 0;
    for (long w = dir == 1 ? anchor : anchor - 1; w >= 0 && w < windows; w += dir) {
      double rr = 0, best = 0;
      long best_drift = drift;
      for (long d = drift - kSlide; d <= drift + kSlide; ++d) {
        const double ncc = match(w, d, &rr);
        // Near-ties keep the nearer drift: a steady tone matches at every whole period.
        const bool nearer = std::labs(d - drift) < std::labs(best_drift - drift);
        if (ncc > best + 1e-3 || (ncc >= best - 1e-3 && nearer)) {
          best = ncc;
          best_drift = d;
        }
      }
      drift = best_drift;
      if (w == 0)
        first_drift = drift;
      sum += best * rr;
      weight += rr;
    }
  }
  if (weight <= 0 || sum / weight <= whole)
    return whole;
  if (at)
    *at = static_cast<size_t>(std::max(0L, static_cast<long>(start) + first_drift));
  return sum / weight;
}

inline std::vector<int16_t> read_raw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return out;
}

inline void write_raw(const std::string& path, const std::vector<int16_t>& pcm) {
  std::ofstream out(path, std::ios::binary);
  for (int16_t v : pcm) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    out.write(b, 2);
  }
}

// A PulseAudio server of its own (scripts/pulse-server) in `dir`, its null sink "cast" the
// default; `server` gets the value for PULSE_SERVER. Null when it did not start.
inline std::unique_ptr<peers::PeerProcess> start_pulse(const std::string& source_dir,
                                                       const std::string& dir,
                                                       std::string* server) {
  peers::PeerProcess::Options o;
  o.argv = {source_dir + "/scripts/pulse-server", dir};
  o.waitForPort = false;
  auto p = peers::PeerProcess::start(o);
  if (!p->waitForOutput("PULSE ", std::chrono::seconds(20)))
    return nullptr;
  for (const std::string& l : p->output()) {
    if (l.rfind("PULSE ", 0) == 0)
      *server = l.substr(6);
  }
  return p;
}

// Raw 48 kHz stereo from the monitor of `server`'s sink "cast" into `path`, until stopped.
inline std::unique_ptr<peers::PeerProcess> record(const std::string& server,
                                                  const std::string& path) {
  peers::PeerProcess::Options o;
  o.argv = {"sh", "-c",
            "exec parec --raw --rate=48000 --channels=2 --format=s16le --latency-msec=10 "
            "-d cast.monitor > '" +
                path + "'"};
  o.env["PULSE_SERVER"] = server;
  o.waitForPort = false;
  return peers::PeerProcess::start(o);
}

// Plays the raw file into `server`'s default sink again and again, until stopped.
inline std::unique_ptr<peers::PeerProcess> play_loop(const std::string& server,
                                                     const std::string& path) {
  peers::PeerProcess::Options o;
  o.argv = {
      "sh", "-c",
      "while paplay --raw --rate=48000 --channels=2 --format=s16le '" + path + "'; do :; done"};
  o.env["PULSE_SERVER"] = server;
  o.waitForPort = false;
  return peers::PeerProcess::start(o);
}

}  // namespace mx_tone
