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

// A controller in probe_bw after a check with these measured RTTs (ms) and loss (1/100 %), the
// last state change `since` ms before `now`.
struct MbbrTestMeasured {
  uint32_t min_rtt, avg_rtt, max_rtt, loss, prev_loss;
};
std::unique_ptr<mx_mbbr_ctrl> mbbr_test_probing(const MbbrTestMeasured& m,
                                                int64_t now,
                                                int64_t since) {
  auto c = std::make_unique<mx_mbbr_ctrl>();
  mx_mbbr_ctrl_init(c.get(), now - since);
  c->state = kMbbrProbeBw;
  c->status = 101;
  c->mea_min_rtt = m.min_rtt;
  c->mea_avg_rtt = m.avg_rtt;
  c->mea_max_rtt = m.max_rtt;
  c->mea_loss = m.loss;
  c->prev_mea_loss = m.prev_loss;
  c->bw_limit = c->bw_limit2 = c->cap;
  return c;
}

TEST(MbbrCtrlTest, PathClassification) {
  struct {
    const char* name;
    uint32_t status;  // before the tick
    MbbrTestMeasured m;
    uint32_t rtt_avg, rtt_min, loss1;
    int64_t smoothed_loss;
    uint32_t coef;
    int64_t gap;
    uint32_t second_limit;
    uint32_t after;
  } cases[] = {
      {"calm path", 101, {40, 40, 60, 0, 0}, 40, 40, 0, 0, 100, 10000, 0, 101},
      {"high loss and the RTT above three minimums",
       101,
       {40, 40, 60, 0, 0},
       150,
       40,
       2000,
       2000,
       100,
       10000,
       0,
       102},
      {"high loss within three minimums",
       101,
       {40, 40, 60, 0, 0},
       100,
       40,
       2000,
       2000,
       100,
       10000,
       0,
       101},
      {"RTT above 500 and four averages",
       101,
       {40, 100, 200, 0, 0},
       600,
       40,
       0,
       0,
       100,
       10000,
       0,
       102},
      {"input minimum above 80 and four measured minimums",
       101,
       {30, 40, 60, 0, 0},
       130,
       130,
       0,
       0,
       100,
       10000,
       0,
       102},
      {"RTT above 2000", 101, {40, 1000, 1200, 0, 0}, 2100, 0, 0, 0, 100, 10000, 0, 102},
      {"coefficient below 60", 101, {40, 40, 60, 0, 0}, 40, 40, 0, 0, 59, 10000, 0, 102},
      {"limited, loss moved by 1600",
       102,
       {40, 40, 60, 0, 0},
       40,
       40,
       2600,
       0,
       100,
       10000,
       6000000,
       100},
      {"limited, loss moved by 1400",
       102,
       {40, 40, 60, 0, 0},
       40,
       40,
       2400,
       0,
       100,
       10000,
       6000000,
       102},
      {"limited, coefficient 600",
       102,
       {40, 40, 60, 0, 0},
       40,
       40,
       1000,
       0,
       600,
       10000,
       6000000,
       100},
      {"limited, a short probing phase",
       102,
       {40, 40, 60, 0, 0},
       40,
       40,
       1000,
       0,
       100,
       4000,
       6000000,
       100},
      {"limited, bandwidth above twice the second limit",
       102,
       {40, 40, 60, 0, 0},
       40,
       40,
       1000,
       0,
       100,
       10000,
       700000,
       100},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t now = kMbbrTestStart + 20000;
    auto ctrl = mbbr_test_probing(c.m, now, 100);
    ctrl->status = c.status;
    ctrl->remembered_loss = 1000;
    ctrl->smooth_l1 = c.smoothed_loss;
    ctrl->coef = c.coef;
    ctrl->gap_time = c.gap;
    if (c.second_limit)
      ctrl->bw_limit2 = c.second_limit;
    mx_mbbr_input in;
    in.rtt_avg = c.rtt_avg;
    in.rtt_min = c.rtt_min;
    in.loss1 = in.loss2 = c.loss1;
    in.recv_bw = 1500000;
    mx_mbbr_output out;
    mx_mbbr_ctrl_tick(ctrl.get(), in, now, &out);
    EXPECT_EQ(c.after, ctrl->status);
    EXPECT_EQ(c.after, out.status);
    if (c.status == 101 && c.after == 102) {
      EXPECT_EQ(c.loss1, ctrl->remembered_loss);
      EXPECT_EQ(1500000u * 9 / 10, ctrl->bw_limit2);  // nine tenths of the window's bandwidth
    }
    if (c.status == 102 && c.after == 100) {
      EXPECT_EQ(5000, ctrl->gap_time);
    }
  }
}

TEST(MbbrCtrlTest, TriggerChecksAskForAnRttCheckAfterTheirWaitingTime) {
  const MbbrTestMeasured calm = {40, 45, 60, 0, 0};
  struct {
    const char* name;
    MbbrTestMeasured m;
    uint32_t rtt_avg, rtt_min, loss1;
    uint32_t avg_bw, remembered_bw;
    int64_t since;
    bool checks;
  } cases[] = {
      {"calm", calm, 45, 40, 0, 0, 0, 6000, false},
      {"loss up after 1.6 s", calm, 45, 40, 2000, 0, 0, 1600, true},
      {"loss up within 1.5 s", calm, 45, 40, 2000, 0, 0, 1400, false},
      {"loss down", {40, 45, 60, 3000, 3000}, 45, 40, 1000, 0, 0, 1600, true},
      {"RTT up after 5.1 s", calm, 600, 40, 0, 0, 0, 5100, true},
      {"RTT up within 5 s", calm, 600, 40, 0, 0, 0, 4900, false},
      {"RTT down", {40, 45, 300, 0, 0}, 40, 40, 0, 0, 0, 5100, true},
      {"a wide spread hides the RTT move", {40, 400, 500, 0, 0}, 40, 40, 0, 0, 0, 5100, false},
      {"bandwidth down", {40, 45, 60, 1000, 1000}, 45, 40, 1000, 20000, 40000, 1600, true},
      {"bandwidth down by less than a third",
       {40, 45, 60, 1000, 1000},
       45,
       40,
       1000,
       20000,
       25000,
       1600,
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t now = kMbbrTestStart + 20000;
    auto ctrl = mbbr_test_probing(c.m, now, c.since);
    ctrl->mea_avg_bw = c.avg_bw;
    ctrl->remembered_bw = c.remembered_bw;
    ctrl->smooth_l1 = c.loss1;
    mx_mbbr_input in;
    in.rtt_avg = c.rtt_avg;
    in.rtt_min = c.rtt_min;
    in.loss1 = in.loss2 = c.loss1;
    in.recv_bw = 1500000;
    mx_mbbr_output out;
    mx_mbbr_ctrl_tick(ctrl.get(), in, now, &out);
    EXPECT_EQ(c.checks ? kMbbrRttCheck : kMbbrProbeBw, ctrl->state);
  }
}

TEST(MbbrCtrlTest, CheckParametersSetTheLengthOfACheck) {
  struct {
    const char* name;
    bool bump;
    uint32_t coef, rtt_avg, mea_min, loss;
    int64_t time;
    int32_t records;
    double offset;
  } cases[] = {
      {"plain", false, 300, 100, 20, 0, 100, 4, 0.6},
      {"RTT bump", true, 300, 100, 20, 0, 100 + 4400, 14, 0.6},
      {"RTT bump on a short path", true, 300, 50, 20, 0, 100 + 4400 - 1000, 12, 1000.0 / 2001},
      {"loss", false, 100, 40, 40, 2000, 100 + 2000 * 500 / 1300, 7, 1000.0 / 2001},
      {"loss above 40 %", false, 100, 40, 40, 5000, 100 + 5000 * 500 / 2800, 7, 1000.0 / 2001},
      {"RTT above five minimums", false, 100, 100, 0, 0, 100 + 398, 7, 0.6},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t now = kMbbrTestStart + 20000;
    auto ctrl = mbbr_test_probing({c.mea_min, c.rtt_avg, c.rtt_avg, 0, 0}, now, 100);
    ctrl->state = kMbbrRttCheck;
    ctrl->check_deadline = now + 1000;
    ctrl->rtt_bump = c.bump;
    ctrl->coef = c.coef;
    ctrl->smooth_l1 = c.loss;
    ctrl->smooth_flight = ctrl->smooth_bdp = 1000;
    mx_mbbr_input in;
    in.rtt_avg = in.rtt_min = c.rtt_avg;
    in.loss1 = in.loss2 = c.loss;
    in.recv_bw = 1500000;
    mx_mbbr_output out;
    mx_mbbr_ctrl_tick(ctrl.get(), in, now, &out);
    EXPECT_TRUE(ctrl->check_set);
    EXPECT_EQ(c.time, ctrl->check_time);
    EXPECT_EQ(c.records, ctrl->check_records);
    EXPECT_NEAR(c.offset, ctrl->check_offset, 1e-9);
    // Set once per check: later ticks keep them.
    ctrl->coef = 10;
    mx_mbbr_ctrl_tick(ctrl.get(), in, now + 100, &out);
    EXPECT_EQ(c.time, ctrl->check_time);
  }
}

}  // namespace
