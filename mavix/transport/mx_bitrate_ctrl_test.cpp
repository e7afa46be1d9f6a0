// The bitrate control's rules on scripted decisions, and the lagged window of three counts.
#include "transport/mx_bitrate_ctrl.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_packet_history.h"

namespace {

int32_t count_qos(void* ctx, void*) {
  ++*static_cast<int*>(ctx);
  return 0;
}

TEST(BitrateCtrl, LossAndRttRules) {
  struct {
    const char* what;
    uint8_t loss;
    uint32_t estimated;
    int32_t rtt_avg, rtt_min, not_valid;
    uint32_t codec_kbps;
    uint32_t bitrate;
    bool shrink;
    int32_t fps;
  } cases[] = {
      {"80 % loss never shrinks", 80, 500, 300, 200, 0, 3000, 3000000, false, -1},
      {"low loss, low estimate, slow RTT", 10, 1800, 60, 30, 0, 3000, 3000000 - 512000, true, -1},
      {"low loss, fast RTT", 10, 1800, 50, 30, 0, 3000, 3000000, false, -1},
      {"low loss, high estimate", 10, 2100, 60, 30, 0, 3000, 3000000, false, -1},
      {"middle loss", 20, 2300, 60, 30, 0, 3000, 1024000, true, -1},
      {"middle loss, slow minimum RTT", 20, 2300, 300, 200, 0, 3000, 1024000, true, 7},
      {"middle loss, high estimate", 20, 2400, 60, 30, 0, 3000, 3000000, false, -1},
      {"codec below 800 kbps", 20, 1000, 60, 30, 0, 700, 3000000, false, -1},
      {"not valid", 20, 1000, 60, 30, -1, 3000, 2560000, false, -1},
  };
  for (const auto& c : cases) {
    mx_bitrate_ctrl* b = mx_bitrate_ctrl_new();
    mx_signal* qos = mx_signal_new("s_video_qos", nullptr);
    int commands = 0;
    mx_signal_connect(qos, count_qos, &commands);
    std::atomic<uint32_t> rate{c.codec_kbps};
    mx_bitrate_ctrl_add_codec(b, 0x55, &rate, qos);
    EXPECT_EQ(1, commands) << c.what;  // 2.5 Mbit/s at once
    mx_cc_decision d{};
    d.ssrc = 0x55;
    d.encoder_bitrate = 3000000;
    d.estimated_rate = c.estimated;
    d.loss_percent = c.loss;
    d.not_valid = c.not_valid;
    d.pacing_rate = 4000;
    mx_net_stat st{};
    st.rtt_avg = c.rtt_avg;
    st.rtt_min = c.rtt_min;
    mx_variant_s* cmd = mx_bitrate_ctrl_decide(b, &d, &st, 10000);
    ASSERT_NE(nullptr, cmd) << c.what;
    EXPECT_EQ(2, commands) << c.what;
    EXPECT_EQ(c.bitrate, mx_vdict_get_uint32(cmd, "bitrate", 0)) << c.what;
    EXPECT_EQ(c.shrink, mx_vdict_get_bool(cmd, "shrink_br", !c.shrink)) << c.what;
    EXPECT_EQ(c.fps, mx_vdict_get_int32(cmd, "br_fps", -1)) << c.what;
    EXPECT_EQ(4000u << 10, mx_vdict_get_uint32(cmd, "pacing_rate_bps", 0)) << c.what;
    EXPECT_EQ(c.loss >= 76, d.heavy_loss == 1) << c.what;
    mx_variant_release(cmd);
    // At most one command a second.
    EXPECT_EQ(nullptr, mx_bitrate_ctrl_decide(b, &d, &st, 10999)) << c.what;
    mx_variant_s* again = mx_bitrate_ctrl_decide(b, &d, &st, 11000);
    EXPECT_NE(nullptr, again) << c.what;
    mx_variant_release(again);
    mx_bitrate_ctrl_free(b);
    mx_signal_free(qos);
  }
}

TEST(BitrateCtrl, UnknownCodecGetsNoCommand) {
  mx_bitrate_ctrl* b = mx_bitrate_ctrl_new();
  mx_cc_decision d{};
  d.ssrc = 9;
  EXPECT_EQ(nullptr, mx_bitrate_ctrl_decide(b, &d, nullptr, 5000));
  mx_bitrate_ctrl_free(b);
}

TEST(SendCtrl, LaggedWindowOfThreeCounts) {
  struct {
    std::vector<uint32_t> counts;
    int32_t window;
  } cases[] = {
      {{20, 700, 100}, 1500},
      {{10, 20, 30}, 150},
      {{120, 200, 160}, 600},
      {{999, 5, 5, 5}, 150},  // only the last three count
      {{}, 150},
  };
  for (const auto& c : cases) {
    mx_histogram* h = mx_histogram_new(5000, 3);
    for (uint32_t x : c.counts)
      mx_histogram_add(h, x);
    EXPECT_EQ(c.window, mx_send_lagged_window(h));
    mx_histogram_free(h);
  }
}

}  // namespace
