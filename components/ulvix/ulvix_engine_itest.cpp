// The outside audio engine inside a running engine: its registration at start-up, the host's
// paths, and its faults against a PulseAudio server of the test's own (scripts/pulse-server).
#include "components/ulvix/ulvix_engine.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pulse/simple.h>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "components/ulvix/playout_buffer.h"
#include "components/ulvix/pulse_io.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "peers/harness/peer_process.h"
#include "suite_test_path.h"
#include "transport/mx_rtp_packetizer.h"

namespace {

using mavix_test::Var;

// Lines of the engine's log that hold `text` (read once the engine is shut down: the log is
// written through a buffer).
int logged(const std::string& text) {
  std::vector<std::string> files;
  const std::string path = mavix_test::home() + "/logs";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.')
          files.push_back(path + "/" + e->d_name);
      }
      closedir(d);
    }
  } else {
    files.push_back(path);
  }
  int n = 0;
  for (const std::string& f : files) {
    std::ifstream in(f);
    for (std::string l; std::getline(in, l);)
      n += l.find(text) != std::string::npos;
  }
  return n;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class UlvixEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ulvix::install(); }
  // The engine's log folder is the test process's: each test counts only its own lines.
  void SetUp() override { std::filesystem::remove_all(mavix_test::home() + "/logs"); }
  void TearDown() override {
    mavix_shutdown();
    unsetenv("PULSE_SERVER");
  }
  // A PulseAudio server of the test's own in `folder` under the test's home, PULSE_SERVER set
  // to it; null, with a failure, when it did not come up.
  static std::unique_ptr<peers::PeerProcess> startPulse(const std::string& folder) {
    peers::PeerProcess::Options o;
    o.argv = {std::string(SUITE_SOURCE_DIR) + "/scripts/pulse-server",
              mavix_test::home() + "/" + folder};
    o.waitForPort = false;
    auto pulse = peers::PeerProcess::start(o);
    if (!pulse->waitForOutput("PULSE ", std::chrono::seconds(20))) {
      ADD_FAILURE() << "the sound server in " << folder << " did not come up";
      return nullptr;
    }
    setenv("PULSE_SERVER", pulse->output().back().substr(6).c_str(), 1);
    return pulse;
  }
  // Waits (bounded) for a condition that a thread of the layer makes true.
  static bool within(int ms, const std::function<bool()>& done) {
    const int64_t end = now_ms() + ms;
    while (now_ms() < end && !done())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  }
};

// The start-up makes "driver.ulvix", whose start and stop the host sets as int32 0; with
// "disable-ulvix" there is no such cell and the sets fail, as on an engine without it.
TEST_F(UlvixEngine, RegisteredAtStartUpUnlessDisabled) {
  for (bool disabled : {false, true}) {
    Var d(mavix_test::startup("passive"));
    if (disabled)
      mx_vdict_set_bool(d.v, "disable-ulvix", true);
    ASSERT_EQ(0, mavix_startup(d.v)) << mavix_err_msg();
    EXPECT_EQ(!disabled, mx_cell_find("driver.ulvix") != nullptr) << disabled;
    const int32_t start = mavix_test::set_int("driver.ulvix.start-audio", 0);
    const int32_t stop = mavix_test::set_int("driver.ulvix.stop-audio", 0);
    if (disabled) {
      EXPECT_NE(0, start);
      EXPECT_NE(0, stop);
    } else {
      EXPECT_EQ(0, start);
      EXPECT_EQ(0, stop);
      EXPECT_NE(nullptr, mx_cell_class_find("codec.ulvix"));
      // A device start must name an audio track of a channel: any other value is refused.
      int not_a_track = 0;
      Var bogus(mx_variant_new_dict());
      mx_vdict_set_ptr(bogus.v, "cookie", &not_a_track);
      mx_vdict_set_bool(bogus.v, "start", true);
      EXPECT_NE(0, mavix_set_property("driver.ulvix.dev-start", bogus.v));
    }
    mavix_shutdown();
  }
  EXPECT_EQ(1, logged("[ULVIX] audio started."));
  EXPECT_EQ(1, logged("[MAVIX] audio engine 'ulvix' opened."));
  EXPECT_EQ(1, logged("[MAVIX] audio engine 'ulvix' disabled."));
}

// The stream's rate: its own "kbps", else the audio preference (where the role configuration's
// "audio" "kbps" lands), else 64 kbit/s. The encoder's line names it and the packets follow it.
TEST_F(UlvixEngine, TheEncoderTakesTheStreamsRate) {
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  mx_cell* parent = mx_cell_find("driver.ulvix");
  ASSERT_NE(nullptr, parent);
  struct Case {
    const char* id;
    int32_t stream_kbps, preference_kbps, expected;
  } cases[] = {{"by-stream", 24, 96, 24}, {"by-preference", 0, 96, 96}, {"by-default", 0, -1, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(0, mavix_test::set_int("preference.audio.kbps", c.preference_kbps));
    Var params(mx_variant_new_dict());
    mx_vdict_set_bool(params.v, "encode", true);
    if (c.stream_kbps > 0)
      mx_vdict_set_int32(params.v, "kbps", c.stream_kbps);
    mx_cell* codec = nullptr;
    ASSERT_EQ(0, mx_cell_create(parent, &codec, "codec.ulvix", c.id, params.v));
    std::vector<int32_t> sizes;
    mx_signal_connect(
        codec->s_out,
        [](void* ctx, void* data) {
          static_cast<std::vector<int32_t>*>(ctx)->push_back(
              static_cast<mx_audio_pkg*>(data)->length);
          return 0;
        },
        &sizes);
    // 2 s of a chord in 10 ms frames.
    std::vector<int16_t> pcm(480 * 2);
    for (int f = 0; f < 200; ++f) {
      for (int i = 0; i < 480; ++i) {
        const double t = (f * 480 + i) / 48000.0;
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(6000 * (std::sin(2 * M_PI * 440 * t) +
                                                                   std::sin(2 * M_PI * 1230 * t) +
                                                                   std::sin(2 * M_PI * 2710 * t)));
      }
      ulvix::PcmFrame frame{pcm.data(), 480, static_cast<uint32_t>(f * 10), 0, -1};
      ASSERT_EQ(0, mx_signal_emit(codec->s_in, &frame));
    }
    ASSERT_EQ(200u, sizes.size());
    // The Opus packets (less their 4-byte check) of the last second, as kbit/s.
    double bytes = 0;
    for (size_t i = 100; i < sizes.size(); ++i)
      bytes += sizes[i] - 4;
    EXPECT_NEAR(c.expected, bytes * 8 / 1000, c.expected * 0.25);
    mx_cell_destroy_child(parent, codec);
  }
  mavix_shutdown();
  for (const Case& c : cases)
    EXPECT_EQ(1, logged(std::string("[ULVIX] '") + c.id + "' encodes Opus at " +
                        std::to_string(c.expected) + " kbit/s."))
        << c.id;
}

// No server: capture and playback each log once, read and write nothing, keep retrying, and stop
// at once when told.
TEST_F(UlvixEngine, WithoutAServerEachDirectionLogsOnceAndStaysSilent) {
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  setenv("PULSE_SERVER", ("unix:" + mavix_test::home() + "/no-server").c_str(), 1);
  ulvix::PulseCapture capture;
  ulvix::PulsePlayback playback;
  int captured = 0;
  capture.start(20, "", now_ms, [&](const int16_t*, int, int64_t) { ++captured; });
  playback.start("", now_ms,
                 [](int64_t, int16_t* out, int frames) { std::fill(out, out + frames * 2, 0); });
  // Three tries a second apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const int64_t before = now_ms();
  capture.stop();
  playback.stop();
  EXPECT_LT(now_ms() - before, 500) << "stopping waited";
  EXPECT_EQ(0, captured);
  EXPECT_EQ(0u, playback.chunks_written());
  mavix_shutdown();
  EXPECT_EQ(1, logged("[ULVIX] capture of '@DEFAULT_MONITOR@' unavailable"));
  EXPECT_EQ(1, logged("[ULVIX] playback to 'default sink' unavailable"));
}

// The sink goes away while sound plays: one line says so, playback waits silently, and a sink
// that comes back is played to again.
TEST_F(UlvixEngine, ASinkThatGoesMidCastIsLoggedOnceAndPlayedToWhenBack) {
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  auto pulse = startPulse("pulse");
  ASSERT_TRUE(pulse);
  const std::string server = getenv("PULSE_SERVER");
  ulvix::PulsePlayback playback;
  playback.start("", now_ms,
                 [](int64_t, int16_t* out, int frames) { std::fill(out, out + frames * 2, 1000); });
  ASSERT_TRUE(within(5000, [&] { return playback.chunks_written() > 20; }));
  ASSERT_EQ(0,
            system(("PULSE_SERVER=" + server + " pactl unload-module module-null-sink").c_str()));
  // Writing stops: the stream went with its sink (nothing written for 300 ms, where a
  // playing stream writes every 10 ms).
  ASSERT_TRUE(within(5000, [&] {
    const uint64_t before = playback.chunks_written();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return playback.chunks_written() == before;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(0, system(("PULSE_SERVER=" + server +
                       " pactl load-module module-null-sink sink_name=again >/dev/null && "
                       "PULSE_SERVER=" +
                       server + " pactl set-default-sink again")
                          .c_str()));
  const uint64_t at = playback.chunks_written();
  EXPECT_TRUE(within(5000, [&] { return playback.chunks_written() > at + 20; }));
  playback.stop();
  mavix_shutdown();
  EXPECT_EQ(1, logged("[ULVIX] playback to 'default sink' lost"));
  EXPECT_LE(logged("[ULVIX] playback to 'default sink' unavailable"), 1);
  EXPECT_EQ(1, logged("[ULVIX] playback to 'default sink' back."));
}

// A playback thread held up past its queue at the server (here its pull, once, for 200 ms): the
// server played nothing from when its queue ran out until the next write, and the playback says
// so, with when and how long, so that the playout counts it as a gap.
TEST_F(UlvixEngine, APlaybackHeldUpPastItsQueueSaysHowLongTheServerRanDry) {
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  auto pulse = startPulse("pulse");
  ASSERT_TRUE(pulse);
  std::mutex lock;
  std::vector<std::pair<int64_t, int>> dry;
  int64_t held_at = -1;
  int pulls = 0;
  ulvix::PulsePlayback playback;
  playback.start(
      "", now_ms,
      [&](int64_t, int16_t* out, int frames) {
        std::fill(out, out + frames * 2, 1000);
        if (++pulls == 100) {
          held_at = now_ms();
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      },
      [&](int64_t from, int ms) {
        std::lock_guard<std::mutex> g(lock);
        dry.emplace_back(from, ms);
      });
  ASSERT_TRUE(within(10000, [&] { return playback.chunks_written() > 150; }));
  playback.stop();
  mavix_shutdown();
  std::lock_guard<std::mutex> g(lock);
  // The queue held at most 50 ms and a chunk when the pull was held up.
  int covering = 0;
  for (const auto& [from, ms] : dry) {
    if (from >= held_at && from <= held_at + 70) {
      ++covering;
      EXPECT_GE(ms, 200 - 70);
      EXPECT_LE(ms, 200 + 20);
    }
  }
  EXPECT_EQ(1, covering) << dry.size() << " reports";
}

// A playback thread held up past its queue (its pull, once, for 60 or 200 ms; or for 40 ms and
// then, once it said the server ran dry, for 60 ms more, so that the stream is opened again with
// a longer queue): the silence the server's sink played, as its monitor records it, is the
// length the playback said it ran dry, each run dry within the 10 ms a gap is to be booked within
// (the sink plays in blocks of a few ms). Before, the stream opened again hid all but 16 of 80 ms.
TEST_F(UlvixEngine, ThePlaybacksRunDryIsTheSilenceItsSinkPlayed) {
  struct Case {
    int hold_ms;       // the 100th pull is held up this long
    int after_dry_ms;  // and the thread, once it said the server ran dry, this long
  } const cases[] = {{60, 0}, {200, 0}, {40, 60}};
  for (const Case& c : cases) {
    const int hold_ms = c.hold_ms;
    SCOPED_TRACE(hold_ms);
    ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
    auto pulse = startPulse("pulse-" + std::to_string(hold_ms));
    ASSERT_TRUE(pulse);
    const std::string server = getenv("PULSE_SERVER");
    // The sink's monitor, recorded from before the playback starts.
    std::atomic<bool> stop{false};
    std::vector<int16_t> heard;
    bool recorded = false;
    std::thread recorder([&] {
      const pa_sample_spec ss{PA_SAMPLE_S16LE, 48000, 2};
      const auto fragment = static_cast<uint32_t>(48000 / 200 * 4);
      const pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), fragment};
      int err = 0;
      pa_simple* rec = pa_simple_new(server.substr(5).c_str(), "test", PA_STREAM_RECORD,
                                     "cast.monitor", "monitor", &ss, nullptr, &attr, &err);
      if (!rec)
        return;
      std::vector<int16_t> chunk(48000 / 200 * 2);
      while (!stop.load() && pa_simple_read(rec, chunk.data(), chunk.size() * 2, &err) >= 0) {
        for (size_t i = 0; i < chunk.size(); i += 2)
          heard.push_back(chunk[i]);
      }
      pa_simple_free(rec);
      recorded = true;
    });
    std::mutex lock;
    std::vector<std::pair<int64_t, int>> dry;
    int pulls = 0;
    ulvix::PulsePlayback playback;
    playback.start(
        "", now_ms,
        [&](int64_t, int16_t* out, int frames) {
          std::fill(out, out + frames * 2, 1000);
          if (++pulls == 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        },
        [&](int64_t from, int ms) {
          bool first_report = false;
          {
            std::lock_guard<std::mutex> g(lock);
            dry.emplace_back(from, ms);
            first_report = dry.size() == 1;
          }
          if (first_report)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.after_dry_ms));
        });
    ASSERT_TRUE(within(10000, [&] { return playback.chunks_written() > 200; }));
    playback.stop();
    stop = true;
    recorder.join();
    mavix_shutdown();
    unsetenv("PULSE_SERVER");
    ASSERT_TRUE(recorded);
    // The silences between the first sound and the last: one, the run dry.
    std::vector<int> silences;
    const auto first = std::find(heard.begin(), heard.end(), 1000);
    const auto last = std::find(heard.rbegin(), heard.rend(), 1000).base();
    ASSERT_LT(first, last);
    for (auto it = first; it < last;) {
      const auto quiet = std::find(it, last, 0);
      if (quiet == last)
        break;
      it = std::find(quiet, last, 1000);
      silences.push_back(static_cast<int>(it - quiet));
    }
    ASSERT_FALSE(silences.empty());
    // Each run dry is one silence and one report, in turn, each within the 10 ms (two runs dry
    // each off by a few ms add up past that, and a gap is booked within it each).
    std::string pairs;
    for (size_t i = 0; i < std::max(silences.size(), dry.size()); ++i)
      pairs += " heard " + (i < silences.size() ? std::to_string(silences[i] / 48.0) : "-") +
               " said " + (i < dry.size() ? std::to_string(dry[i].second) : "-") + ";";
    ASSERT_EQ(silences.size(), dry.size()) << pairs;
    double heard_ms = 0;
    for (size_t i = 0; i < silences.size(); ++i) {
      heard_ms += silences[i] / 48.0;
      EXPECT_NEAR(silences[i] / 48.0, dry[i].second, 10) << pairs;
    }
    EXPECT_GT(heard_ms, hold_ms - 60);
  }
}

// libpulse does each stream's I/O on a thread of its own ("threaded-ml"), which a read or a
// write waits for: once the capture and the playback have their streams open, those threads are
// raised as the sound threads are (here real-time, as the test may set it directly).
TEST_F(UlvixEngine, TheStreamsOwnIOThreadsAreRaisedWithTheSoundThreads) {
  rlimit rt{};
  if (geteuid() != 0 && (getrlimit(RLIMIT_RTPRIO, &rt) != 0 || rt.rlim_cur < 5))
    GTEST_SKIP() << "the process may not make a thread real-time itself";
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  auto pulse = startPulse("pulse");
  ASSERT_TRUE(pulse);
  std::atomic<int> captured{0};
  ulvix::PulseCapture capture;
  ulvix::PulsePlayback playback;
  capture.start(10, "", now_ms, [&](const int16_t*, int, int64_t) { ++captured; });
  playback.start("", now_ms,
                 [](int64_t, int16_t* out, int frames) { std::fill(out, out + frames * 2, 0); });
  ASSERT_TRUE(within(10000, [&] { return playback.chunks_written() > 10 && captured > 10; }));
  // The threads named so, and their scheduling.
  std::vector<int> policies;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) {
      std::string name;
      std::getline(std::ifstream("/proc/self/task/" + std::string(e->d_name) + "/comm"), name);
      if (name == "threaded-ml")
        policies.push_back(sched_getscheduler(std::atoi(e->d_name)) & ~SCHED_RESET_ON_FORK);
    }
    closedir(d);
  }
  capture.stop();
  playback.stop();
  EXPECT_EQ(std::vector<int>({SCHED_RR, SCHED_RR}), policies);
}

}  // namespace

// A fresh sound server's sink takes no sound as it starts (on the test's null sink the
// playback's second write waits about 1.9 s): the sound of a cast that begins as the playback
// opens waits in the playout meanwhile. Played through the real playback (10 ms frames 5 ms
// after their capture from the playback's start on, each handed in up to 100 ms before it is
// due, so that a busy test thread does not make them late), what could not be heard in its time
// is left out before the sound begins and nothing is cut as late (before, 280 ms were).
TEST_F(UlvixEngine, TheSoundThatWaitedForAStartingSinkIsNotCutAsLate) {
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  auto pulse = startPulse("pulse-start");
  ASSERT_TRUE(pulse);
  constexpr int kTen = 480;
  ulvix::PlayoutBuffer buffer(10, 300, 48000, 2);
  ulvix::PulsePlayback playback;
  const int64_t t0 = now_ms();
  std::atomic<bool> stop{false};
  std::thread road([&] {
    for (int k = 0; !stop.load();) {
      for (; 10 * k + 5 <= now_ms() - t0 + 100; ++k)
        buffer.push(static_cast<uint32_t>(t0 + 10 * k), t0 + 10 * k + 5,
                    std::vector<int16_t>(kTen * 2, 1000), static_cast<int64_t>(k) * kTen);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  playback.start("", now_ms,
                 [&](int64_t now, int16_t* out, int frames) { buffer.pull(now, out, frames); });
  const bool played = within(10000, [&] { return playback.chunks_written() > 300; });
  playback.stop();
  stop = true;
  road.join();
  ASSERT_TRUE(played);
  std::cout << "left out before the sound began: " << buffer.left_out_ms() << " ms\n";
  EXPECT_EQ(0, buffer.skipped_ms()) << buffer.left_out_ms() << " ms left out";
  EXPECT_EQ(0, buffer.counters().skips);
}
