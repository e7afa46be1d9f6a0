// The loopback cast: two engine processes (mx_road_host --role member) in one room of the
// access server on loopback. The sender shares a 1920x1080 Xvfb screen on which the pattern
// peer draws its counter and CLOCK_MONOTONIC stamp at 30 fps; its screen-capture device feeds
// "sub-video-out", whose video codec cell encodes with the engine's x264 build once the room's
// quality push has asked for 1920x1080 at 30 fps, packages and sends through the impairment
// proxy. The receiver's track (automatic receive) rebuilds, decodes and hands every frame to
// "display.raw"; its host reads the counter and stamp from each decoded picture. The members
// rate the network in every report, and with their LAN relays on the share takes the relay.
// The frames are told apart by the capture time the sender gave each: the pattern draws at its
// own pace, and on a busy machine two frames may be grabbed before it draws again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mavix/src/mavix_test_env.h"
#include "peers/harness/peer_process.h"
#include "plugins/codec/vaapi_common.h"
#include "suite_test_path.h"
#include "transport/road_host/loopback_cast.h"

namespace {

namespace lc = mx_loopback_cast;

bool lc_has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Where two lists of frames (their capture times) part: the frames only one of them holds, and
// the first index at which they differ.
std::string lc_diff(const std::vector<long long>& a, const std::vector<long long>& b) {
  std::vector<long long> sa = a, sb = b, only_a, only_b;
  std::sort(sa.begin(), sa.end());
  std::sort(sb.begin(), sb.end());
  std::set_difference(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(only_a));
  std::set_difference(sb.begin(), sb.end(), sa.begin(), sa.end(), std::back_inserter(only_b));
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    ++i;
  auto list = [](const std::vector<long long>& v) {
    std::string t;
    for (size_t k = 0; k < v.size() && k < 40; ++k)
      t += " " + std::to_string(v[k]);
    return v.size() > 40 ? t + " ..." : t;
  };
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
         ", first difference at " + std::to_string(i) + "; only encoded:" + list(only_a) +
         "; only decoded:" + list(only_b) + "\n";
}

std::string lc_tail(const std::vector<std::string>& lines, size_t n) {
  std::string t;
  size_t skipped = 0;
  for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
    if (lines[i].rfind("ENCODED", 0) == 0 || lines[i].rfind("DECODED", 0) == 0) {
      ++skipped;
      continue;
    }
    t += "  " + lines[i] + "\n";
  }
  return t + "  (" + std::to_string(skipped) + " frame lines)\n";
}

class LoopbackCast : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members' engines read the room configuration from the private home's documents.
    std::ofstream(mavix_test::documents() + "/" + lc::kRoomConfName) << lc::room_conf();
    xvfb_ = lc::start_xvfb("1920x1080x24");
    ASSERT_NE(nullptr, xvfb_);
    display_ = lc::display_of(*xvfb_);
    pattern_ = lc::start_pattern(SUITE_BINARY_DIR, display_, "30", true);
    ASSERT_NE(nullptr, pattern_);
  }
  void TearDown() override {
    if (HasFailure())
      KeepEngineLogs();
    road_ = lc::Road();
    for (auto* p : {&pattern_, &window_xvfb_, &xvfb_})
      p->reset();
  }

  // The cast for `seconds`; both hosts end by themselves with status 0.
  void Cast(double seconds,
            const std::vector<std::string>& impairment,
            const std::vector<std::string>& receiver_extra = {},
            bool lan = false,
            const std::vector<std::string>& sender_extra = {}) {
    ASSERT_TRUE(road_.run(SUITE_SOURCE_DIR, SUITE_BINARY_DIR, display_, seconds, impairment,
                          receiver_extra, lan, sender_extra))
        << lc_tail(road_.recv->output(), 20);
    ASSERT_EQ(0, road_.sent_status) << "the sender:\n" << lc_tail(road_.send->output(), 30);
    ASSERT_EQ(0, road_.received_status) << "the receiver:\n" << lc_tail(road_.recv->output(), 30);
    encoded_frames_ = road_.encoded(true);
    for (const lc::Encoded& e : encoded_frames_)
      encoded_.push_back(e.counter);
    decoded_ = road_.decoded();
    // The encoder reissues only a frame it was given: it may be one it had no room for yet.
    for (const lc::Encoded& e : encoded_frames_) {
      ASSERT_TRUE(!e.reissue || e.captured > 0)
          << "a package before any frame entered the track (capture time " << e.ts_ms << ")";
    }
    ASSERT_GT(encoded_.size(), 0u)
        << lc_tail(road_.send->output(), 30) << lc_tail(road_.access->output(), 30);
    ASSERT_GT(decoded_.size(), 0u) << lc_tail(road_.recv->output(), 30);
  }
  // A failed case keeps both engines' logs (the private home goes with the test process) and
  // shows, for each, what it dropped and its last warnings and errors.
  void KeepEngineLogs() const {
    const std::string dir = std::string(SUITE_BINARY_DIR) + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const auto& [role, host] :
         {std::pair{"sender", road_.send.get()}, std::pair{"receiver", road_.recv.get()}}) {
      if (!host)
        continue;
      std::string path;
      for (const std::string& l : host->output()) {
        if (l.rfind("LOG ", 0) == 0)
          path = l.substr(4);
      }
      std::ifstream in(path);
      if (!in)
        continue;
      const std::string kept = dir + "/loopback_cast_" + name + "_" + role + ".log";
      std::ofstream(kept) << in.rdbuf();
      // The engine logs much of its course at the error level; what drops or gives up on a
      // frame is shown apart.
      std::ifstream again(kept);
      std::vector<std::string> warned, dropped;
      for (std::string l; std::getline(again, l);) {
        std::string lower = l;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const char* word : {"drop", "overflow", "expire", "give up", "timeout"}) {
          if (lower.find(word) != std::string::npos) {
            dropped.push_back(l);
            break;
          }
        }
        if ((l.find("][E][") != std::string::npos || l.find("][W][") != std::string::npos) &&
            l.find("dump stat") == std::string::npos)
          warned.push_back(l);
      }
      auto last = [](const std::vector<std::string>& v, size_t n) {
        std::string t;
        for (size_t i = v.size() > n ? v.size() - n : 0; i < v.size(); ++i)
          t += "  " + v[i].substr(0, 300) + "\n";
        return t;
      };
      std::cout << "the " << role << "'s engine log, kept as " << kept << ": " << dropped.size()
                << " lines on dropped frames or packets, the last of them:\n"
                << last(dropped, 25) << "and " << warned.size()
                << " warnings and errors, the last of them:\n"
                << last(warned, 25) << std::flush;
    }
  }
  // A clean cast of at least 8 s, until at least `least_encoded` frames were encoded: every
  // frame the sender encoded is decoded, in order, at full size, and the frames follow the
  // pattern as it moves.
  void ExpectExactlyTheEncodedFramesDecoded(size_t least_encoded,
                                            const std::vector<std::string>& receiver_extra = {}) {
    road_.least_frames = least_encoded;
    Cast(8, {}, receiver_extra);
    const size_t before_stop = EncodedWellBeforeTheStop();
    const std::vector<long long> sent = EncodedCaptureTimes();
    const std::vector<long long> got = DecodedCaptureTimes();
    const size_t compared = std::min(std::max(got.size(), before_stop), sent.size());
    EXPECT_EQ(std::vector<long long>(sent.begin(), sent.begin() + compared), got)
        << "capture times: " << lc_diff(sent, got) << before_stop << " frames encoded more than "
        << lc::kCutMs << " ms before the capture stopped\n"
        << Figures() << lc_tail(road_.recv->output(), 40);
    for (const lc::Decoded& d : decoded_) {
      ASSERT_EQ(1920, d.width);
      ASSERT_EQ(1080, d.height);
    }
    ASSERT_GE(encoded_.size(), least_encoded)
        << "the share lasted until that many frames were encoded, within "
        << lc::Road::kFramesBoundS << " s more";
    ExpectTheCapturesFollowThePattern();
    // The stamps read back are the pattern's drawing times: before the frame's arrival, and
    // within seconds of it (a reissued frame shows its first drawing again, later). How soon is
    // bench/cast_loopback's measure; a loaded machine can hold a frame back past a second.
    for (size_t i = 0; i < decoded_.size(); ++i) {
      const lc::Decoded& d = decoded_[i];
      ASSERT_LT(d.stamp_us, d.now_us) << d.counter;
      if (i == 0 || decoded_[i - 1].counter != d.counter) {
        ASSERT_LT(d.now_us - d.stamp_us, 5000000) << d.counter;
      }
    }
  }
  // The lines of a host's engine log (read once the host has ended).
  static std::vector<std::string> EngineLog(const peers::PeerProcess& host) {
    std::string path;
    for (const std::string& l : host.output()) {
      if (l.rfind("LOG ", 0) == 0)
        path = l.substr(4);
    }
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
      lines.push_back(l);
    return lines;
  }
  // The receiver's window (a root view made by render::CreateRootViewInWindow on a display of
  // its own) shows the received stream: the picture read back from the window carries a counter
  // the sender encoded near the end of the run. The picture is kept in `shot_name` for the
  // developer to look at.
  void CastIntoAWindow(const std::string& shot_name,
                       const std::vector<std::string>& sender_extra,
                       const std::vector<std::string>& receiver_extra) {
    window_xvfb_ = lc::start_xvfb("1280x720x24");
    ASSERT_NE(nullptr, window_xvfb_);
    const std::string window_display = lc::display_of(*window_xvfb_);
    // The receiver writes into this process's private home, so that copies of the suite running
    // side by side do not share the picture; it is kept in test-artifacts afterwards.
    const std::string shot = mavix_test::documents() + "/" + shot_name;
    unlink(shot.c_str());
    std::vector<std::string> recv = {"--show", window_display, "--shot", shot};
    recv.insert(recv.end(), receiver_extra.begin(), receiver_extra.end());
    // The renderer takes the frames once the view is bound, so only the first ones reach the
    // host.
    Cast(6, {}, recv, false, sender_extra);
    const std::vector<std::string> out = road_.recv->output();
    ASSERT_TRUE(lc_has(out, "SHOW sub-video-in-10001 bind=0")) << lc_tail(out, 30);
    long long shown = -1;
    for (const std::string& l : out) {
      if (l.rfind("SHOWN ", 0) == 0)
        shown = lc::field(l, "n");
    }
    ASSERT_FALSE(encoded_.empty()) << "the sender encoded nothing";
    ASSERT_TRUE(std::find(encoded_.begin(), encoded_.end(), shown) != encoded_.end())
        << "the window shows counter " << shown << "; encoded " << encoded_.front() << ".."
        << encoded_.back();
    EXPECT_GE(shown, encoded_[encoded_.size() * 3 / 4]) << "the window follows the stream";
    struct stat st {};
    ASSERT_EQ(0, stat(shot.c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(std::string("P6\n960 540\n255\n").size() + 960 * 540 * 3),
              st.st_size);
    const std::string dir = std::string(SUITE_BINARY_DIR) + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    const std::string part = dir + "/" + shot_name + "." + std::to_string(getpid());
    {
      std::ifstream in(shot, std::ios::binary);
      std::ofstream(part, std::ios::binary) << in.rdbuf();
    }
    rename(part.c_str(), (dir + "/" + shot_name).c_str());
  }
  // The sender's packets and resends and what the proxy passed, lost or dropped.
  std::string Figures() const {
    std::string t;
    for (const std::string& l : road_.send->output()) {
      if (l.rfind("CAST ", 0) == 0)
        t += "  sender: " + l + "\n";
    }
    for (const std::string& l : road_.proxy->output()) {
      if (l.rfind("STATS ", 0) == 0)
        t += "  proxy: " + l + "\n";
    }
    return t;
  }
  std::vector<long long> EncodedCaptureTimes() const {
    std::vector<long long> out;
    for (const lc::Encoded& e : encoded_frames_)
      out.push_back(e.ts_ms);
    return out;
  }
  std::vector<long long> DecodedCaptureTimes() const {
    std::vector<long long> out;
    for (const lc::Decoded& d : decoded_)
      out.push_back(d.cap_ms);
    return out;
  }
  // Each decoded frame is one the sender encoded, none twice, in capture order.
  void ExpectEncodedFramesInOrder() const {
    const std::vector<long long> got = DecodedCaptureTimes();
    std::vector<long long> sent = EncodedCaptureTimes();
    std::sort(sent.begin(), sent.end());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(std::binary_search(sent.begin(), sent.end(), got[i]))
          << "frame " << i << " (capture time " << got[i] << ", counter " << decoded_[i].counter
          << ") was not encoded";
      if (i > 0) {
        EXPECT_TRUE(lc::later(got[i], got[i - 1]))
            << "frame " << i << " (capture time " << got[i] << ", counter " << decoded_[i].counter
            << ") decoded twice or out of order";
      }
    }
  }
  // Each captured frame the sender encoded (not one the encoder reissued) was grabbed after the
  // captured frame encoded before it had its capture time, so it shows at least the newest
  // counter the server had drawn before that time, however slowly the pattern draws; and the
  // pattern moved over the run.
  void ExpectTheCapturesFollowThePattern() {
    std::vector<const lc::Encoded*> captured;
    for (const lc::Encoded& e : encoded_frames_) {
      if (!e.reissue)
        captured.push_back(&e);
    }
    ASSERT_GE(captured.size(), 2u) << "frames the capture handed over were encoded";
    // The pattern's draws, once it has logged one after the last capture.
    const long long last_capture = captured.back()->capture_us();
    std::vector<std::pair<long long, long long>> drawn;  // {us, counter}
    ASSERT_TRUE(pattern_->waitForOutput("DRAWN", std::chrono::seconds(10)));
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      drawn.clear();
      for (const std::string& l : pattern_->output()) {
        unsigned counter = 0;
        unsigned long long us = 0;
        if (sscanf(l.c_str(), "DRAWN %u %llu", &counter, &us) == 2)
          drawn.emplace_back(static_cast<long long>(us), counter);
      }
      if (!drawn.empty() && drawn.back().first > last_capture)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < guard);
    ASSERT_FALSE(drawn.empty());
    ASSERT_GT(drawn.back().first, last_capture) << "the pattern drew after the last capture";
    for (size_t i = 1; i < captured.size(); ++i) {
      const long long before_us = captured[i - 1]->capture_us();
      long long on_screen = -1;
      for (const auto& [us, counter] : drawn) {
        if (us >= before_us)
          break;
        on_screen = counter;
      }
      EXPECT_GE(captured[i]->counter, on_screen)
          << "the frame captured at " << captured[i]->ts_ms << " was grabbed after the server had "
          << on_screen << "; the frame captured before it showed " << captured[i - 1]->counter;
    }
    EXPECT_GT(captured.back()->counter, captured.front()->counter) << "the pattern's counter moves";
  }
  // The number of frames encoded more than kCutMs before the capture stopped: the frames
  // encoded later may be cut with the share's track.
  size_t EncodedWellBeforeTheStop() const {
    const long long stop = road_.share_stop_ms();
    EXPECT_GE(stop, 0) << lc_tail(road_.send->output(), 30);
    size_t before_stop = 0;
    for (const lc::Encoded& e : encoded_frames_) {
      const auto ahead =
          static_cast<int32_t>(static_cast<uint32_t>(stop) - static_cast<uint32_t>(e.ts_ms));
      if (ahead > lc::kCutMs)
        ++before_stop;
    }
    return before_stop;
  }
  // The longest time between two decoded frames, in ms.
  long long LongestStall() const {
    long long most = 0;
    for (size_t i = 1; i < decoded_.size(); ++i)
      most = std::max(most, (decoded_[i].now_us - decoded_[i - 1].now_us) / 1000);
    return most;
  }

  std::unique_ptr<peers::PeerProcess> xvfb_, window_xvfb_, pattern_;
  lc::Road road_;
  std::string display_;
  std::vector<lc::Encoded> encoded_frames_;  // reissued frames repeat the one before them
  std::vector<long long> encoded_;           // their counters
  std::vector<lc::Decoded> decoded_;
};

// With no impairment every frame the sender encoded is decoded, in order, at full size, and
// the pattern moves (the counters rise over the run); a frame the encoder reissued while the
// capture stalled is decoded as the repeat it is. The share's track stops with its capture, so
// the frames encoded in the last moment before that stop may be cut with it: they can only be
// missing from the end, and only those.
TEST_F(LoopbackCast, TheReceiverDecodesExactlyTheFramesTheSenderEncoded) {
  ExpectExactlyTheEncodedFramesDecoded(100);
}

// The room asks the sharing member for H.265 (codec type 6): the engine's own encoder codes the
// share through its adaptor and the receiver decodes it with "vk h265decoder", frame for frame
// as over H.264. The room's encode mode gives the encoder one thread, which in a build without
// full optimisation codes 1080p well below 30 fps: fewer frames are asked for.
TEST_F(LoopbackCast, OverH265TheReceiverDecodesExactlyTheFramesTheSenderEncoded) {
  road_.share_engine = 6;
  ExpectExactlyTheEncodedFramesDecoded(40);
  if (HasFatalFailure())
    return;
  const std::vector<std::string> sent = EngineLog(*road_.send);
  EXPECT_TRUE(lc_has(sent, "alloc codec context h265 encoder old")) << lc_tail(sent, 30);
  EXPECT_FALSE(lc_has(sent, "h265 encoder init failed"));
  EXPECT_FALSE(lc_has(sent, "alloc codec context vk ff264encoder")) << "no other encoder took over";
  const std::vector<std::string> received = EngineLog(*road_.recv);
  EXPECT_TRUE(lc_has(received, "alloc codec vk h265decoder")) << lc_tail(received, 30);
  EXPECT_TRUE(lc_has(received, "h265 decoder create 0")) << lc_tail(received, 30);
}

// The room asks for the H.265 range extensions (codec type 7) in the screen-content encode mode
// (7), as a room may: the engine's encoder codes the share in that profile on four threads and
// the receiver's "vk h265decoder" decodes it frame for frame, to the screen: every 10th decoded
// picture is compared with the pattern its counter names (PSNR-Y). A type-7 share once came as
// a palette stream that the decoder misread into a green and magenta smear.
TEST_F(LoopbackCast, OverH265RangeExtensionsTheReceiverShowsTheScreen) {
  road_.share_engine = 7;
  road_.share_enc_mode = 7;
  ExpectExactlyTheEncodedFramesDecoded(40, {"--psnr", "10"});
  // Whatever the frames' order gave, the pictures are judged (a smear can carry stamps that
  // pass for the pattern's).
  ASSERT_NE(nullptr, road_.recv);
  const std::vector<double> psnr = road_.psnr_y();
  ASSERT_GE(psnr.size(), 4u) << lc_tail(road_.recv->output(), 30);
  for (size_t i = 0; i < psnr.size(); ++i)
    EXPECT_GT(psnr[i], 35.0) << "compared picture " << i;
  const std::vector<std::string> sent = EngineLog(*road_.send);
  EXPECT_TRUE(lc_has(sent, "alloc codec context h265 encoder old")) << lc_tail(sent, 30);
  EXPECT_TRUE(lc_has(sent, "encmode:7 profile:4")) << "the range extensions' profile, mode 7";
  EXPECT_FALSE(lc_has(sent, "h265 encoder init failed"));
  const std::vector<std::string> received = EngineLog(*road_.recv);
  EXPECT_TRUE(lc_has(received, "alloc codec vk h265decoder")) << lc_tail(received, 30);
}

// 5 % random loss and 20 ms of jitter on the sender's side: NACK and FEC keep frames coming in
// order; what is decoded was encoded.
TEST_F(LoopbackCast, FramesKeepComingThroughLossAndJitter) {
  Cast(10, {"--loss", "0.05", "--recover", "1.0", "--jitter-ms", "20", "--seed", "11"});
  EXPECT_GE(decoded_.size() * 10, encoded_.size() * 6)
      << decoded_.size() << " of " << encoded_.size() << " encoded frames decoded";
  EXPECT_LT(LongestStall(), 3000);
  ExpectEncodedFramesInOrder();
  EXPECT_TRUE(lc_has(road_.proxy->output(), "STATS up")) << "the proxy reports its losses";
  // The receiving engine's NACKs reached the sending engine's packet sender through both
  // sessions and the room, and it resent.
  long long resends = -1;
  for (const std::string& l : road_.send->output()) {
    if (l.rfind("CAST ", 0) == 0)
      resends = lc::field(l, "resends");
  }
  EXPECT_GT(resends, 0) << lc_tail(road_.send->output(), 10);
}

// A loss burst of everything for 3 s, longer than the resends can mend: the receiver's stream
// decoder asks for a key frame, the room relays the request to the sender, and from the next
// decoded frame on no encoded frame is missing.
TEST_F(LoopbackCast, AfterALossBurstTheKeyFrameRequestReachesTheSenderAndNoGapFollows) {
  Cast(12, {"--loss", "1.0", "--recover", "0.0", "--loss-window", "5:8"});
  ASSERT_TRUE(lc_has(road_.access->output(), "FASTCTRL proto=udp optype=1 updates=10001/3/"))
      << lc_tail(road_.access->output(), 30);
  ASSERT_TRUE(lc_has(road_.access->output(), "FASTRELAY to=10001 optype=1"))
      << lc_tail(road_.access->output(), 30);
  // The frames decoded after the burst are the encoded ones from the first of them on (by
  // capture time).
  const long long window_end = road_.loss_window().second;
  ASSERT_GT(window_end, 0);
  std::vector<long long> after;
  for (const lc::Decoded& d : decoded_) {
    if (d.now_us > window_end + 1000000)
      after.push_back(d.cap_ms);
  }
  ASSERT_GE(after.size(), 30u) << "frames flow again after the burst";
  const std::vector<long long> sent = EncodedCaptureTimes();
  auto from = std::find(sent.begin(), sent.end(), after.front());
  ASSERT_NE(sent.end(), from) << "the first frame decoded after the burst was not encoded";
  // Only the frames cut with the share's track at its stop may be missing, from the end.
  const std::vector<long long> rest(from, sent.end());
  const size_t start = static_cast<size_t>(from - sent.begin());
  const size_t before_stop = EncodedWellBeforeTheStop();
  const size_t compared =
      std::min(std::max(after.size(), before_stop > start ? before_stop - start : 0), rest.size());
  EXPECT_EQ(std::vector<long long>(rest.begin(), rest.begin() + compared), after)
      << "capture times: " << lc_diff(rest, after) << before_stop << " frames encoded more than "
      << lc::kCutMs << " ms before the capture stopped\n"
      << Figures();
}

// The members' ratings follow the proxy: a loss of about half the sender's datagrams from 5 s
// to 10 s rates the sender's sending and the receiver's receiving network 4 or 5 in that time,
// and once the proxy is clean again both come back to a good rating.
TEST_F(LoopbackCast, TheRatingsFollowTheProxysImpairment) {
  Cast(16, {"--loss", "0.5", "--recover", "0.5", "--loss-window", "5:10", "--seed", "7"});
  const auto [from, until] = road_.loss_window();
  ASSERT_GT(from, 0);
  const auto sent = lc::Road::ratings(*road_.send);
  const auto received = lc::Road::ratings(*road_.recv);
  std::string text =
      "sender (window " + std::to_string(from) + ".." + std::to_string(until) + "):\n";
  for (const auto& r : sent)
    text += "  " + std::to_string(r.now_us) + " send=" + std::to_string(r.send) + "\n";
  text += "receiver:\n";
  for (const auto& r : received)
    text += "  " + std::to_string(r.now_us) + " recv=" + std::to_string(r.recv) + "\n";
  // The worst (highest) or best (lowest) rating of the reports in (a, b].
  auto pick = [](const std::vector<lc::Road::Rating>& rs, long long a, long long b, bool send,
                 bool worst) {
    long long v = worst ? 0 : 9;
    for (const auto& r : rs) {
      const long long x = send ? r.send : r.recv;
      if (r.now_us > a && r.now_us <= b)
        v = worst ? std::max(v, x) : std::min(v, x);
    }
    return v;
  };
  auto worst = [&](const auto& rs, long long a, long long b, bool send) {
    return pick(rs, a, b, send, true);
  };
  auto best = [&](const auto& rs, long long a, long long b, bool send) {
    return pick(rs, a, b, send, false);
  };
  // A report covers the two seconds before it: those well inside the window saw the loss.
  EXPECT_GE(worst(sent, from + 2000000, until, true), 4) << text;
  EXPECT_GE(worst(received, from + 2000000, until, false), 4) << text;
  // Clean before the window and again from 3 s after it.
  EXPECT_LE(best(received, 0, from, false), 2) << text;
  EXPECT_LE(best(received, until + 3000000, INT64_MAX, false), 2) << text;
  EXPECT_LE(best(sent, until + 3000000, INT64_MAX, true), 3) << text;
}

// With both members' LAN relays on 127.0.0.1 the accepted share enables the sender's relay:
// its heartbeats reach the receiver's host channel, and the screen share's packets go over the
// relay instead of through the proxy and the room. The receiver counts them as the sender's
// screen share and decodes the frames the sender encoded, in order.
TEST_F(LoopbackCast, OverTheLanRelayTheReceiverDecodesWhatTheSenderEncoded) {
  Cast(8, {}, {}, true);
  const std::vector<std::string> sent = road_.send->output();
  const std::vector<std::string> got = road_.recv->output();
  ASSERT_TRUE(lc_has(sent, "LANSTATE bind=1 recv=0 send=1")) << lc_tail(sent, 40);
  ASSERT_TRUE(lc_has(got, "LANSTATE bind=1 recv=1 send=1")) << lc_tail(got, 40);
  long long shared = 0;
  for (const std::string& l : got) {
    if (l.rfind("SOURCE uin=10001 ", 0) == 0)
      shared += lc::field(l, "sub");
  }
  // Through the proxy went the signalling and what left before the relay sent: far fewer
  // datagrams than the share's.
  long long through_proxy = -1;
  for (const std::string& l : road_.proxy->output()) {
    if (l.rfind("STATS up", 0) == 0)
      through_proxy = lc::field(l, "in");
  }
  EXPECT_GT(shared, 300) << lc_tail(got, 40);
  EXPECT_FALSE(lc_has(road_.access->output(), "RELAYED ssrc=0xa00171a1"))
      << "the room relayed the share";
  ASSERT_GE(through_proxy, 0) << lc_tail(road_.proxy->output(), 10);
  EXPECT_LT(through_proxy * 5, shared)
      << through_proxy << " datagrams through the proxy\n"
      << lc_tail(road_.proxy->output(), 10) << lc_tail(road_.access->output(), 60);
  EXPECT_GE(decoded_.size() * 10, encoded_.size() * 8)
      << decoded_.size() << " of " << encoded_.size() << " encoded frames decoded";
  ExpectEncodedFramesInOrder();
}

// The receiver's window shows the pattern the sender's screen shows.
TEST_F(LoopbackCast, TheReceiversWindowShowsThePattern) {
  CastIntoAWindow("loopback_cast_window.ppm", {}, {});
}

// The same cast with hardware codecs asked for, as a host application asks: the sender sets
// "preference.video.encode_hardware" (the encoder control's hardware choice) and the receiver
// the hardware-decoding bit of "preference.video.hwflag". Where the VA probe finds no device
// the hardware encoder and decoder refuse to open, the encoder falls back to x264 and the
// stream decoder to the software decoder, and the window shows the pattern as before.
TEST_F(LoopbackCast, WithHardwareCodecsAskedForTheCastFallsBackToSoftware) {
  if (mx_vaapi_probe().device)
    GTEST_SKIP() << "a VA device is present: the hardware codecs may open here";
  CastIntoAWindow("loopback_cast_window_hw.ppm", {"--pref", "preference.video.encode_hardware=1"},
                  {"--pref", "preference.video.hwflag=2"});
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(lc_has(road_.send->output(), "PREF preference.video.encode_hardware=1 rc=0"));
  EXPECT_TRUE(lc_has(road_.recv->output(), "PREF preference.video.hwflag=2 rc=0"));
  // The lines that follow `first` in `log`, from its first appearance on (empty without it).
  auto from = [](const std::vector<std::string>& log, const std::string& first) {
    auto at = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(first) != std::string::npos;
    });
    return std::vector<std::string>(at, log.end());
  };
  const std::vector<std::string> sent = EngineLog(*road_.send);
  const std::vector<std::string> refused =
      from(sent, "codec videotoolbox h264encoder init failed:-114");
  ASSERT_FALSE(refused.empty()) << "the hardware encoder was asked for and refused";
  EXPECT_TRUE(lc_has(from(refused, "alloc codec context vk ff264encoder"), "Init.Sucess"))
      << "x264 took over after the refusal";
  const std::vector<std::string> got = EngineLog(*road_.recv);
  const std::vector<std::string> given_up =
      from(got, "hw decoder videotoolbox h264 decoder open failed, m_bSwitchSwDec set true");
  ASSERT_FALSE(given_up.empty()) << "the hardware decoder was asked for and refused";
  EXPECT_TRUE(lc_has(given_up, "alloc codec vk ff264decoder"))
      << "the software decoder took over after the refusal";
  EXPECT_FALSE(lc_has(from(given_up, "alloc codec vk ff264decoder"),
                      "alloc codec videotoolbox h264 decoder"))
      << "hardware decoding stays given up";
}

}  // namespace
