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
//   beep started at the sender (positive: sound after its picture; target: -45 to +60 ms), and
//   of the pair with the sound furthest after its picture, the beep's mouth-to-ear delay and the
//   picture's glass-to-glass;
// - playout_*: the receiver's own counters once 2 s had passed since its sound began: sound
//   cut as late and silence inserted for want of sound (events, ms, the largest; target: none
//   over 5 ms), the steps of at most 5 ms that moved its delay (shrinks and stretches, events
//   and ms, the largest), and silence in the place of frames that never came;
// - receiver_unreasonable_rtt_lines: the receiver's "Unreasonable RTT" log lines (target: at
//   most one);
// - beside them: the pictures' glass-to-glass latency (pattern stamp to decode) of the same run.
// - uid, receiver_playback_thread and sender_capture_thread: who ran it and what the sound
//   threads got (real-time, a raised nice value or neither); receiver_playback_queue_ms, the
//   queue its playback kept at its sound server in the end (it grows where it ran dry);
// - the delay over time (trace.*): each 10 s of beeps' mouth-to-ear (median and largest), the
//   receiver's playout line every 5 s, each move of its queue at the server, each pair outside
//   -45..+60 ms with its sound's and its picture's own delays; receiver_playback_ran_dry, how
//   often that queue ran dry;
// - the same once more with the prefix "loaded." beside one busy process per core the benchmark
//   may use (its CPU affinity), with the load before and during it. As an ordinary user:
//   bench/as-ordinary-user build/ci/bench/audio_loopback/bench_audio_loopback
// Usage: bench_audio_loopback [seconds]   (default 30; each run; 300 for the long cast, by hand)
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

#include "bench/bench_load.h"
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

// The sinks' servers, the screen and the beeps, shared by the runs.
struct Setup {
  std::string display, send_server, recv_server, beeps;
};

// One cast with sound, its figures printed with `prefix` before each name.
bool measure(const Setup& set, const std::string& prefix, double seconds) {
  Recording at_sender, at_receiver;
  std::thread ts([&] { at_sender.run(set.send_server); });
  std::thread tr([&] { at_receiver.run(set.recv_server); });
  auto player = mx_tone::play_loop(set.send_server, set.beeps);
  mx_loopback_cast::Road road;
  road.send_env["PULSE_SERVER"] = set.send_server;
  road.recv_env["PULSE_SERVER"] = set.recv_server;
  const bool ran = road.run(MX_BENCH_SOURCE_DIR, MX_BENCH_BINARY_DIR, set.display, seconds, {},
                            {"--audio", "1"}, false, {"--audio", "1"});
  player->stop();
  at_sender.stop = at_receiver.stop = true;
  ts.join();
  tr.join();
  if (!ran || at_sender.failed || at_receiver.failed) {
    fprintf(stderr, "%sthe cast or a recording did not run\n", prefix.c_str());
    return false;
  }
  const char* p = prefix.c_str();
  const std::vector<int64_t> sent = at_sender.onsets(), heard = at_receiver.onsets();
  const std::vector<mx_loopback_cast::Decoded> frames = road.decoded();
  std::vector<double> ear, sync, glass;
  std::vector<std::pair<int64_t, double>> ear_at;  // (the beep's onset at the sender, its delay)
  struct {
    double after = -1e9, ear = 0, picture = 0;
  } worst;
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
    ear_at.emplace_back(s, ear.back());
    // The picture drawn when the beep started: the decoded frame whose stamp is nearest.
    const mx_loopback_cast::Decoded* best = nullptr;
    for (const auto& f : frames) {
      if (!best || std::llabs(f.stamp_us - s) < std::llabs(best->stamp_us - s))
        best = &f;
    }
    if (best && std::llabs(best->stamp_us - s) <= 34000) {
      sync.push_back(static_cast<double>(*h - best->now_us) / 1000.0);
      // A pair outside -45..+60: when, and its sound's and picture's own delays.
      if (sync.back() < -45 || sync.back() > 60)
        printf("%strace.pair_outside t=%.1f after=%.1f mouth_to_ear=%.1f glass_to_glass=%.1f\n", p,
               static_cast<double>(s - (first_heard_sent < 0 ? s : first_heard_sent)) / 1e6,
               sync.back(), ear.back(),
               static_cast<double>(best->now_us - best->stamp_us) / 1000.0);
      // The pair furthest from step: its sound's and its picture's own delays.
      if (sync.back() >= worst.after) {
        worst.after = sync.back();
        worst.ear = ear.back();
        worst.picture = static_cast<double>(best->now_us - best->stamp_us) / 1000.0;
      }
    }
  }
  printf("%sbeeps_sent %zu\n", p, sent.size());
  printf("%sbeeps_heard %zu\n", p, ear.size());
  printf("%sbeeps_while_casting %zu\n", p, casting);
  printf("%sbeeps_lost_while_casting %zu\n", p, lost);
  printf("%smouth_to_ear_median_ms %.1f\n", p, quantile(ear, 0.5));
  printf("%smouth_to_ear_p95_ms %.1f\n", p, quantile(ear, 0.95));
  printf("%ssound_after_picture_pairs %zu\n", p, sync.size());
  printf("%ssound_after_picture_median_ms %.1f\n", p, quantile(sync, 0.5));
  printf("%ssound_after_picture_p95_ms %.1f\n", p, quantile(sync, 0.95));
  printf("%ssound_after_picture_min_ms %.1f\n", p, quantile(sync, 0));
  printf("%ssound_after_picture_max_ms %.1f\n", p, quantile(sync, 1));
  printf("%ssound_after_picture_max_pair_mouth_to_ear_ms %.1f\n", p, worst.ear);
  printf("%ssound_after_picture_max_pair_glass_to_glass_ms %.1f\n", p, worst.picture);
  // The receiver's own counters: its last playout line (written when its sound stopped), its
  // "Unreasonable RTT" lines (target: at most one); what each host's sound thread got for its
  // scheduling.
  std::string playout, playback_thread = "unknown", capture_thread = "unknown";
  for (const std::string& l :
       mx_loopback_cast::Road::log_lines(*road.recv, "[ULVIX] playback thread"))
    playback_thread = l.substr(l.find("[ULVIX] ") + 8);
  for (const std::string& l :
       mx_loopback_cast::Road::log_lines(*road.send, "[ULVIX] capture thread"))
    capture_thread = l.substr(l.find("[ULVIX] ") + 8);
  // The queue the receiver's playback kept at its server, each move and the last (it grows
  // each time the queue ran dry and comes back down while it does not).
  std::string queue = "unknown";
  for (const std::string& l :
       mx_loopback_cast::Road::log_lines(*road.recv, "[ULVIX] playback to 'default sink' ")) {
    // Opened with a queue, grown when it ran dry, or keeping a lower one since.
    for (const char* what : {"started, ", "queued; ", "keeps "}) {
      if (const size_t at = l.find(what); at != std::string::npos) {
        const size_t from = at + strlen(what);
        queue = l.substr(from, l.find(' ', from) - from);
        printf("%strace.playback_queue %s ms at %s\n", p, queue.c_str(),
               l.substr(0, l.find(']') + 1).c_str());
      }
    }
  }
  printf("%sreceiver_playback_queue_ms %s\n", p, queue.c_str());
  const std::vector<std::string> lines = mx_loopback_cast::Road::log_lines(*road.recv, "");
  const int unreasonable =
      static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Unreasonable RTT") != std::string::npos;
      }));
  for (const std::string& l : lines) {
    if (l.find("[ULVIX] playout:") != std::string::npos)
      playout = l;
  }
  printf("%sreceiver_playback_thread %s\n", p, playback_thread.c_str());
  printf("%ssender_capture_thread %s\n", p, capture_thread.c_str());
  printf("%sreceiver_unreasonable_rtt_lines %d\n", p, unreasonable);
  for (const char* key :
       {"skips", "skipped_ms", "largest_skip_ms", "inserts", "inserted_ms", "largest_insert_ms",
        "shrinks", "shrunk_ms", "stretches", "stretched_ms", "largest_step_ms", "missing_ms"}) {
    const size_t at = playout.find(std::string(" ") + key + "=");
    // The value as the receiver wrote it, up to the next space.
    const size_t from = at + strlen(key) + 2;
    const std::string value =
        at == std::string::npos ? "unknown" : playout.substr(from, playout.find(' ', from) - from);
    printf("%splayout_%s %s\n", p, key, value.c_str());
  }
  // The delay over time: each 10 s of beeps' mouth-to-ear (median and largest), and the
  // receiver's playout line every 5 s (its delay to the ear, the pictures', what it held, its
  // steps so far) with how often its queue at the server ran dry.
  for (size_t i = 0; i < ear_at.size();) {
    const int64_t from = ear_at[i].first;
    std::vector<double> window;
    for (; i < ear_at.size() && ear_at[i].first < from + 10000000; ++i)
      window.push_back(ear_at[i].second);
    printf("%strace.mouth_to_ear_10s t=%.0f median=%.1f max=%.1f\n", p,
           static_cast<double>(from - ear_at.front().first) / 1e6, quantile(window, 0.5),
           quantile(window, 1));
  }
  int line = 0;
  for (const std::string& l : lines) {
    const size_t at = l.find("[ULVIX] playout: ");
    if (at == std::string::npos)
      continue;
    const std::string rest = l.substr(at + 17);
    printf("%strace.playout_5s #%d %s\n", p, line++, rest.substr(0, rest.find("; since")).c_str());
    const size_t shrinks = rest.find("shrinks=");
    if (shrinks != std::string::npos)
      printf("%strace.playout_steps_5s #%d %s\n", p, line - 1, rest.substr(shrinks).c_str());
  }
  const int dry =
      static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[ULVIX] playback to") != std::string::npos &&
               l.find("ran dry") != std::string::npos;
      }));
  printf("%sreceiver_playback_ran_dry %d\n", p, dry);
  printf("%sreference.picture_glass_to_glass_median_ms %.1f\n", p, quantile(glass, 0.5));
  printf("%sreference.picture_glass_to_glass_p95_ms %.1f\n", p, quantile(glass, 0.95));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Each figure is out as it is measured: a later failure loses none.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const double seconds = argc > 1 ? std::max(6.0, std::atof(argv[1])) : 30.0;
  peers::TempDir home("audio-bench");
  mx_loopback_cast::prepare_home(home.path());
  auto xvfb = mx_loopback_cast::start_xvfb("1920x1080x24");
  if (!xvfb) {
    fprintf(stderr, "no Xvfb\n");
    return 2;
  }
  Setup set;
  set.display = mx_loopback_cast::display_of(*xvfb);
  auto pattern = mx_loopback_cast::start_pattern(MX_BENCH_BINARY_DIR, set.display);
  auto send_pulse =
      mx_tone::start_pulse(MX_BENCH_SOURCE_DIR, home.file("pulse-send"), &set.send_server);
  auto recv_pulse =
      mx_tone::start_pulse(MX_BENCH_SOURCE_DIR, home.file("pulse-recv"), &set.recv_server);
  if (!pattern || !send_pulse || !recv_pulse) {
    fprintf(stderr, "no pattern or no PulseAudio server\n");
    return 2;
  }
  set.beeps = home.file("beep.raw");
  mx_tone::write_raw(set.beeps, beep());
  // Who runs it: as an ordinary user the threads' raises are refused unless RealtimeKit grants
  // them (bench/as-ordinary-user runs it so).
  printf("uid %u\n", static_cast<unsigned>(geteuid()));
  bench_print_load("before");
  if (!measure(set, "", seconds))
    return 1;
  {
    // The same cast with every core it may use kept busy.
    BenchLoad load(seconds + 40);
    printf("loaded.spinners %zu\n", load.size());
    const bool ran = measure(set, "loaded.", seconds);
    bench_print_load("loaded");
    if (!ran)
      return 1;
  }
  return 0;
}
