// The loopback cast with sound (see mavix/transport/mx_loopback_audio_e2e.cpp for the set-up):
// two member hosts with the outside audio engine on, each against a PulseAudio server of its own
// with a null sink, the sender sharing the pattern's screen. A beep (40 ms of 1 kHz) plays into
// the sender's sink every half second; this driver records both sinks' monitors itself, stamping
// every chunk on CLOCK_MONOTONIC (less what the server still held), and finds each beep's onset
// on both sides.
//
// Figures, one a line:
// - beeps_sent, and of them beeps_while_casting (sent after the first beep heard, when the road
//   was up, and 400 ms or more before the sender's share stopped), beeps_lost_while_casting (of
//   those, not heard; target: 0);
// - mouth_to_ear_median_ms, mouth_to_ear_p95_ms: a beep's onset at the sender's sink to its onset
//   at the receiver's sink (target: median at most 100 ms);
// - sound_after_picture_median_ms, _p95_ms, _min_ms, _max_ms: the beep's onset at the receiver
//   less the moment the receiver's engine handed on (to its host: the member host renders no
//   window in this run, so decoded and shown are one moment) the frame the pattern drew when the
//   beep started at the sender (positive: sound after its picture; target: -45 to +60 ms);
// - playout_*: the receiver's own counters once 2 s had passed since its sound began: sound
//   cut as late and silence inserted for want of sound (events, ms, the largest; target: none
//   over 5 ms), the steps of at most 5 ms that moved its delay (shrinks and stretches, events
//   and ms), and silence in the place of frames that never came;
// - receiver_unreasonable_rtt_lines: the receiver's "Unreasonable RTT" log lines (target: at
//   most one);
// - beside them: the pictures' glass-to-glass latency (pattern stamp to decode) of the same run.
// Usage: bench_audio_loopback [seconds]   (default 30)
#include <pulse/simple.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "transport/road_host/loopback_cast.h"
#include "transport/road_host/tone_check.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 240;  // 5 ms

int64_t mono_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// A monitor recorded with the CLOCK_MONOTONIC time of each chunk's first sample.
struct Recording {
  std::vector<float> mono;      // one value a sample
  std::vector<int64_t> stamps;  // one a chunk
  std::atomic<bool> stop{false};
  bool failed = false;

  void run(const std::string& server) {
    pa_sample_spec ss{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(kChunk * 4)};
    int err = 0;
    const std::string address = server.substr(0, 5) == "unix:" ? server.substr(5) : server;
    pa_simple* s = pa_simple_new(address.c_str(), "bench", PA_STREAM_RECORD, "cast.monitor",
                                 "bench", &ss, nullptr, &attr, &err);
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
      for (int i = 0; i < kChunk; ++i)
        mono.push_back((chunk[2 * i] + chunk[2 * i + 1]) / 65536.0f);
    }
    pa_simple_free(s);
  }

  // Onsets (CLOCK_MONOTONIC us): the first loud sample after at least 150 ms of quiet.
  std::vector<int64_t> onsets() const {
    std::vector<int64_t> out;
    int64_t quiet = 0;
    for (size_t i = 0; i < mono.size(); ++i) {
      if (std::fabs(mono[i]) > 0.1f) {
        if (quiet >= kRate * 150 / 1000)
          out.push_back(stamps[i / kChunk] + static_cast<int64_t>(i % kChunk) * 1000000 / kRate);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    return out;
  }
};

// 40 ms of 1 kHz at half scale, then silence to half a second.
std::vector<int16_t> beep() {
  std::vector<int16_t> out;
  for (int i = 0; i < kRate / 2; ++i) {
    const int16_t v =
        i < kRate / 25 ? static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / kRate)) : 0;
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(6.0, std::atof(argv[1])) : 30.0;
  peers::TempDir home("audio-bench");
  mx_loopback_cast::prepare_home(home.path());
  auto xvfb = mx_loopback_cast::start_xvfb("1920x1080x24");
  if (!xvfb) {
    fprintf(stderr, "no Xvfb\n");
    return 2;
  }
  const std::string display = mx_loopback_cast::display_of(*xvfb);
  auto pattern = mx_loopback_cast::start_pattern(MX_BENCH_BINARY_DIR, display);
  std::string send_server, recv_server;
  auto send_pulse =
      mx_tone::start_pulse(MX_BENCH_SOURCE_DIR, home.file("pulse-send"), &send_server);
  auto recv_pulse =
      mx_tone::start_pulse(MX_BENCH_SOURCE_DIR, home.file("pulse-recv"), &recv_server);
  if (!pattern || !send_pulse || !recv_pulse) {
    fprintf(stderr, "no pattern or no PulseAudio server\n");
    return 2;
  }
  const std::string beeps = home.file("beep.raw");
  mx_tone::write_raw(beeps, beep());
  Recording at_sender, at_receiver;
  std::thread ts([&] { at_sender.run(send_server); });
  std::thread tr([&] { at_receiver.run(recv_server); });
  auto player = mx_tone::play_loop(send_server, beeps);
  mx_loopback_cast::Road road;
  road.send_env["PULSE_SERVER"] = send_server;
  road.recv_env["PULSE_SERVER"] = recv_server;
  const bool ran = road.run(MX_BENCH_SOURCE_DIR, MX_BENCH_BINARY_DIR, display, seconds, {},
                            {"--audio", "1"}, false, {"--audio", "1"});
  player->stop();
  at_sender.stop = at_receiver.stop = true;
  ts.join();
  tr.join();
  if (!ran || at_sender.failed || at_receiver.failed) {
    fprintf(stderr, "the cast or a recording did not run\n");
    return 1;
  }
  const std::vector<int64_t> sent = at_sender.onsets(), heard = at_receiver.onsets();
  const std::vector<mx_loopback_cast::Decoded> frames = road.decoded();
  std::vector<double> ear, sync, glass;
  for (const auto& f : frames)
    glass.push_back(static_cast<double>(f.now_us - f.stamp_us) / 1000.0);
  // The cast carries sound from the first beep heard until the sender's share stops (its sound
  // stops with it; a beep needs its 40 ms and the road's delay before then).
  int64_t first_heard_sent = -1;
  int64_t stop_us = INT64_MAX;
  if (const long long stop_ms = road.share_stop_ms(); stop_ms >= 0) {
    const int64_t now_ms = mono_us() / 1000;
    stop_us = (now_ms - static_cast<uint32_t>(static_cast<uint32_t>(now_ms) -
                                              static_cast<uint32_t>(stop_ms))) *
              1000;
  }
  size_t casting = 0, lost = 0;
  for (int64_t s : sent) {
    auto h = std::find_if(heard.begin(), heard.end(),
                          [&](int64_t t) { return t > s && t < s + 400000; });
    if (first_heard_sent >= 0 && s > first_heard_sent && s + 400000 < stop_us) {
      ++casting;
      lost += h == heard.end();
    }
    if (h == heard.end())
      continue;
    if (first_heard_sent < 0)
      first_heard_sent = s;
    ear.push_back(static_cast<double>(*h - s) / 1000.0);
    // The picture drawn when the beep started: the decoded frame whose stamp is nearest.
    const mx_loopback_cast::Decoded* best = nullptr;
    for (const auto& f : frames) {
      if (!best || std::llabs(f.stamp_us - s) < std::llabs(best->stamp_us - s))
        best = &f;
    }
    if (best && std::llabs(best->stamp_us - s) <= 34000)
      sync.push_back(static_cast<double>(*h - best->now_us) / 1000.0);
  }
  printf("beeps_sent %zu\n", sent.size());
  printf("beeps_heard %zu\n", ear.size());
  printf("beeps_while_casting %zu\n", casting);
  printf("beeps_lost_while_casting %zu\n", lost);
  printf("mouth_to_ear_median_ms %.1f\n", quantile(ear, 0.5));
  printf("mouth_to_ear_p95_ms %.1f\n", quantile(ear, 0.95));
  printf("sound_after_picture_pairs %zu\n", sync.size());
  printf("sound_after_picture_median_ms %.1f\n", quantile(sync, 0.5));
  printf("sound_after_picture_p95_ms %.1f\n", quantile(sync, 0.95));
  printf("sound_after_picture_min_ms %.1f\n", quantile(sync, 0));
  printf("sound_after_picture_max_ms %.1f\n", quantile(sync, 1));
  // The receiver's own counters: its last playout line (written when its sound stopped).
  std::string playout;
  int unreasonable = 0;  // the QoE's "Unreasonable RTT" lines (target: at most one)
  for (const std::string& l : road.recv->output()) {
    if (l.rfind("LOG ", 0) != 0)
      continue;
    std::ifstream in(l.substr(4));
    for (std::string line; std::getline(in, line);) {
      if (line.find("[ULVIX] playout:") != std::string::npos)
        playout = line;
      unreasonable += line.find("Unreasonable RTT") != std::string::npos;
    }
  }
  printf("receiver_unreasonable_rtt_lines %d\n", unreasonable);
  for (const char* key :
       {"skips", "skipped_ms", "largest_skip_ms", "inserts", "inserted_ms", "largest_insert_ms",
        "shrinks", "shrunk_ms", "stretches", "stretched_ms", "missing_ms"}) {
    const size_t at = playout.find(std::string(" ") + key + "=");
    // The value as the receiver wrote it, up to the next space.
    const size_t from = at + strlen(key) + 2;
    const std::string value =
        at == std::string::npos ? "unknown" : playout.substr(from, playout.find(' ', from) - from);
    printf("playout_%s %s\n", key, value.c_str());
  }
  printf("reference.picture_glass_to_glass_median_ms %.1f\n", quantile(glass, 0.5));
  printf("reference.picture_glass_to_glass_p95_ms %.1f\n", quantile(glass, 0.95));
  return 0;
}
