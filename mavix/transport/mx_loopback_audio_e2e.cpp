// The loopback cast with sound: both member hosts run the outside audio engine (--audio 1), each
// against a PulseAudio server of its own with a null sink. A known tone sequence plays into the
// sender's sink again and again; the sender's engine captures the sink's monitor, encodes Opus
// and sends it with the screen share through the impairment proxy; the receiver decodes and
// plays to its own sink, whose monitor the test records. What was heard must match what was
// played, damaged audio packets must neither stop the sound nor the pictures, a forged audio
// packet must cost only itself, and a restart of the sender's sound clock and numbering must be
// followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mavix/src/mavix_test_env.h"
#include "peers/harness/peer_process.h"
#include "suite_test_path.h"
#include "transport/road_host/loopback_cast.h"
#include "transport/road_host/sink_recording.h"
#include "transport/road_host/tone_check.h"

namespace {

namespace lc = mx_loopback_cast;

class LoopbackAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(mavix_test::documents() + "/" + lc::kRoomConfName) << lc::room_conf();
    xvfb_ = lc::start_xvfb("1920x1080x24");
    ASSERT_NE(nullptr, xvfb_);
    display_ = lc::display_of(*xvfb_);
    pattern_ = lc::start_pattern(SUITE_BINARY_DIR, display_);
    ASSERT_NE(nullptr, pattern_);
    const std::string home = mavix_test::home();
    send_pulse_ = mx_tone::start_pulse(SUITE_SOURCE_DIR, home + "/pulse-send", &send_server_);
    recv_pulse_ = mx_tone::start_pulse(SUITE_SOURCE_DIR, home + "/pulse-recv", &recv_server_);
    ASSERT_NE(nullptr, send_pulse_);
    ASSERT_NE(nullptr, recv_pulse_);
  }
  void TearDown() override {
    road_ = lc::Road();
    for (auto* p : {&player_, &recorder_, &send_pulse_, &recv_pulse_, &pattern_, &xvfb_})
      p->reset();
  }

  // A cast of `seconds` with the tone sequence playing at the sender; returns what the
  // receiver's sink played, as 8 kHz mono.
  std::vector<float> CastWithSound(double seconds, const std::vector<std::string>& impairment) {
    const std::string home = mavix_test::home();
    const std::string tone = home + "/tone.raw", heard = home + "/heard.raw";
    mx_tone::write_raw(tone, reference_);
    recorder_ = mx_tone::record(recv_server_, heard);
    // Both sinks, stamped with when they played: the delay the receiver's sink plays at.
    std::thread at_sender([this] { at_sender_.run(send_server_); });
    std::thread at_receiver([this] { at_receiver_.run(recv_server_); });
    player_ = mx_tone::play_loop(send_server_, tone);
    // A null sink that had nothing to play renders in blocks of up to 2 s: the first streams
    // made on it wait up to 1.5 s for its next block and its monitor's first seconds come in
    // bursts stamped early. The cast starts 2 s after both sinks play, as on a computer whose
    // sound runs.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !(at_sender_.playing && at_receiver_.playing) && !at_sender_.failed &&
         !at_receiver_.failed && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    road_.send_env["PULSE_SERVER"] = send_server_;
    road_.recv_env["PULSE_SERVER"] = recv_server_;
    EXPECT_TRUE(road_.run(SUITE_SOURCE_DIR, SUITE_BINARY_DIR, display_, seconds, impairment,
                          {"--audio", "1"}, false, {"--audio", "1"}));
    player_->stop();
    recorder_->stop();
    at_sender_.stop = at_receiver_.stop = true;
    at_sender.join();
    at_receiver.join();
    EXPECT_FALSE(at_sender_.failed || at_receiver_.failed) << "a sink's monitor not recorded";
    EXPECT_EQ(0, road_.sent_status);
    EXPECT_EQ(0, road_.received_status);
    for (auto* host : {road_.send.get(), road_.recv.get()}) {
      if (host) {
        EXPECT_TRUE(Printed(*host, "AUDIO start rc=0")) << "the audio engine did not start";
      }
    }
    return mx_tone::mono8k(mx_tone::read_raw(heard));
  }
  static bool Printed(const peers::PeerProcess& p, const std::string& text) {
    for (const std::string& l : p.output()) {
      if (l.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  static std::vector<std::string> EngineLog(const peers::PeerProcess& host) {
    std::vector<std::string> lines;
    for (const std::string& l : host.output()) {
      if (l.rfind("LOG ", 0) == 0) {
        std::ifstream in(l.substr(4));
        for (std::string line; std::getline(in, line);)
          lines.push_back(line);
      }
    }
    return lines;
  }
  static double Rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v)
      s += static_cast<double>(x) * x;
    return v.empty() ? 0 : std::sqrt(s / static_cast<double>(v.size()));
  }

  // The proxy's figures of what went up.
  std::string ProxyUp() const {
    std::string up;
    for (const std::string& l : road_.proxy->output()) {
      if (l.rfind("STATS up ", 0) == 0)
        up = l;
    }
    return up;
  }
  // The receiver's engine log lines that hold one of `texts`, one a line.
  std::string RecvLines(const std::vector<std::string>& texts) const {
    std::string out;
    for (const std::string& l : EngineLog(*road_.recv)) {
      for (const std::string& t : texts) {
        if (l.find(t) != std::string::npos) {
          out += l + "\n";
          break;
        }
      }
    }
    return out;
  }
  // How many lines of the receiver's engine log hold `text`.
  int RecvLogged(const std::string& text) const {
    int n = 0;
    for (const std::string& l : EngineLog(*road_.recv))
      n += l.find(text) != std::string::npos;
    return n;
  }
  // The number after `text` on the receiver's last engine log line that holds it and `also`,
  // or -1.
  long long RecvLoggedValue(const std::string& text, const std::string& also) const {
    long long v = -1;
    for (const std::string& l : EngineLog(*road_.recv)) {
      const size_t at = l.find(text);
      if (at != std::string::npos && l.find(also) != std::string::npos)
        v = std::atoll(l.c_str() + at + text.size());
    }
    return v;
  }
  // What was heard goes on: from the first 10 ms with sound to the last, of `heard` (8 kHz mono),
  // the length (s) and the longest stretch without sound inside it (ms).
  static void SoundSpan(const std::vector<float>& heard, double* span_s, double* silence_ms) {
    constexpr size_t kWin = 80;  // 10 ms
    std::vector<bool> sound;
    for (size_t i = 0; i + kWin <= heard.size(); i += kWin)
      sound.push_back(Rms({heard.begin() + static_cast<std::ptrdiff_t>(i),
                           heard.begin() + static_cast<std::ptrdiff_t>(i + kWin)}) > 0.02);
    size_t first = sound.size(), last = 0, longest = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
      if (!sound[i])
        continue;
      if (first == sound.size())
        first = i;
      else
        longest = std::max(longest, i - last - 1);
      last = i;
    }
    *span_s = first < sound.size() ? static_cast<double>(last - first + 1) / 100 : 0;
    *silence_ms = static_cast<double>(longest) * 10;
  }
  // What the proxy damaged: each packet's number, RTP time, when (CLOCK_MONOTONIC ms) and how
  // long after its SSRC's first packet.
  struct Garbled {
    long long seq, ts, at_ms, since_ms;
  };
  std::vector<Garbled> GarbledByProxy() const {
    std::vector<Garbled> out;
    for (const std::string& l : road_.proxy->output()) {
      if (l.rfind("GARBLED ", 0) == 0)
        out.push_back({lc::field(l, "seq"), lc::field(l, "ts"), lc::field(l, "at") / 1000,
                       lc::field(l, "since") / 1000});
    }
    return out;
  }
  // The receiver's playout gaps after its start-up: when heard (the engine's CLOCK_MONOTONIC
  // ms), how long, and of it the ms for frames missing on the sender's clock.
  // ms, missing_ms, and how much later than the quickest the sound that ended it came (the
  // road's or the receiver's stall: the delay after it is longer by up to as much).
  struct HeardGap {
    long long from_ms;
    double ms, missing_ms;
    long long late_ms = 0;
  };
  std::vector<HeardGap> HeardGaps() const {
    std::vector<HeardGap> out;
    std::vector<long long> numbers;
    const std::string key = "[ULVIX] playout gap #", late = "[ULVIX] sound after playout gap #";
    for (const std::string& l : EngineLog(*road_.recv)) {
      if (const size_t at = l.find(late); at != std::string::npos) {
        const long long number = std::atoll(l.c_str() + at + late.size());
        const size_t came = l.find(" came ", at);
        for (size_t i = 0; came != std::string::npos && i < numbers.size(); ++i) {
          if (numbers[i] == number)
            out[i].late_ms = std::atoll(l.c_str() + came + 6);
        }
        continue;
      }
      const size_t at = l.find(key);
      const size_t colon = at == std::string::npos ? at : l.find(": ", at);
      const size_t from = colon == std::string::npos ? colon : l.find(" heard from ", colon);
      const size_t missing = from == std::string::npos ? from : l.find("missing frames ", from);
      if (missing != std::string::npos) {
        out.push_back({std::atoll(l.c_str() + from + 12), std::atof(l.c_str() + colon + 2),
                       std::atof(l.c_str() + missing + 15)});
        numbers.push_back(std::atoll(l.c_str() + at + key.size()));
      }
    }
    return out;
  }
  // The receiver's playout gaps after its start-up that stood in the place of frames missing on
  // the sender's clock: of each, the ms of the missing frames.
  std::vector<double> MissingGaps() const {
    std::vector<double> gaps;
    const std::string key = "[ULVIX] playout gap #", missing = "missing frames ";
    for (const std::string& l : EngineLog(*road_.recv)) {
      const size_t at = l.find(key);
      const size_t m = at == std::string::npos ? at : l.find(missing, at);
      if (m != std::string::npos && std::atof(l.c_str() + m + missing.size()) > 0)
        gaps.push_back(std::atof(l.c_str() + m + missing.size()));
    }
    return gaps;
  }

  // 2 s of ten tones: long enough that no shift of it matches itself.
  const std::vector<int16_t> reference_ = mx_tone::sequence(10, 200, 7);
  std::unique_ptr<peers::PeerProcess> xvfb_, pattern_, send_pulse_, recv_pulse_, player_, recorder_;
  std::string display_, send_server_, recv_server_;
  mx_sink::Recording at_sender_, at_receiver_;
  lc::Road road_;
};

TEST_F(LoopbackAudio, TheReceiversSinkPlaysTheSendersToneSequence) {
  const std::vector<float> heard = CastWithSound(10, {});
  ASSERT_GT(heard.size(), 8000u * 4) << "the receiver's monitor recorded under 4 s";
  EXPECT_GT(Rms(heard), 0.05) << "the receiver's sink stayed silent";
  size_t at = 0;
  const double ncc = mx_tone::tracked_ncc(mx_tone::mono8k(reference_), heard, &at);
  EXPECT_GE(ncc, 0.9) << "best match at " << at / 8000.0 << " s of the recording";
  std::cout << "normalised cross-correlation " << ncc << " at " << at / 8000.0 << " s\n";
  const std::vector<lc::Decoded> frames = road_.decoded();
  EXPECT_GT(frames.size(), 0u);
  // Each playout line (every 5 s, and the last as the sound stops) tells the delay its pictures
  // were shown at: at least the sender's capture to the receiver's release (a little above 0 on
  // loopback) and no more than the slowest picture's glass to glass, whether or not they were
  // held back to the sound.
  long long slowest_ms = 0;
  for (const lc::Decoded& f : frames)
    slowest_ms = std::max(slowest_ms, (f.now_us - f.stamp_us) / 1000);
  const std::string lines = RecvLines({"[ULVIX] playout: "});
  int told = 0;
  for (size_t from = lines.find("(pictures "); from != std::string::npos;
       from = lines.find("(pictures ", from + 1)) {
    const long long pictures = std::atoll(lines.c_str() + from + 10);
    EXPECT_GE(pictures, 0) << lines;
    EXPECT_LE(pictures, slowest_ms) << lines;
    ++told;
  }
  EXPECT_GE(told, 2) << lines;
  // Each playout line written while the sound played (not the last, written as it stopped) tells
  // the capture to ear its listener heard, within 10 ms: the delay the receiver's sink played the
  // sender's sink's sound at over the 3 s before the line.
  std::vector<std::string> playout;
  for (const std::string& l : EngineLog(*road_.recv)) {
    if (l.find("[ULVIX] playout: capture to ear ") != std::string::npos)
      playout.push_back(l);
  }
  int compared = 0;
  std::string read;
  for (size_t i = 0; i < playout.size(); ++i) {
    const std::string& l = playout[i];
    const long long ear = std::atoll(l.c_str() + l.find("capture to ear ") + 15);
    const int64_t line_us = mx_sink::log_line_us(l);
    const double heard_ms =
        mx_sink::heard_delay_ms(at_sender_, at_receiver_, line_us - 3000000, line_us);
    read += "told " + std::to_string(ear) + " ms, heard " + std::to_string(heard_ms) + " ms; ";
    if (i + 1 < playout.size() && ear >= 0 && !std::isnan(heard_ms)) {
      EXPECT_NEAR(static_cast<double>(ear), heard_ms, 10) << l;
      ++compared;
    }
  }
  std::cout << "capture to ear against the sink: " << read << "\n";
  EXPECT_GE(compared, 1) << read;
}

TEST_F(LoopbackAudio, DamagedAudioPacketsStopNeitherTheSoundNorThePictures) {
  // Every fifth audio packet of the sender (SSRC ending 0x11A1) is cut short or inverted.
  const std::vector<float> heard =
      CastWithSound(10, {"--garble-ssrc-low", "11A1", "--garble-every", "5"});
  long long garbled = 0;
  for (const std::string& l : road_.proxy->output()) {
    if (l.rfind("STATS up ", 0) == 0)
      garbled = lc::field(l, "garbled");
  }
  EXPECT_GT(garbled, 10) << "the proxy damaged no audio packets";
  // The pictures go on: most of what the sender encoded was decoded.
  const auto encoded = road_.encoded();
  const auto decoded = road_.decoded();
  ASSERT_GT(encoded.size(), 100u);
  EXPECT_GT(decoded.size(), encoded.size() * 8 / 10);
  // The sound goes on: four packets in five arrive whole, so the tones are still heard, if
  // with gaps.
  EXPECT_GT(Rms(heard), 0.05);
  const double ncc = mx_tone::tracked_ncc(mx_tone::mono8k(reference_), heard, nullptr);
  EXPECT_GE(ncc, 0.5);
  // The damaged packets reach the receiving codec (the RTP header and extensions they keep are
  // whole) and fail the payload's check there, not played as noise: logged once, then counted.
  int logged = 0, gap_lines = 0;
  long long dropped = 0;
  std::string playout;  // the receiver's last playout line, written as its sound stopped
  const std::string total = "' dropped ";
  for (const std::string& l : EngineLog(*road_.recv)) {
    logged += l.find("dropped a damaged audio packet") != std::string::npos;
    gap_lines += l.find("[ULVIX] playout gap #") != std::string::npos;
    if (l.find("[ULVIX] playout:") != std::string::npos)
      playout = l;
    const size_t at = l.find(total);
    if (at != std::string::npos && l.find("damaged audio packets in all") != std::string::npos)
      dropped = std::atoll(l.c_str() + at + total.size());
  }
  EXPECT_EQ(1, logged);
  EXPECT_GT(dropped, garbled / 2) << "damaged packets were played";
  EXPECT_LE(dropped, garbled);
  // In each one's place the decoder's concealment played: a gap of its own, logged as it ended.
  const auto value = [&playout](const char* key) {
    const size_t at = playout.find(std::string(" ") + key + "=");
    return at == std::string::npos ? -1.0 : std::atof(playout.c_str() + at + strlen(key) + 2);
  };
  ASSERT_FALSE(playout.empty()) << "no playout line";
  EXPECT_EQ(value("inserts"), gap_lines) << "each gap logged";
  // Each damaged packet once the playout's start-up (its first 2 s of sound) was over has its
  // gap: one that stands in the place of a frame missing on the sender's clock, heard a
  // capture-to-ear delay after the sender captured it. Its place is read on the sender's sound
  // clock (its RTP time), not from when the proxy passed it: the hops before the receiver move
  // that by tens of ms beside a busy machine while what is heard keeps its pace. The delay moves
  // slowly (steps of a few ms), so each packet's gap is looked for near the delay the one before
  // it found; after a stall on the road (sound that came late to the playout) it steps up by up
  // to how late that sound came. Where a stall (the sound server run dry, what it left late cut,
  // sound that came a frame or more late to the playout) held up the sound, the packets whose
  // place lies in it are in its one gap, which the playout books as the stall's, not as frames
  // missing.
  const std::vector<Garbled> damaged = GarbledByProxy();
  const std::vector<HeardGap> gaps = HeardGaps();
  ASSERT_GT(damaged.size(), 20u);
  const auto captured_ms = [&](const Garbled& g) {
    return damaged[0].at_ms +
           static_cast<long long>(static_cast<uint32_t>(g.ts - damaged[0].ts) / 48);
  };
  std::vector<long long> offsets;
  for (const Garbled& g : damaged) {
    for (const HeardGap& h : gaps) {
      if (h.from_ms >= captured_ms(g) && h.missing_ms > 0) {
        offsets.push_back(h.from_ms - captured_ms(g));
        break;
      }
    }
  }
  ASSERT_FALSE(offsets.empty()) << "no gap after any damaged packet";
  std::sort(offsets.begin(), offsets.end());
  long long offset = offsets[offsets.size() / 2];
  const long long frame_ms = (damaged[1].ts - damaged[0].ts) / 5 / 48;
  std::vector<bool> has_gap;
  std::vector<long long> taken;  // where the gap each packet took as its own was heard, or -1
  std::string missed;
  int in_stall = 0;
  const double cut_ms = value("skipped_ms");
  long long last_heard = -1;  // the gap the packet before had
  for (const Garbled& g : damaged) {
    const long long at = captured_ms(g);
    // Near the delay the packet before found; else where a step of the delay (the playout's
    // cut of late sound, a stall's end) has moved it, within less than half the damaged
    // packets' spacing so that a neighbour's gap is never taken for its own; else up to as
    // much later as the sound after a gap since the packet before came late, short of the next
    // packet's place; else where the sound cut as late has moved it.
    const HeardGap* best = nullptr;
    const long long spacing = 5 * frame_ms;
    const auto nearest = [&](long long around, long long lo, long long hi) {
      const HeardGap* found = nullptr;
      for (const HeardGap& h : gaps) {
        const long long off = h.from_ms - at;
        if (h.missing_ms > 0 && off >= around + lo && off <= around + hi &&
            (!found || std::llabs(off - around) < std::llabs(found->from_ms - at - around)))
          found = &h;
      }
      return found;
    };
    best = nearest(offset, -30, 30);
    if (!best) {
      const long long within = std::min<long long>(45, spacing * 45 / 100);
      best = nearest(offset, -within, within);
    }
    // The sound after a gap came late (its own gap's, or one's heard since the packet before
    // and before the next packet's place).
    long long step = 0;
    for (const HeardGap& h : gaps) {
      if (h.from_ms > last_heard && h.from_ms <= at + offset + spacing - 10)
        step = std::max(step, h.late_ms);
    }
    if (!best && step > 0)
      best = nearest(offset, 0, std::min(step + 30, spacing - 10));
    if (!best && cut_ms > 0)
      best = nearest(offset - static_cast<long long>(cut_ms), -30, 30);
    bool own = best && best->ms >= frame_ms / 2.0;
    taken.push_back(own ? best->from_ms : -1);
    if (best) {
      offset = best->from_ms - at;
      last_heard = best->from_ms;
    }
    if (!own) {
      const long long due = at + offset;
      for (const HeardGap& h : gaps) {
        if ((h.ms > 2.0 * static_cast<double>(frame_ms) || h.late_ms >= frame_ms) &&
            due >= h.from_ms - 30 &&
            static_cast<double>(due) <= static_cast<double>(h.from_ms) + h.ms + cut_ms + 30) {
          own = true;
          ++in_stall;
          break;
        }
      }
    }
    has_gap.push_back(own);
  }
  // A step of the delay that came without late sound (the playout's start-up cut, the end of a
  // stall) can be more than the search above follows: the packets before it that found no gap
  // look for theirs near where the packet after them found its own, going back from it, each
  // between the gaps its neighbours took. Where the step is the sound the playout cut as late,
  // the packets between the two whose places lay in the cut sound have none.
  const auto offset_of = [&](size_t i) { return taken[i] - captured_ms(damaged[i]); };
  int stepped = 0, in_cut = 0;
  for (size_t i = damaged.size() - 1; i-- > 0;) {
    if (has_gap[i] || taken[i + 1] < 0)
      continue;
    long long earlier = -1;  // the gap the nearest packet before with one took
    for (size_t j = i; j-- > 0 && earlier < 0;)
      earlier = taken[j];
    const long long at = captured_ms(damaged[i]), around = offset_of(i + 1);
    const HeardGap* found = nullptr;
    for (const HeardGap& h : gaps) {
      const long long off = h.from_ms - at;
      if (h.missing_ms > 0 && h.ms >= frame_ms / 2.0 && h.from_ms > earlier &&
          h.from_ms < taken[i + 1] && std::llabs(off - around) <= 30 &&
          (!found || std::llabs(off - around) < std::llabs(found->from_ms - at - around)))
        found = &h;
    }
    if (found) {
      has_gap[i] = true;
      taken[i] = found->from_ms;
      ++stepped;
    }
  }
  for (size_t i = 1; cut_ms > 0 && i + 1 < damaged.size(); ++i) {
    if (has_gap[i])
      continue;
    size_t before = i, after = i;
    while (before > 0 && taken[--before] < 0) {
    }
    while (after + 1 < damaged.size() && taken[++after] < 0) {
    }
    if (taken[before] < 0 || taken[after] < 0)
      continue;
    const long long cut = offset_of(before) - offset_of(after);
    const auto between = static_cast<long long>(after - before - 1);
    if (cut >= frame_ms && cut <= cut_ms + 30 && (between - 1) * 5 * frame_ms <= cut_ms) {
      has_gap[i] = true;
      ++in_cut;
    }
  }
  const auto first = std::find(has_gap.begin(), has_gap.end(), true);
  ASSERT_NE(has_gap.end(), first) << "no damaged packet has its gap";
  const size_t from = static_cast<size_t>(first - has_gap.begin());
  EXPECT_LE(damaged[from].since_ms, 3500) << "the gaps began to be counted late";
  // The last half second's gaps may end with the cast, before they are counted.
  size_t checked = 0;
  for (size_t i = from; i < damaged.size(); ++i) {
    if (damaged[i].at_ms > damaged.back().at_ms - 500)
      break;
    ++checked;
    if (!has_gap[i])
      missed += " " + std::to_string(damaged[i].seq) + "@" + std::to_string(damaged[i].since_ms);
  }
  EXPECT_GT(checked, damaged.size() / 2);
  EXPECT_TRUE(missed.empty()) << "damaged packets (seq@ms into the sound) without their gap:"
                              << missed << "\n"
                              << RecvLines({"playout gap #"});
  std::cout << "normalised cross-correlation " << ncc << ", " << garbled
            << " audio packets damaged, " << dropped << " dropped by the receiving codec, "
            << checked << " after the start-up looked for their gap (" << in_stall
            << " in a stall's, " << stepped << " after a step of the delay, " << in_cut
            << " in sound cut as late); " << playout.substr(playout.find("since the start-up"))
            << "\n";
}

// One forged audio packet among the real ones costs only itself: after the 150th audio packet
// of the sender (about 3 s of its sound in 20 ms packets) a copy numbered next and clocked 600 s
// ahead, after the 300th one numbered 1000 after it. The sound goes on to the cast's end without a
// silence; each is dropped where it is found off its stream, logged once.
TEST_F(LoopbackAudio, AForgedAudioPacketCostsOnlyItself) {
  const std::vector<float> heard = CastWithSound(
      10, {"--forge-ssrc-low", "11A1", "--forge", "150:1:28800000", "--forge", "300:1000:0"});
  ASSERT_EQ(2, lc::field(ProxyUp(), "forged")) << ProxyUp();
  double span = 0, silence = 0;
  SoundSpan(heard, &span, &silence);
  EXPECT_GE(span, 7.0) << "the sound stopped after a forged packet";
  // (A busy machine's stall of the sound server is heard as one too: seconds are the fault.)
  EXPECT_LT(silence, 1000.0) << "the sound fell silent";
  const double ncc = mx_tone::tracked_ncc(mx_tone::mono8k(reference_), heard, nullptr);
  EXPECT_GE(ncc, 0.8);
  // The first is let through by its number and dropped by the decoder, the second held aside
  // by the jitter buffer and dropped there.
  EXPECT_EQ(1, RecvLogged("dropped an audio packet far off the stream's clock"));
  EXPECT_EQ(1, RecvLoggedValue("' dropped ", "far off the stream's clock in all"));
  EXPECT_EQ(1, RecvLogged("audio pkt far off the stream's numbering dropped"));
  EXPECT_EQ(0, RecvLogged("audio pkt numbering restarted"));
  std::cout << "sound heard over " << span << " s, longest silence in it " << silence
            << " ms, normalised cross-correlation " << ncc << "\n";
}

// Three forged audio packets numbered on from each other: copies of the sender's 150th packet
// 1000 numbers and 10 s of sound clock on, captured 20 ms apart after it, taken for a restart of
// the sender's numbering until the real packets going on with the numbering it left undo it,
// within 100 ms; copies of its 300th 30000 numbers on, their sound clock and capture time 600 s
// ahead, held aside and dropped as the real ones go on. The sound after each plays on to the cast's
// end, and no gap in it is longer than 100 ms of sound missing.
TEST_F(LoopbackAudio, AForgedTripleTakenForARestartIsUndoneAndTheSoundPlaysOn) {
  std::vector<std::string> road = {"--forge-ssrc-low", "11A1"};
  for (const auto& [after, renumber, ahead_s, captured_ms] :
       {std::tuple{150, 1000, 10, 20}, {300, 30000, 600, 600000}}) {
    for (int i = 0; i < 3; ++i) {
      road.push_back("--forge");
      road.push_back(std::to_string(after) + ":" + std::to_string(renumber + i) + ":" +
                     std::to_string(48000LL * ahead_s + 960 * i) + ":" +
                     std::to_string(captured_ms + 20 * i));
    }
  }
  const std::vector<float> heard = CastWithSound(10, road);
  ASSERT_EQ(6, lc::field(ProxyUp(), "forged")) << ProxyUp();
  const std::string lines =
      RecvLines({"playout gap #", "restarted", "restart undone", "far off the stream"});
  double span = 0, silence = 0;
  SoundSpan(heard, &span, &silence);
  EXPECT_GE(span, 7.0) << "the sound stopped after a forged triple\n" << lines;
  // (A busy machine's stall of the sound server is heard as one too: seconds are the fault.)
  EXPECT_LT(silence, 1000.0) << "the sound fell silent\n" << lines;
  const double ncc = mx_tone::tracked_ncc(mx_tone::mono8k(reference_), heard, nullptr);
  EXPECT_GE(ncc, 0.8);
  for (const double ms : MissingGaps())
    EXPECT_LE(ms, 100.0) << "the sound after a forged triple was lost:\n" << lines;
  EXPECT_EQ(1, RecvLogged("audio pkt numbering restarted")) << lines;
  EXPECT_EQ(1, RecvLogged("audio pkt numbering restart undone")) << lines;
  EXPECT_EQ(2, RecvLogged("[NACK] numbering restart undone")) << lines;
  EXPECT_EQ(1, RecvLogged("audio pkt far off the stream's numbering dropped")) << lines;
  std::cout << "sound heard over " << span << " s, longest silence in it " << silence
            << " ms, normalised cross-correlation " << ncc << "\n";
}

// The sender's sound clock and numbering restart as the receiver sees them: 5 s and 5000
// numbers ahead from its 150th audio packet, 5 s and 4000 numbers behind where they began from
// its 300th. Each restart is followed within 100 ms: the sound goes on without a gap over it.
TEST_F(LoopbackAudio, ARestartOfTheSendersSoundClockIsFollowed) {
  const std::vector<float> heard = CastWithSound(
      10,
      {"--forge-ssrc-low", "11A1", "--shift", "150:5000:240000", "--shift", "300:-9000:-480000"});
  ASSERT_GT(lc::field(ProxyUp(), "shifted"), 150) << ProxyUp();
  double span = 0, silence = 0;
  SoundSpan(heard, &span, &silence);
  EXPECT_GE(span, 7.0) << "the sound stopped after a restart";
  // (A busy machine's stall of the sound server is heard as one too: seconds are the fault.)
  EXPECT_LT(silence, 1000.0) << "the sound fell silent";
  // Each restart's gap: the packets before its third missing, no more (2 of 20 ms).
  const std::vector<double> gaps = MissingGaps();
  EXPECT_FALSE(gaps.empty()) << RecvLines({"playout gap #", "restarted"});
  for (const double ms : gaps)
    EXPECT_LE(ms, 100.0) << "a restart was followed late:\n"
                         << RecvLines({"playout gap #", "restarted"});
  EXPECT_EQ(2, RecvLogged("audio pkt numbering restarted"));
  EXPECT_EQ(2, RecvLogged("follows the sender's clock restarted"));
  // Of each restart, what came before its third packet was dropped.
  EXPECT_LE(RecvLoggedValue("' dropped ", "far off the stream's clock in all"), 4);
  std::cout << "sound heard over " << span << " s, longest silence in it " << silence
            << " ms, missing at the restarts";
  for (const double ms : gaps)
    std::cout << " " << ms << " ms";
  std::cout << "\n";
}

}  // namespace
