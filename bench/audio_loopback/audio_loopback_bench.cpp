// The loopback cast with sound (see mavix/transport/mx_loopback_audio_e2e.cpp for the set-up):
// two member hosts with the outside audio engine on, each against a PulseAudio server of its own
// with a null sink, the sender sharing the pattern's screen. Into the sender's sink plays a quiet
// sound that never pauses and, over it, a beep (40 ms gliding up an octave) every half second;
// this driver records both sinks' monitors itself, stamping every chunk on CLOCK_MONOTONIC (less
// what the server still held), finds each beep's onset on both sides, and reads the receiver's
// recording against the sender's 1 ms window by window for the gaps a listener hears.
//
// Figures, one a line:
// - beeps_sent, and of them beeps_while_casting (sent from the cast's start, the sender's start,
//   until 400 ms before the sender's share stopped), beeps_lost_while_casting (of those, not
//   heard: a sound that starts late loses the beeps before it; target: 0);
// - mouth_to_ear_median_ms, mouth_to_ear_p95_ms: a beep's onset at the sender's sink to its onset
//   at the receiver's sink (target: median at most 100 ms, p95 at most 150 ms);
// - sound_after_picture_median_ms, _p95_ms, _min_ms, _max_ms: the beep's onset at the receiver
//   less the moment the receiver's engine handed on (to its host: the member host renders no
//   window in this run, so decoded and shown are one moment) the frame the pattern drew when the
//   beep started at the sender (positive: sound after its picture; target: -45 to +60 ms), and
//   of the pair with the sound furthest after its picture, the beep's mouth-to-ear delay and the
//   picture's glass-to-glass;
// - playout_*: the receiver's own counters once 2 s had passed since its sound began: sound
//   cut as late and silence inserted for want of sound (events, ms, the largest), the steps of at
//   most 5 ms that moved its delay (shrinks and stretches, events and ms, the largest), and
//   silence in the place of frames that never came;
// - first_sound_after_start_ms: when the receiver first played the source, after the cast's
//   start; heard_gaps, heard_gap_longest_ms, heard_gap_total_ms: the stretches after it where
//   what the receiver played was not the source (silence, or concealment), as a listener hears
//   them; heard_gaps_over_20ms_after_2s and _over_60ms_after_2s (target: none over 20 ms after
//   the first 2 s; loaded, none over 60 ms and at most one over 20 ms in each 100 s);
//   heard_silences_over_20ms_after_2s: of them, those with over 20 ms of silence (the rest of a
//   gap is concealment);
//   heard_gaps_over_10ms and _as_booked: those over 10 ms after the first 2 s (the playout books
//   from then on; one before is named in trace.heard_vs_booked), and of them those the
//   playout's counters booked within 10 ms each (target: all); sender_sound_packets_late and
//   _late_longest_ms: the sound packets the sender's engine handed on over 25 ms after the one
//   before (a late capture read or send); heard_gaps_over_10ms_late_at: where their
//   sound was late (trace.heard_gap: each gap with the stall that began it), the first hop on
//   its road that stood still: the sender's capture read (or encoding) or its send (the
//   sender's engine logs a sound packet handed on late), the proxy or the room's relay (they
//   print the sound packets that came or went late or missing: one missing on a hop's way out
//   was lost in that hop, on its way in before it), the receiver's arrival or playout (the
//   playout's gap lines say how late the sound it came back with came to it: half the gap or
//   more, the arrival; else the playout's own), or its sound server (gap lines and runs dry);
//   a stall over the cast's pause is its user's and blames no hop;
// - receiver_nack_requests: the packets the receiver asked again for (target on loopback: 0);
//   beside them (trace.sender_busy_signal, trace.receiver_busy_signal) each engine's line on
//   emissions a busy signal refused, whose data was lost;
// - receiver_unreasonable_rtt_lines: the receiver's "Unreasonable RTT" log lines (target: at
//   most one);
// - the pause: each cast is paused 40 % into it for 5 s (runs under 17 s: 30 % of it) and
//   resumed, as its user does;
//   resume_first_sound_ms, from the resume to the first sound heard at the receiver's sink
//   (target: at most 500), resume_mouth_to_ear_max_ms, the largest mouth-to-ear over the 10 s
//   after the resume (target: at most 150), the medians before the pause and after the resume
//   (the same within 20 ms) and the pictures' likewise; the pause's silence and its beeps are
//   left out of the other figures;
// - the first seconds: first_sound_after_first_picture_ms (target: at most 300),
//   heard_gaps_over_10ms_first_5s (target: 0), mouth_to_ear_floor_ms and
//   mouth_to_ear_after_10s_max_ms (10 s after the first sound: within 10 ms of the floor);
// - beside them: the pictures' glass-to-glass latency (pattern stamp to decode) of the same run.
// - uid, receiver_playback_thread and sender_capture_thread: who ran it and what the sound
//   threads got (real-time, a raised nice value or neither); receiver_playback_queue_ms, the
//   queue its playback kept at its sound server in the end (it grows where it ran dry);
// - the delay over time (trace.*): each 10 s of beeps' mouth-to-ear (median and largest), the
//   receiver's playout line every 5 s, each move of its queue at the server, each pair outside
//   -45..+60 ms with its sound's and its picture's own delays, each heard gap with the delay
//   before and after it and each playout line's booking beside the gaps it should hold;
//   receiver_playback_ran_dry, how often that queue ran dry; playout_lines_off_heard_over_10ms:
//   the playout lines whose capture to ear was more than 10 ms off the median delay the beeps
//   heard in the 5 s before it had (trace.playout_vs_heard; target: none);
// - the same once more with the prefix "loaded." beside one busy process per core the benchmark
//   may use (its CPU affinity), with the load before and during it;
// - and once more with the prefix "lossy." through a lossy, jittery road between the sender and
//   the room (peers/netimpair: --loss 0.04 --recover 0.4 --delay-ms 40 --jitter-ms 20, a
//   meeting room's wireless; targets: mouth-to-ear median at most 200 ms and p95 at most 300,
//   mouth_to_ear_last_10s_median_ms within 30 ms of mouth_to_ear_10_20s_median_ms, sound after
//   picture -45..+150 ms, heard silences over 20 ms at most one in each 10 s), with
//   road_lost_sound_packets (the sound packets the road dropped on their way to the room),
//   road_lost_datagrams_up and the receiver's NACK requests per lost sound packet and per lost
//   datagram (its requests cover all its streams). As an ordinary user:
//   bench/as-ordinary-user build/ci/bench/audio_loopback/bench_audio_loopback
// Usage: bench_audio_loopback [seconds [lossy]]   (default 30; each run; 300 for the long cast,
// by hand; "lossy": the lossy cast alone)
#include <pulse/simple.h>
#include <sys/stat.h>
#include <time.h>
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/audio_loopback/heard_gaps.h"
#include "bench/audio_loopback/road_stalls.h"
#include "bench/bench_load.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "transport/road_host/loopback_cast.h"
#include "transport/road_host/sink_recording.h"
#include "transport/road_host/tone_check.h"

namespace {

using mx_sink::kChunk;
using mx_sink::kRate;
using mx_sink::mono_us;

double quantile(std::vector<double> v, double q) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

using mx_sink::Recording;

// Onsets (CLOCK_MONOTONIC us): the first loud sample after at least 150 ms of quiet.
std::vector<int64_t> onsets(const Recording& r) {
  std::vector<int64_t> out;
  int64_t quiet = 0;
  for (size_t i = 0; i < r.mono.size(); ++i) {
    if (std::fabs(r.mono[i]) > 0.1f) {
      if (quiet >= kRate * 150 / 1000)
        out.push_back(r.stamps[i / kChunk] + static_cast<int64_t>(i % kChunk) * 1000000 / kRate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}

// Ten seconds of sound, played in a loop: a beep (40 ms at half scale, gliding up an octave from
// 700-1460 Hz, with 2 ms fades) every half second, over a quiet sound that never pauses (two tones
// at about -30 dBFS gliding in 300-600 Hz and 900-1300 Hz, whose glides repeat only with the
// loop): a gap between two beeps is heard in it, and no stretch of it looks like another
// within the delays looked through.
std::vector<int16_t> source() {
  std::vector<int16_t> out;
  double phase1 = 0, phase2 = 0;
  const int beep = kRate / 25, fade = kRate / 500;
  for (int i = 0; i < kRate * 10; ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase1 += 2 * M_PI * (450.0 + 150.0 * std::sin(2 * M_PI * t / 2.5)) / kRate;
    phase2 += 2 * M_PI * (1100.0 + 200.0 * std::sin(2 * M_PI * t / 2.0 + 1.0)) / kRate;
    double v = 1000.0 * std::sin(phase1) + 1000.0 * std::sin(phase2);
    if (const int b = i % (kRate / 2); b < beep) {
      // Each beep of the loop glides from a pitch of its own: none matches another.
      const double from = 700.0 + 40.0 * (i / (kRate / 2));
      const double bt = static_cast<double>(b) / kRate;
      const double g =
          std::min({1.0, static_cast<double>(b) / fade, static_cast<double>(beep - b) / fade});
      v += 16000.0 * g * std::sin(2 * M_PI * (from * bt + from * bt * bt / 0.08));
    }
    out.push_back(static_cast<int16_t>(v));
    out.push_back(static_cast<int16_t>(v));
  }
  return out;
}

// Plays `pcm` (interleaved 48 kHz stereo) into a server's default sink in a loop, as one
// stream: the loop's seams are no pauses.
struct Player {
  std::atomic<bool> stop{false};
  bool failed = false;
  std::thread thread;
  Player(const std::string& server, const std::vector<int16_t>& pcm) {
    thread = std::thread([this, server, &pcm] {
      pa_sample_spec ss{PA_SAMPLE_S16LE, kRate, 2};
      int err = 0;
      const std::string address = server.substr(0, 5) == "unix:" ? server.substr(5) : server;
      pa_simple* s = pa_simple_new(address.c_str(), "bench", PA_STREAM_PLAYBACK, nullptr, "source",
                                   &ss, nullptr, nullptr, &err);
      if (!s) {
        failed = true;
        return;
      }
      for (size_t at = 0; !stop.load(); at = (at + kChunk * 2) % pcm.size()) {
        if (pa_simple_write(s, pcm.data() + at, kChunk * 4, &err) < 0) {
          failed = true;
          break;
        }
      }
      pa_simple_free(s);
    });
  }
  ~Player() {
    stop = true;
    thread.join();
  }
};

// The sinks' servers, the screen and the beeps, shared by the runs.
struct Setup {
  std::string display, send_server, recv_server;
  std::vector<int16_t> sound;
};

using mx_sink::log_line_us;

using road_stalls::kHops;
using road_stalls::Stall;

// The stalls the sender's engine, the proxy and the room's relay told of, and the receiver's
// runs dry at its sound server.
std::vector<Stall> stalls_of(const mx_loopback_cast::Road& road) {
  std::vector<Stall> out;
  for (const std::string& l :
       mx_loopback_cast::Road::log_lines(*road.send, " ms after the one before, ")) {
    // "'<sender>' sound packet N handed on X ms after the one before, Y ms after its capture,
    // Z ms of it in the pacer."
    const int64_t at = log_line_us(l);
    const size_t on = l.find("handed on "), capture = l.find(" capture, ");
    if (at < 0 || on == std::string::npos || capture == std::string::npos)
      continue;
    const long long after = std::atoll(l.c_str() + on + 10);
    const long long paced = std::atoll(l.c_str() + capture + 10);
    // Held in the pacer for most of the pause: the send was late; else it came late to it (the
    // capture read, or its encoding).
    out.push_back(
        {at - after * 1000, at, 2 * paced >= after ? 1 : 0, l.substr(l.find("sound packet"))});
  }
  auto late_lines = [&](const peers::PeerProcess& p, int hop, const std::string& leg) {
    for (Stall& st : road_stalls::late_stalls(p.output(), hop, leg))
      out.push_back(std::move(st));
  };
  late_lines(*road.proxy, 2, "up_in");
  late_lines(*road.proxy, 2, "up_out");
  late_lines(*road.access, 3, "relay_in_from_10001");
  late_lines(*road.access, 3, "relay_out_from_10001");
  // The playout's own gaps: from when it heard them (CLOCK_MONOTONIC ms), how long, and how
  // much of each stood for frames that had not come and for its sound server run dry; and how
  // late the sound it came back with came to it (the line after the gap's own, by number).
  const std::vector<std::string> gap_lines =
      mx_loopback_cast::Road::log_lines(*road.recv, "[ULVIX] playout gap #");
  const std::vector<std::string> arrival_lines =
      mx_loopback_cast::Road::log_lines(*road.recv, "[ULVIX] sound after playout gap #");
  auto came_late = [&](const std::string& number) {
    for (const std::string& l : arrival_lines) {
      if (const size_t at = l.find(number + " came "); at != std::string::npos)
        return std::atof(l.c_str() + at + number.size() + 6);
    }
    return 0.0;
  };

  for (const std::string& l : gap_lines) {
    const size_t colon = l.find("ms heard from "), missing = l.find("missing frames "),
                 dry = l.find("sound server dry ");
    if (colon == std::string::npos || missing == std::string::npos || dry == std::string::npos)
      continue;
    const double ms = std::atof(l.c_str() + l.find(": ", l.find("gap #")) + 2);
    const int64_t from = std::atoll(l.c_str() + colon + 14) * 1000;
    const double miss = std::atof(l.c_str() + missing + 15),
                 dry_ms = std::atof(l.c_str() + dry + 17);
    out.push_back({from, from + static_cast<int64_t>(ms * 1000), 2 * dry_ms >= ms ? 5 : 4,
                   l.substr(l.find("playout gap"))});
    const size_t hash = l.find("gap #");
    const double late = came_late(l.substr(hash, l.find(':', hash) - hash));
    if (2 * dry_ms < ms && 2 * miss < ms && 2 * late >= ms)
      out.back().what += " (its sound came " + std::to_string(std::lround(late)) +
                         " ms late to the playout: the receiver's arrival)";
    else if (2 * dry_ms < ms && 2 * miss < ms)
      out.back().what += " (neither missing frames nor a dry server: the playout)";
  }
  for (const std::string& l : mx_loopback_cast::Road::log_lines(*road.recv, "ran dry")) {
    const int64_t at = log_line_us(l);
    out.push_back({at - 30000, at, 5, l.substr(l.find("playback"))});
  }
  return out;
}

// Where the sound of a heard gap was late: of the stalls over the time its sound was captured
// (`lag_ms` before it was heard; at the receiver, over the time it was heard),
// the first hop on its road that stood still for at least half the gap, else the longest
// stall; none: the receiver (its arrival or its playout).
const Stall* where_late(const std::vector<Stall>& stalls, int64_t at_us, int ms, double lag_ms) {
  const auto sent = at_us - static_cast<int64_t>(lag_ms * 1000);
  const Stall *first = nullptr, *longest = nullptr;
  for (const Stall& st : stalls) {
    const int64_t from = st.hop >= 4 ? at_us - 60000 : sent - 60000;
    const int64_t to = (st.hop >= 4 ? at_us : sent) + ms * 1000 + 20000;
    if (st.to_us < from || st.from_us > to)
      continue;
    const int64_t len = st.to_us - st.from_us;
    if (2 * len >= ms * 1000 && (!first || st.hop < first->hop))
      first = &st;
    if (!longest || len > longest->to_us - longest->from_us)
      longest = &st;
  }
  return first ? first : longest;
}

// The heard gaps: their number, the longest and their sum over the whole cast after its first
// sound, those over 20 and 60 ms after its first 2 s, each gap (trace.heard_gap), and each
// 5 s of the receiver's playout line with gaps over 10 ms set beside what that line booked.
// The cast's pause, as the sender made it (CLOCK_MONOTONIC us; -1: none).
struct Pause {
  int64_t from_us = -1, to_us = -1;
  // Whether the stretch from at_us for ms lies in the pause or in the silence it leaves until the
  // sound is back (the gap that spans the resume).
  bool holds(int64_t at_us, int ms) const {
    return from_us >= 0 && at_us <= to_us && at_us + ms * 1000LL >= from_us;
  }
};

void report_heard(const char* p,
                  const Recording& at_sender,
                  const Recording& at_receiver,
                  int64_t cast_start_us,
                  int64_t stop_us,
                  const std::vector<std::string>& recv_lines,
                  const std::vector<Stall>& stalls,
                  const Pause& pause,
                  int64_t first_picture_us) {
  const heard::Track source{&at_sender.mono, &at_sender.stamps, kChunk};
  const heard::Track played{&at_receiver.mono, &at_receiver.stamps, kChunk};
  heard::Finder finder(source, played);
  // What the sender captured in the last moments before its share stopped may be cut with it.
  const int64_t until = stop_us == INT64_MAX
                            ? (at_sender.stamps.empty() ? 0 : at_sender.stamps.back() - 1000000)
                            : stop_us - 200000;
  heard::Result r = finder.run(until);
  if (r.first_us < 0) {
    printf("%sfirst_sound_after_start_ms unknown (the source was never heard)\n", p);
    return;
  }
  printf("%sfirst_sound_after_start_ms %.1f\n", p,
         static_cast<double>(r.first_us - cast_start_us) / 1000.0);
  if (first_picture_us >= 0)
    printf("%sfirst_sound_after_first_picture_ms %.1f\n", p,
           static_cast<double>(r.first_us - first_picture_us) / 1000.0);
  printf("%sheard_judged_s %.1f\n", p, static_cast<double>(r.judged_until_us - r.first_us) / 1e6);
  // The pause's silence is the cast's, not a gap: it is measured on its own (resume_*), the
  // first sound after it from the resume.
  // Of the gaps the pause holds (the sound's end at the pause can be a piece of its own), the one
  // the sound comes back after is the one that ends last.
  std::vector<heard::Gap> gaps;
  const heard::Gap* resumed = nullptr;
  for (const heard::Gap& g : r.gaps) {
    if (!pause.holds(g.at_us, g.ms)) {
      gaps.push_back(g);
      continue;
    }
    printf("%strace.resume_gap t=%.3f ms=%d delay_before=%.1f delay_after=%.1f\n", p,
           static_cast<double>(g.at_us - r.first_us) / 1e6, g.ms, g.lag_before_ms, g.lag_after_ms);
    if (!resumed || g.at_us + g.ms * 1000LL > resumed->at_us + resumed->ms * 1000LL)
      resumed = &g;
  }
  if (resumed) {
    const int64_t back = resumed->at_us + resumed->ms * 1000LL;
    printf("%sresume_first_sound_ms %.1f\n", p, static_cast<double>(back - pause.to_us) / 1000.0);
    printf("%sresume_delay_before_ms %.1f\n", p, resumed->lag_before_ms);
    printf("%sresume_delay_after_ms %.1f\n", p, resumed->lag_after_ms);
  }
  r.gaps = gaps;
  int longest = 0, total = 0, over20 = 0, over60 = 0, silences20 = 0;
  for (const heard::Gap& g : r.gaps) {
    longest = std::max(longest, g.ms);
    total += g.ms;
    if (g.at_us >= r.first_us + 2000000) {
      over20 += g.ms > 20;
      over60 += g.ms > 60;
      silences20 += g.silent_ms > 20;
    }
  }
  printf("%sheard_gaps %zu\n", p, r.gaps.size());
  // The start: no gap over 10 ms in the first 5 s of sound.
  printf("%sheard_gaps_over_10ms_first_5s %zu\n", p,
         static_cast<size_t>(std::count_if(r.gaps.begin(), r.gaps.end(), [&](const heard::Gap& g) {
           return g.ms > 10 && g.at_us < r.first_us + 5000000;
         })));
  printf("%sheard_gap_longest_ms %d\n", p, longest);
  printf("%sheard_gap_total_ms %d\n", p, total);
  printf("%sheard_gaps_over_20ms_after_2s %d\n", p, over20);
  printf("%sheard_gaps_over_60ms_after_2s %d\n", p, over60);
  // Of the gaps, those silent for over 20 ms (the rest of a gap is the receiver's concealment).
  printf("%sheard_silences_over_20ms_after_2s %d\n", p, silences20);
  // The playout's lines: when each was written and what it had booked by then.
  struct Booked {
    int64_t at_us;
    long long inserts, inserted_ms;
  };
  std::vector<Booked> booked;
  for (const std::string& l : recv_lines) {
    if (l.find("[ULVIX] playout: ") == std::string::npos)
      continue;
    booked.push_back({log_line_us(l), mx_loopback_cast::field(l, "inserts"),
                      mx_loopback_cast::field(l, "inserted_ms")});
  }
  int where[std::size(kHops) + 1] = {};
  for (const heard::Gap& g : r.gaps) {
    const Stall* st = g.ms > 10 ? where_late(stalls, g.at_us, g.ms, g.lag_before_ms) : nullptr;
    printf(
        "%strace.heard_gap t=%.3f ms=%d silent_ms=%d delay_before=%.1f delay_after=%.1f "
        "late_at=%s%s%s\n",
        p, static_cast<double>(g.at_us - r.first_us) / 1e6, g.ms, g.silent_ms, g.lag_before_ms,
        g.lag_after_ms,
        g.ms <= 10 ? "-"
        : st       ? kHops[st->hop]
                   : "receiver (no stall before)",
        st ? ": " : "", st ? st->what.c_str() : "");
    if (g.ms > 10)
      ++where[st ? st->hop : std::size(kHops)];
  }
  for (size_t i = 0; i <= std::size(kHops); ++i) {
    if (where[i])
      printf("%sheard_gaps_over_10ms_late_at %s: %d\n", p,
             i < std::size(kHops) ? kHops[i] : "receiver (no stall before)", where[i]);
  }
  // Each gap over 10 ms is looked for in what the playout booked: in its own gap lines ("playout
  // gap #N: X ms heard from T ms", T on CLOCK_MONOTONIC), the booked gaps within 60 ms of the
  // heard one must hold its length within 10 ms; where the playout writes no such lines, in the
  // playout line after it, whose inserts since the line before must hold the heard gaps between
  // them within 10 ms each.
  struct Own {
    int64_t from_us, to_us;
  };
  std::vector<Own> own;
  for (const std::string& l : recv_lines) {
    const size_t at = l.find("[ULVIX] playout gap #");
    if (at == std::string::npos)
      continue;
    const size_t colon = l.find(": ", at), from = l.find(" heard from ", at);
    if (colon == std::string::npos || from == std::string::npos)
      continue;
    const double ms = std::atof(l.c_str() + colon + 2);
    const int64_t start = std::atoll(l.c_str() + from + 12) * 1000;
    own.push_back({start, start + static_cast<int64_t>(ms * 1000)});
  }
  // The playout books from 2 s after its sound began: a gap heard before is named, not set
  // beside its bookings.
  const int64_t booked_from = r.first_us + 2000000;
  for (const heard::Gap& g : r.gaps) {
    if (g.ms > 10 && g.at_us < booked_from)
      printf("%strace.heard_vs_booked t=%.3f heard_ms=%d in the start-up (not booked)\n", p,
             static_cast<double>(g.at_us - r.first_us) / 1e6, g.ms);
  }
  size_t over10 = 0, agreed = 0;
  if (!own.empty()) {
    for (const heard::Gap& g : r.gaps) {
      if (g.ms <= 10 || g.at_us < booked_from)
        continue;
      ++over10;
      const int64_t to = g.at_us + g.ms * 1000;
      double booked = 0;
      for (const Own& o : own) {
        if (o.to_us >= g.at_us - 60000 && o.from_us <= to + 60000)
          booked += static_cast<double>(o.to_us - o.from_us) / 1000.0;
      }
      const bool agree = std::fabs(booked - g.ms) <= 10;
      agreed += agree ? 1 : 0;
      printf("%strace.heard_vs_booked t=%.3f heard_ms=%d booked_ms=%.1f %s\n", p,
             static_cast<double>(g.at_us - r.first_us) / 1e6, g.ms, booked,
             agree ? "agree" : "DIFFER");
    }
  }
  for (size_t i = 0; own.empty() && i < booked.size(); ++i) {
    const int64_t from = i ? booked[i - 1].at_us : INT64_MIN, to = booked[i].at_us;
    int heard_ms = 0, n = 0;
    for (const heard::Gap& g : r.gaps) {
      // A gap is booked when its sound comes back: it belongs to the line written after its end.
      const int64_t end = g.at_us + g.ms * 1000;
      if (g.ms > 10 && g.at_us >= booked_from && end > from && end <= to) {
        heard_ms += g.ms;
        ++n;
      }
    }
    if (n == 0)
      continue;
    const long long b = booked[i].inserted_ms - (i ? booked[i - 1].inserted_ms : 0);
    const bool agree = std::llabs(b - heard_ms) <= 10LL * n;
    over10 += static_cast<size_t>(n);
    agreed += agree ? static_cast<size_t>(n) : 0;
    printf(
        "%strace.heard_vs_booked line=#%zu heard_gaps=%d heard_ms=%d booked_inserts=%lld "
        "booked_ms=%lld %s\n",
        p, i, n, heard_ms, booked[i].inserts - (i ? booked[i - 1].inserts : 0), b,
        agree ? "agree" : "DIFFER");
  }
  printf("%sheard_gaps_over_10ms %zu\n", p, over10);
  printf("%sheard_gaps_over_10ms_as_booked %zu\n", p, agreed);
}

// One cast with sound, its figures printed with `prefix` before each name; `impairment`: the
// proxy's road between the sender and the room (none: a clean one).
bool measure(const Setup& set,
             const std::string& prefix,
             double seconds,
             const std::vector<std::string>& impairment = {}) {
  Recording at_sender, at_receiver;
  std::thread ts([&] { at_sender.run(set.send_server); });
  std::thread tr([&] { at_receiver.run(set.recv_server); });
  auto player = std::make_unique<Player>(set.send_server, set.sound);
  // A null sink that had nothing to play renders in blocks of up to 2 s: the first stream
  // made on it (the player, a recording of its monitor, the engines' capture and playback)
  // waits up to 1.5 s for its next block, whoever makes it, and its monitor's first seconds come
  // in bursts stamped early. The cast starts 2 s after both sinks play, as on a computer whose
  // sound runs: its first seconds are the cast's own.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !(at_sender.playing && at_receiver.playing) && !at_sender.failed && !at_receiver.failed &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  mx_loopback_cast::Road road;
  road.watch_late = "111:25";  // the sound's payload type
  road.send_env["PULSE_SERVER"] = set.send_server;
  road.recv_env["PULSE_SERVER"] = set.recv_server;
  // The cast is paused once, 40 % into it, for 5 s (less in a short run), and resumed (as its
  // user pauses it).
  const double pause_at_s = seconds * 0.4, pause_for_s = std::min(5.0, seconds * 0.3);
  const bool ran = road.run(MX_BENCH_SOURCE_DIR, MX_BENCH_BINARY_DIR, set.display, seconds,
                            impairment, {"--audio", "1"}, false,
                            {"--audio", "1", "--pause-at", std::to_string(pause_at_s),
                             "--pause-for", std::to_string(pause_for_s)});
  player.reset();
  at_sender.stop = at_receiver.stop = true;
  ts.join();
  tr.join();
  if (!ran || at_sender.failed || at_receiver.failed) {
    fprintf(stderr, "%sthe cast or a recording did not run\n", prefix.c_str());
    return false;
  }
  const char* p = prefix.c_str();
  Pause pause;
  for (const std::string& l : road.send->output()) {
    if (l.rfind("PAUSE ", 0) == 0)
      pause.from_us = mx_loopback_cast::field(l, "now");
    else if (l.rfind("RESUME ", 0) == 0)
      pause.to_us = mx_loopback_cast::field(l, "now");
  }
  if (pause.from_us < 0 || pause.to_us < pause.from_us) {
    fprintf(stderr, "%sthe cast was not paused and resumed\n", p);
    return false;
  }
  const std::vector<int64_t> sent = onsets(at_sender), heard = onsets(at_receiver);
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
  // Beeps are counted from the cast's start (the sender's start): a sound that starts late
  // loses the beeps before it.
  const int64_t cast_start_us = road.send_started_us;
  size_t casting = 0, lost = 0;
  for (int64_t s : sent) {
    auto h = std::find_if(heard.begin(), heard.end(),
                          [&](int64_t t) { return t > s && t < s + 400000; });
    // Beeps played at the sender while the cast was paused are not the cast's.
    const bool paused = s + 400000 >= pause.from_us && s < pause.to_us;
    if (s >= cast_start_us && s + 400000 < stop_us && !paused) {
      ++casting;
      lost += h == heard.end();
      // Each beep lost, when it was sent (from the cast's start).
      if (h == heard.end())
        printf("%strace.lost_beep t=%.3f\n", p, static_cast<double>(s - cast_start_us) / 1e6);
    }
    if (h == heard.end())
      continue;
    if (first_heard_sent < 0)
      first_heard_sent = s;
    if (paused)
      continue;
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
  // The delay over the cast: its floor, and the largest once 10 s of sound had passed (before
  // the pause and from 10 s after the resume): the start-up's delay is down to its floor by then.
  {
    std::vector<double> later;
    for (const auto& [at, ms] : ear_at) {
      if (at >= first_heard_sent + 10000000 && (at < pause.from_us || at >= pause.to_us + 10000000))
        later.push_back(ms);
    }
    printf("%smouth_to_ear_floor_ms %.1f\n", p, quantile(ear, 0));
    // No climb: the delay of the last 10 s of sound beside that of 10-20 s after the first.
    std::vector<double> second_10s, last_10s;
    const int64_t last_sent = ear_at.empty() ? 0 : ear_at.back().first;
    for (const auto& [at, ms] : ear_at) {
      if (at >= first_heard_sent + 10000000 && at < first_heard_sent + 20000000)
        second_10s.push_back(ms);
      if (at > last_sent - 10000000)
        last_10s.push_back(ms);
    }
    printf("%smouth_to_ear_10_20s_median_ms %.1f\n", p, quantile(second_10s, 0.5));
    printf("%smouth_to_ear_last_10s_median_ms %.1f\n", p, quantile(last_10s, 0.5));
    printf("%smouth_to_ear_after_10s_max_ms %.1f\n", p, quantile(later, 1));
    printf("%smouth_to_ear_after_10s_median_ms %.1f\n", p, quantile(later, 0.5));
    // The first seconds: each beep's delay in the first 10 s (trace), the first picture decoded
    // and the first sound heard (first_sound_after_first_picture_ms, in report_heard).
    for (const auto& [at, ms] : ear_at) {
      if (at < first_heard_sent + 10000000)
        printf("%strace.first_10s_beep t=%.2f mouth_to_ear=%.1f\n", p,
               static_cast<double>(at - cast_start_us) / 1e6, ms);
    }
  }
  // After the resume: the largest mouth-to-ear over the 10 s after it, the delay in the 10 s
  // before the pause and in the 10 s after the resume (medians), and the pictures' likewise.
  {
    std::vector<double> before, after;
    for (const auto& [at, ms] : ear_at) {
      if (at < pause.from_us && at >= pause.from_us - 10000000)
        before.push_back(ms);
      else if (at >= pause.to_us && at < pause.to_us + 10000000)
        after.push_back(ms);
    }
    printf("%sresume_beeps_heard_10s %zu\n", p, after.size());
    printf("%sresume_mouth_to_ear_max_ms %.1f\n", p, quantile(after, 1));
    printf("%sresume_mouth_to_ear_median_before_ms %.1f\n", p, quantile(before, 0.5));
    printf("%sresume_mouth_to_ear_median_after_ms %.1f\n", p, quantile(after, 0.5));
    std::vector<double> pic_before, pic_after;
    for (const auto& f : frames) {
      const double g = static_cast<double>(f.now_us - f.stamp_us) / 1000.0;
      if (f.stamp_us < pause.from_us && f.stamp_us >= pause.from_us - 10000000)
        pic_before.push_back(g);
      else if (f.stamp_us >= pause.to_us && f.stamp_us < pause.to_us + 10000000)
        pic_after.push_back(g);
    }
    printf("%sresume_picture_glass_to_glass_median_before_ms %.1f\n", p, quantile(pic_before, 0.5));
    printf("%sresume_picture_glass_to_glass_median_after_ms %.1f\n", p, quantile(pic_after, 0.5));
    printf("%sresume_picture_glass_to_glass_max_after_ms %.1f\n", p, quantile(pic_after, 1));
    std::vector<double> pic_first;
    for (const auto& f : frames) {
      if (f.stamp_us >= pause.to_us && f.stamp_us < pause.to_us + 1000000)
        pic_first.push_back(static_cast<double>(f.now_us - f.stamp_us) / 1000.0);
    }
    printf("%sresume_picture_glass_to_glass_first_1s_max_ms %.1f\n", p, quantile(pic_first, 1));
  }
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
  int line = 0, playout_lines_compared = 0, playout_lines_off = 0;
  for (const std::string& l : lines) {
    const size_t at = l.find("[ULVIX] playout: ");
    if (at == std::string::npos)
      continue;
    const std::string rest = l.substr(at + 17);
    printf("%strace.playout_5s #%d %s\n", p, line++, rest.substr(0, rest.find("; since")).c_str());
    const size_t shrinks = rest.find("shrinks=");
    if (shrinks != std::string::npos)
      printf("%strace.playout_steps_5s #%d %s\n", p, line - 1, rest.substr(shrinks).c_str());
    // The line's capture to ear beside the delay the beeps heard in the 5 s before it had.
    const int64_t line_us = log_line_us(l);
    const long long told = std::atoll(rest.c_str() + strlen("capture to ear "));
    std::vector<double> heard_5s;
    for (const auto& [at, ms] : ear_at) {
      const auto heard_us = at + static_cast<int64_t>(ms * 1000);
      if (heard_us <= line_us && heard_us > line_us - 5000000)
        heard_5s.push_back(ms);
    }
    if (line_us >= 0 && told >= 0 && !heard_5s.empty()) {
      const double off = static_cast<double>(told) - quantile(heard_5s, 0.5);
      ++playout_lines_compared;
      playout_lines_off += std::fabs(off) > 10;
      printf("%strace.playout_vs_heard #%d told=%lld heard_median=%.1f off=%.1f\n", p, line - 1,
             told, quantile(heard_5s, 0.5), off);
    }
  }
  // The playout lines whose capture to ear was more than 10 ms off what the beeps before it
  // were heard at (target: none).
  printf("%splayout_lines_compared_with_heard %d\n", p, playout_lines_compared);
  printf("%splayout_lines_off_heard_over_10ms %d\n", p, playout_lines_off);
  const int dry =
      static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[ULVIX] playback to") != std::string::npos &&
               l.find("ran dry") != std::string::npos;
      }));
  printf("%sreceiver_playback_ran_dry %d\n", p, dry);
  // Each packet the receiver asked again for (sound's and pictures' alike): on a loopback road
  // none is lost.
  const std::vector<std::string> nacks = mx_loopback_cast::Road::log_lines(*road.recv, "NACK Req");
  for (const std::string& l : nacks)
    printf("%strace.receiver_nack %s\n", p, l.c_str());
  printf("%sreceiver_nack_requests %zu\n", p, nacks.size());
  // On an impaired road: the sound packets (and all datagrams) its loss model dropped on the
  // way to the room, and the requests for each (the receiver's requests cover all its streams).
  if (!impairment.empty()) {
    std::set<long long> lost_sound;
    for (const std::string& l : road.proxy->output()) {
      if (l.rfind("LOST up ", 0) == 0)
        lost_sound.insert(mx_loopback_cast::field(l, "seq"));
    }
    long long lost_up = 0;
    for (const std::string& l : road.proxy->output()) {
      if (l.rfind("STATS up ", 0) == 0)
        lost_up = mx_loopback_cast::field(l, "lost");
    }
    printf("%sroad_lost_datagrams_up %lld\n", p, lost_up);
    printf("%sroad_lost_sound_packets %zu\n", p, lost_sound.size());
    printf("%sreceiver_nack_requests_per_lost_sound_packet %.2f\n", p,
           lost_sound.empty() ? 0.0 : static_cast<double>(nacks.size()) / lost_sound.size());
    printf("%sreceiver_nack_requests_per_lost_datagram %.2f\n", p,
           lost_up == 0 ? 0.0 : static_cast<double>(nacks.size()) / lost_up);
  }
  // The sender's sound packets handed on late: a late capture read (or encoding) or send.
  long long late_longest = 0;
  const std::vector<std::string> late_sound =
      mx_loopback_cast::Road::log_lines(*road.send, " ms after the one before, ");
  for (const std::string& l : late_sound) {
    if (const size_t on = l.find("handed on "); on != std::string::npos)
      late_longest = std::max(late_longest, std::atoll(l.c_str() + on + 10));
  }
  printf("%ssender_sound_packets_late %zu\n", p, late_sound.size());
  printf("%ssender_sound_packets_late_longest_ms %lld\n", p, late_longest);
  // Emissions a busy signal refused (each lost its data), in both members' engines.
  for (const auto* member : {road.send.get(), road.recv.get()}) {
    for (const std::string& l : mx_loopback_cast::Road::log_lines(*member, ") busy, "))
      printf("%strace.%s_busy_signal %s\n", p, member == road.send.get() ? "sender" : "receiver",
             l.c_str());
  }
  // The start-up on both sides (each engine's lines of its first 3 s, from the cast's start) and
  // the pause and resume.
  for (const auto* member : {road.send.get(), road.recv.get()}) {
    for (const std::string& l : mx_loopback_cast::Road::log_lines(*member, "")) {
      const int64_t at = log_line_us(l);
      const bool start = at >= 0 && at < cast_start_us + 3000000;
      const bool resume = at >= pause.from_us - 200000 && at < pause.to_us + 1500000;
      if (at >= 0 && (start || resume) &&
          (l.find("[ULVIX]") != std::string::npos || l.find("track[") != std::string::npos ||
           l.find("video state") != std::string::npos))
        printf("%strace.%s_%s t=%.3f %s\n", p, start ? "start" : "resume",
               member == road.send.get() ? "sender" : "receiver",
               static_cast<double>(at - (start ? cast_start_us : pause.to_us)) / 1e6,
               l.substr(l.find(']') + 1).c_str());
    }
  }
  for (const std::string& l : road.recv->output()) {
    if (l.rfind("DECODED ", 0) == 0) {
      printf("%strace.start_first_picture t=%.3f\n", p,
             static_cast<double>(mx_loopback_cast::field(l, "now") - cast_start_us) / 1e6);
      break;
    }
  }
  report_heard(p, at_sender, at_receiver, cast_start_us, stop_us, lines,
               road_stalls::without_pause(stalls_of(road), pause.from_us, pause.to_us), pause,
               frames.empty() ? -1 : frames.front().now_us);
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
  set.sound = source();
  // Who runs it: as an ordinary user the threads' raises are refused unless RealtimeKit grants
  // them (bench/as-ordinary-user runs it so).
  printf("uid %u\n", static_cast<unsigned>(geteuid()));
  bench_print_load("before");
  // "lossy" after the seconds: that cast alone.
  const bool lossy_only = argc > 2 && strcmp(argv[2], "lossy") == 0;
  if (!lossy_only && !measure(set, "", seconds))
    return 1;
  if (!lossy_only) {
    // The same cast with every core it may use kept busy.
    BenchLoad load(seconds + 40);
    printf("loaded.spinners %zu\n", load.size());
    const bool ran = measure(set, "loaded.", seconds);
    bench_print_load("loaded");
    if (!ran)
      return 1;
  }
  // Through a lossy, jittery road between the sender and the room (a meeting room's wireless):
  // bursts of loss of 2.5 datagrams on average, 40-60 ms each way.
  bench_print_load("lossy");
  if (!measure(set, "lossy.", seconds,
               {"--loss", "0.04", "--recover", "0.4", "--delay-ms", "40", "--jitter-ms", "20"}))
    return 1;
  return 0;
}
