// The bandwidth and round-trip controller on synthetic acknowledgement traces: which packets
// count towards a tick's receive bandwidth, the decision record's fields and floors, the
// retransmission time-out, and the startup -> drain -> probe_bw steps on a driven clock.
#include "plugins/cc_module/mx_mbbr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int64_t kMbbrTestStart = 100000;

struct MbbrTestPacket {
  int32_t payload_type;
  int64_t arrival;  // ms after the tick began
};

TEST(MbbrTickTest, OnlyVideoPayloadTypesCountTowardsTheReceiveBandwidth) {
  struct {
    const char* name;
    std::vector<MbbrTestPacket> packets;
    uint32_t recv_bw;  // bit/s: counted bytes * 8000 / (arrival span + 1)
  } cases[] = {
      {"five of type 100", {{100, 0}, {100, 10}, {100, 20}, {100, 30}, {100, 40}}, 975609},
      {"types 100 and 102 among others",
       {{100, 0}, {96, 10}, {102, 20}, {96, 30}, {100, 40}},
       585365},
      {"arrivals out of order add their distance", {{100, 0}, {100, 30}, {100, 10}}, 470588},
      {"a single packet has no span", {{102, 50}}, 8000000},
      {"no video packet falls back to the minimum",
       {{96, 0}, {97, 10}, {101, 20}, {127, 30}},
       900000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = std::make_unique<mx_mbbr>();
    mx_mbbr_init(m.get(), kMbbrTestStart);
    mx_mbbr_env env;
    mx_cc_decision d{};
    // The first packet decides at once (no decision yet) and is not counted.
    ASSERT_TRUE(mx_mbbr_on_ack(m.get(), {1200, 100, 7, kMbbrTestStart}, kMbbrTestStart, env, &d));
    int64_t t0 = kMbbrTestStart + 1;
    for (auto& p : c.packets)
      EXPECT_FALSE(
          mx_mbbr_on_ack(m.get(), {1000, p.payload_type, 7, t0 + p.arrival}, t0 + 50, env, &d));
    // The packet that closes the tick is not counted either.
    ASSERT_TRUE(mx_mbbr_on_ack(m.get(), {1200, 100, 7, t0 + 99}, kMbbrTestStart + 100, env, &d));
    EXPECT_EQ(c.recv_bw, m->last_recv_bw);
    EXPECT_EQ(7u, d.ssrc);
    EXPECT_EQ(1, d.alg_type);
  }
}

TEST(MbbrTickTest, DecisionRecordFromTheOutput) {
  struct {
    const char* name;
    mx_mbbr_output out;
    uint8_t loss_percent;
    uint32_t encoder;
    uint32_t pacing_kbps;
    uint32_t est_kbps;
    uint8_t app_limited;
  } cases[] = {
      {"23.45 % loss",
       {2048000, 1024000, 2000000, 200, 5000, 2345, 101, 90},
       23,
       2000000,
       1000,
       2000,
       1},
      {"no loss, limited path",
       {1024000, 2048000, 1500000, 200, 0, 0, 102, 100},
       0,
       1500000,
       2000,
       1000,
       0},
      {"the encoder floor",
       {102400, 1024000, 100000, 200, 0, 9999, 100, 100},
       99,
       307200,
       1000,
       100,
       1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_cc_decision d{};
    d.controller_word = 5;
    d.not_valid = -1;
    mx_mbbr_fill_decision(c.out, 777, 0xabcd, &d);
    EXPECT_EQ(c.loss_percent, d.loss_percent);
    EXPECT_EQ(c.out.loss, d.loss);
    EXPECT_EQ(c.encoder, d.encoder_bitrate);
    EXPECT_EQ(c.pacing_kbps, d.pacing_rate);
    EXPECT_EQ(c.est_kbps, d.estimated_rate);
    EXPECT_EQ(c.est_kbps, d.sending_rate);
    EXPECT_EQ(c.app_limited, d.app_limited);
    EXPECT_EQ(777u, d.unsent_bytes);
    EXPECT_EQ(c.out.flight, d.flight_bytes);
    EXPECT_EQ(c.out.coef, d.cc_coef);
    EXPECT_EQ(0xabcdu, d.ssrc);
    EXPECT_EQ(0u, d.padding_rate);
    EXPECT_EQ(0, d.controller_word);
    EXPECT_EQ(0, d.not_valid);
    EXPECT_EQ(1, d.alg_type);
  }
}

TEST(MbbrCtrlTest, RetransmissionTimeoutKeepsTheFirstRttWithinBounds) {
  struct {
    const char* name;
    std::vector<uint32_t> rtts;
    uint32_t rto;
  } cases[] = {
      {"short path", {20}, 200},
      {"100 ms", {100}, 250},
      {"later samples leave it", {100, 900, 5}, 250},
      {"long path", {5000}, 2000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctrl = std::make_unique<mx_mbbr_ctrl>();
    mx_mbbr_ctrl_init(ctrl.get(), kMbbrTestStart);
    mx_mbbr_output out;
    int64_t now = kMbbrTestStart;
    for (uint32_t rtt : c.rtts) {
      now += 100;
      mx_mbbr_input in;
      in.rtt_avg = in.rtt_min = rtt;
      in.recv_bw = 1000000;
      mx_mbbr_ctrl_tick(ctrl.get(), in, now, &out);
    }
    EXPECT_EQ(c.rto, out.rto);
  }
}

TEST(MbbrCtrlTest, StartupStallsIntoDrainThenProbes) {
  struct {
    const char* name;
    double growth;  // receive bandwidth factor per tick
    uint32_t loss;  // 1/100 %
    uint32_t flight;
    int drain_tick;   // the tick that leaves startup (1-based), 0 none within 12
    int probe_ticks;  // drain ticks before probe_bw
  } cases[] = {
      {"flat, no loss", 1.0, 0, 0, 7, 1},
      {"flat, 5 % loss", 1.0, 500, 0, 4, 1},
      {"flat, 1 % loss is not above the limit", 1.0, 100, 0, 7, 1},
      {"flat, flight above the drain limit", 1.0, 0, 100000000, 7, 4},
      {"growing by 60 %", 1.6, 0, 0, 0, 0},
      {"growing by 5 % stalls", 1.05, 0, 0, 7, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctrl = std::make_unique<mx_mbbr_ctrl>();
    mx_mbbr_ctrl_init(ctrl.get(), kMbbrTestStart);
    EXPECT_EQ(kMbbrStartup, ctrl->state);
    EXPECT_DOUBLE_EQ(1.5, ctrl->pacing_gain);
    int64_t now = kMbbrTestStart;
    double bw = 2000000;
    mx_mbbr_output out;
    int left = 0;
    for (int tick = 1; tick <= 12 && !left; ++tick) {
      now += 100;
      mx_mbbr_input in;
      in.rtt_avg = in.rtt_min = 40;
      in.recv_bw = static_cast<uint32_t>(bw);
      in.loss1 = in.loss2 = c.loss;
      in.flight = c.flight;
      mx_mbbr_ctrl_tick(ctrl.get(), in, now, &out);
      if (ctrl->state != kMbbrStartup)
        left = tick;
      bw *= c.growth;
      EXPECT_GE(out.pacing, 1000000u);
      EXPECT_GE(out.target, 900000u * 100 / 101);
    }
    EXPECT_EQ(c.drain_tick, left);
    if (!left)
      continue;
    EXPECT_EQ(kMbbrDrain, ctrl->state);
    EXPECT_NEAR(2.0 / 3.0, ctrl->pacing_gain, 1e-9);
    int drained = 0;
    for (int i = 1; i <= 6 && ctrl->state == kMbbrDrain; ++i) {
      now += 100;
      mx_mbbr_input in;
      in.rtt_avg = in.rtt_min = 40;
      in.recv_bw = 2000000;
      in.flight = c.flight;
      mx_mbbr_ctrl_tick(ctrl.get(), in, now, &out);
      drained = i;
    }
    EXPECT_EQ(kMbbrProbeBw, ctrl->state);
    EXPECT_EQ(c.probe_ticks, drained);
  }
}

}  // namespace
