// The session control road's pure parts: CPU classes, the video-format check and clamp, the
// screen size of the ability description, the pushed-record mapping, the network ratings, the
// debug dump's file, and the quality strategies' tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/mx_variant.h"
#include "peers/harness/temp_dir.h"
#include "plugins/av_session/av_qos_strategy.h"
#include "plugins/av_session/av_sess_qos.h"
#include "plugins/av_session/av_sess_reporter.h"
#include "plugins/av_session/av_session_ctrl.h"

namespace av_session_ctrl_test {

TEST(SessionCpuClass, FollowsTheLevelBands) {
  const std::pair<int32_t, int32_t> cases[] = {{35, 4}, {34, 3}, {25, 3}, {24, 2},
                                               {14, 2}, {13, 1}, {0, 1}};
  for (auto [level, cls] : cases)
    EXPECT_EQ(cls, mx_av_session_cpu_class(level)) << level;
}

mx_variant_s* format(int64_t w, int64_t h, int64_t fps = -1) {
  mx_variant_s* d = mx_variant_new_dict();
  if (w != -2)
    mx_vdict_set_int32(d, "width", static_cast<int32_t>(w));
  if (h != -2)
    mx_vdict_set_int32(d, "height", static_cast<int32_t>(h));
  if (fps != -1)
    mx_vdict_set_int32(d, "fps", static_cast<int32_t>(fps));
  return d;
}

TEST(SessionVideoFormat, ClampsIntoTheSupportedRange) {
  struct Case {
    int64_t w, h, want_w, want_h;
  } cases[] = {{8, 4000, 16, 2160}, {4000, 8, 3840, 16}, {1280, 720, 1280, 720}, {0, 0, 16, 16}};
  for (const Case& c : cases) {
    mx_variant_s* v = format(c.w, c.h);
    EXPECT_EQ(0, mx_av_session_check_video_format(v));
    EXPECT_EQ(c.want_w, mx_vdict_get_int32(v, "width", -1));
    EXPECT_EQ(c.want_h, mx_vdict_get_int32(v, "height", -1));
    mx_variant_release(v);
  }
}

TEST(SessionVideoFormat, RefusesMissingOrNegativeValues) {
  mx_variant_s* empty = mx_variant_new_dict();
  mx_variant_s* text = mx_variant_new_str("1280x720");
  mx_variant_s* no_height = format(640, -2);
  mx_variant_s* negative = format(-1, 480);
  mx_variant_s* bad_fps = format(640, 480, -5);
  for (mx_variant_s* v : {empty, text, no_height, negative, bad_fps}) {
    EXPECT_EQ(-104, mx_av_session_check_video_format(v));
    mx_variant_release(v);
  }
  EXPECT_EQ(-104, mx_av_session_check_video_format(nullptr));
}

TEST(SessionQosScreenSize, FitsTheScreenInto1920By1200) {
  struct Case {
    uint32_t pw, ph, sw, sh, w, h;
  } cases[] = {{0, 0, 2560, 1600, 1920, 1200},     {0, 0, 3440, 1440, 1920, 803},
               {0, 0, 1600, 2560, 1920, 1200},     {0, 0, 1280, 720, 1280, 720},
               {1024, 768, 3440, 1440, 1024, 768}, {1024, 0, 1920, 1080, 1920, 1080}};
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    mx_av_qos_screen_size(c.pw, c.ph, c.sw, c.sh, &w, &h);
    EXPECT_EQ(c.w, w) << c.sw << "x" << c.sh;
    EXPECT_EQ(c.h, h) << c.sw << "x" << c.sh;
  }
}

TEST(SessionQosRecord, MapsThePushedWordsInTheCodecsOrder) {
  uint32_t view[39];
  // The reader's words hold the field numbers 1, 2, 4, 3, 5 ... 30, 33, 34, 0, 36 ... 41.
  const uint32_t fields[39] = {1,  2,  4,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                               14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                               27, 28, 29, 30, 33, 34, 0,  36, 37, 38, 39, 40, 41};
  for (int i = 0; i < 39; ++i)
    view[i] = fields[i] * 100;
  uint32_t rec[kQosWords];
  mx_av_qos_map_view(view, rec);
  const uint32_t want[kQosWords] = {2,  4,  3,  5,  6,  15, 7,  8,  13, 14, 9,
                                    12, 18, 19, 10, 11, 17, 20, 21, 22, 23, 24,
                                    25, 16, 37, 29, 33, 34, 36, 38, 39, 40, 41};
  for (uint32_t i = 0; i < kQosWords; ++i)
    EXPECT_EQ(want[i] * 100, rec[i]) << "word " << i;
}

TEST(SessionNetState, SendStateFollowsLossAndUnsentBytes) {
  struct Case {
    mx_av_send_figures f;
    uint32_t state;
  } cases[] = {
      {{true, 501, 10, 9, 0, 0}, 5},
      {{true, 500, 10, 9, 0, 0}, 4},
      {{true, 21, 10, 10, 0, 0}, 4},
      {{true, 20, 10, 9, 0, 0}, 3},
      {{true, 0, 10, 10, 99, 0}, 1},
      {{true, 0, 10, 10, 100, 0}, 2},
      {{true, 0, 10, 10, 250, 0}, 2},
      {{true, 0, 10, 10, 251, 0}, 3},
      {{false, 0, 0, 0, 0, 0}, 3},
      // Retransmission made the window whole, but its first transmissions were lost: the road
      // is rated by that loss.
      {{true, 0, 10, 10, 0, 1300}, 5},
      {{true, 0, 10, 10, 0, 500}, 4},
      {{true, 0, 10, 10, 0, 21}, 4},
      {{true, 0, 10, 10, 0, 20}, 1},
      {{true, 600, 10, 9, 0, 30}, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.state, mx_av_send_net_state(c.f))
        << c.f.loss << " " << c.f.first_loss << " " << c.f.unsent_bytes;
}

// Packets went out and nothing came back: the send statistics count no window, with every first
// transmission unacknowledged, and the window lost everything. A window with nothing sent, or
// one in which some first transmissions came back, keeps its own loss.
TEST(SessionNetState, ASendWindowWithNothingBackLostEverything) {
  struct Case {
    uint32_t expected, loss, first_loss, want;
  } cases[] = {
      {0, 0, 10000, 10000},  {0, 0, 0, 0},     {0, 0, 9999, 0},
      {40, 500, 10000, 500}, {40, 0, 2000, 0}, {120, 3000, 1500, 3000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, mx_av_send_window_loss(c.expected, c.loss, c.first_loss))
        << c.expected << " " << c.loss << " " << c.first_loss;
}

TEST(SessionNetState, ReceiveStateFollowsRatioAndRtt) {
  struct Case {
    uint32_t expected, real, rtt, state;
  } cases[] = {
      {0, 0, 900, 3},     {100, 100, 100, 1}, {100, 100, 101, 2}, {100, 100, 250, 2},
      {100, 100, 500, 3}, {100, 100, 501, 4}, {100, 96, 250, 2},  {100, 95, 600, 4},
      {100, 80, 500, 3},  {100, 80, 501, 4},  {100, 50, 10, 4},   {100, 39, 10, 5},
      {100, 150, 10, 5},  {0, 5, 10, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.state, mx_av_recv_net_state({c.expected, c.real}, c.rtt))
        << c.expected << "/" << c.real << "@" << c.rtt;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(SessionScreenShareStat, FollowsTheShareTheCaptureAndTheQuality) {
  struct Case {
    bool sharing;
    uint32_t bits, kbps, mode;
    int32_t stat;
  };
  const Case cases[] = {{false, 0x2, 5000, 7, 0}, {true, 0x2, 0, 0, 1},  {true, 0x2, 2999, 6, 1},
                        {true, 0x2, 3000, 0, 7},  {true, 0x2, 0, 7, 7},  {true, 0x12, 0, 0, 1},
                        {true, 0x10, 9000, 7, 3}, {true, 0x8, 0, 0, -1}, {true, 0, 0, 0, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(c.stat, mx_av_screen_share_stat(c.sharing, c.bits, c.kbps, c.mode))
        << c.sharing << " " << c.bits << " " << c.kbps << " " << c.mode;
}

TEST(SessionReporterDump, WritesBase64WithMode0600AndNeverThroughALink) {
  peers::TempDir dir("pbdump");
  const std::string target = dir.path() + "/elsewhere";
  std::ofstream(target) << "keep";
  const std::string dump = dir.path() + "/2s_pb.dump";
  ASSERT_EQ(0, symlink(target.c_str(), dump.c_str()));
  const uint8_t bytes[] = {'a', 'b', 'c'};
  ASSERT_EQ(0, mx_av_write_pb_dump(dir.path().c_str(), bytes, 3));
  EXPECT_EQ("keep", read_file(target));
  struct stat st {};
  ASSERT_EQ(0, lstat(dump.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ("YWJj", read_file(dump));
  // A second dump replaces the first.
  const uint8_t more[] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(0, mx_av_write_pb_dump(dir.path().c_str(), more, 4));
  EXPECT_EQ("YWJjZA==", read_file(dump));
  EXPECT_NE(0, mx_av_write_pb_dump((dir.path() + "/missing").c_str(), bytes, 3));
}

// ---- strategies

TEST(QosStrategies, DisabledStrategiesWriteNothingAndReportNoChange) {
  client::VideoQosStrategy video;
  client::SubScreenQosStrategy sub;
  uint32_t rec[kQosWords] = {};
  EXPECT_FALSE(video.heartbeat(50, 0, rec));
  EXPECT_FALSE(sub.heartbeat(50, 0, rec));
  for (uint32_t w : rec)
    EXPECT_EQ(0u, w);
  int32_t mode = 0;
  sub.share_mode(&mode);
  EXPECT_EQ(1, mode);
  EXPECT_FALSE(video.start(rec, false));  // no output holder yet
}

TEST(QosStrategies, FlowControllerStepsDownByTheLossAndStopsAtTheFloor) {
  client::SubVideoLocalFlowController f;
  f.step(20, 50, 100000);  // 20 % loss: a 20 % step, 160 - 32 = 128, held at the floor
  EXPECT_EQ(140u, f.bitrate);
  EXPECT_EQ(160u, f.last_good);
  client::SubVideoLocalFlowController g;
  g.step(5, 50, 100000);  // below 14 %: the decrease step (10 %)
  EXPECT_EQ(144u, g.bitrate);
  g.step(5, 50, 100001);  // within the interval: no change
  EXPECT_EQ(144u, g.bitrate);
}

TEST(QosStrategies, FlowControllerStepsUpBelowLastGoodAndRaisesLastGoodOtherwise) {
  client::SubVideoLocalFlowController f;
  f.step(0, 50, 100000);  // 160 + 2 x 16 < 250: up by 16
  EXPECT_EQ(176u, f.bitrate);
  f.bitrate = 240;
  f.step(0, 50, 200000);  // 240 + 48 >= 250: last good rises (below its cap 200? no: 250 stays)
  EXPECT_EQ(240u, f.bitrate);
  EXPECT_EQ(250u, f.last_good);
  f.last_good = 195;
  f.step(0, 50, 300000);
  EXPECT_EQ(200u, f.last_good);
}

TEST(QosStrategies, SubScreenFormatRoundsTheWidthAndCapsIt) {
  client::SubScreenQosStrategy s;
  EXPECT_TRUE(s.format({1000, 700, 8, 1}));
  EXPECT_EQ(1008u, s.flow.cap_width);
  EXPECT_EQ(700u, s.flow.cap_height);
  EXPECT_EQ(8u, s.flow.cap_fps);
  EXPECT_FALSE(s.format({1000, 700, 8, 1}));
  EXPECT_TRUE(s.format({2000, 1300, 0, 1}));
  EXPECT_EQ(1920u, s.flow.cap_width);
  EXPECT_EQ(1200u, s.flow.cap_height);
  EXPECT_EQ(8u, s.flow.cap_fps);
}

TEST(QosStrategies, AnEnabledSubScreenStrategyWritesTheLossRows) {
  struct Case {
    uint16_t loss;
    uint32_t min_i, min_sp, min_p, size_i;
  } cases[] = {{2000, 4, 3, 2, 500}, {1000, 3, 2, 1, 500}, {500, 2, 1, 1, 500}, {0, 2, 1, 0, 600}};
  for (const Case& c : cases) {
    client::SubScreenQosStrategy s;
    s.enabled = true;
    uint32_t rec[kQosWords] = {};
    EXPECT_TRUE(s.heartbeat_at(50, c.loss, rec, 100000));
    EXPECT_EQ(5u, rec[kQosEngine]);
    EXPECT_EQ(1300u, rec[kQosMtuI]);
    EXPECT_EQ(1350u, rec[kQosMtuP]);
    EXPECT_EQ(c.min_i, rec[kQosFecMinI]) << c.loss;
    EXPECT_EQ(c.min_sp, rec[kQosFecMinSp]) << c.loss;
    EXPECT_EQ(c.min_p, rec[kQosFecMinP]) << c.loss;
    EXPECT_EQ(c.size_i, rec[kQosPkgMinI]) << c.loss;
    EXPECT_EQ(120u, rec[kQosGop]);  // the fixed GOP
    EXPECT_EQ(35u, rec[kQosMaxQp]);
    EXPECT_FALSE(s.heartbeat_at(50, c.loss, rec, 100001)) << "same figures: no change";
  }
}

TEST(QosStrategies, AnEnabledVideoStrategyFollowsLossAndRtt) {
  client::VideoQosStrategy v;
  v.enabled = true;
  uint32_t rec[kQosWords] = {};
  EXPECT_TRUE(v.heartbeat_at(300, 0, rec, 100000));  // RTT 250 or more: down by 30
  EXPECT_EQ(170u, rec[kQosBitrate]);
  EXPECT_EQ(320u, rec[kQosWidth]);
  EXPECT_EQ(240u, rec[kQosHeight]);
  EXPECT_EQ(10u, rec[kQosFps]);
  EXPECT_EQ(5u, rec[kQosFecI]);  // smoothed loss 0 in mode 1
  EXPECT_EQ(0u, rec[kQosFecP]);
  EXPECT_TRUE(v.start(rec, false));                    // the output holder exists now
  EXPECT_TRUE(v.heartbeat_at(50, 2000, rec, 200000));  // loss 20 %: down by 60, never below 150
  EXPECT_EQ(150u, rec[kQosBitrate]);
  EXPECT_EQ(3u, rec[kQosFecMinI]);
  EXPECT_EQ(3u, rec[kQosFecMinSp]);
  EXPECT_EQ(600u, rec[kQosPkgMinI]);
}

}  // namespace av_session_ctrl_test
