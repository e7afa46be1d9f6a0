// The delay-based controller on synthetic acknowledgement traces: the overuse detector's
// two-group rule, the trendline's flat case, the loss rules, the 5 s reset of the delay estimate,
// the 15 s before the rate counts as valid, the bounds of every decision, and the rate over a full
// queue that overflows.
#include "plugins/cc_module/mx_gcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A steady sender: a 1000-byte packet every `gap` ms, each arriving `delay(i)` ms after it left.
struct GccTrace {
  int64_t gap = 10;
  int64_t start = 100000;
  int64_t (*delay)(int i) = [](int) -> int64_t { return 20; };
};

class GccTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mx_gcc_init(&g_, 0);
    ASSERT_EQ(0, mx_gcc_open_histograms(&g_));
  }
  void TearDown() override { mx_gcc_close_histograms(&g_); }
  // Runs packets [from, to) of the trace; returns the decisions.
  std::vector<mx_cc_decision> run(const GccTrace& t, int from, int to, double loss = 0) {
    std::vector<mx_cc_decision> out;
    for (int i = from; i < to; ++i) {
      int64_t sent = t.start + i * t.gap;
      mx_gcc_ack ack{1000, 0x1234, sent, sent + t.delay(i)};
      mx_cc_decision d{};
      mx_gcc_on_ack(&g_, ack, sent + t.delay(i), loss, &d);
      out.push_back(d);
    }
    return out;
  }
  mx_gcc g_;
};

TEST(GccDetectorTest, OveruseNeedsTwoGroupsAndTwentyMs) {
  struct GccStep {
    double trend;
    double step;
  };
  struct {
    const char* name;
    std::vector<GccStep> steps;
    std::vector<int32_t> states;
  } cases[] = {
      {"two groups of 30 ms", {{1.0, 30}, {1.0, 30}}, {0, 2}},
      {"three groups of 10 ms", {{1.0, 10}, {1.0, 10}, {1.0, 10}}, {0, 0, 2}},
      {"one long group", {{1.0, 100}}, {0}},
      {"a falling trend", {{2.0, 30}, {1.9, 30}, {1.8, 30}}, {0, 0, 0}},
      {"below the threshold", {{0.1, 30}, {0.1, 30}, {0.1, 30}}, {0, 0, 0}},
      {"underuse", {{-1.0, 30}}, {1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_gcc_detector d;
    int64_t arrival = 1000;
    std::vector<int32_t> states;
    for (const GccStep& s : c.steps) {
      arrival += static_cast<int64_t>(s.step);
      mx_gcc_detect(&d, s.trend, 60, s.step, arrival, arrival);
      states.push_back(d.state);
    }
    EXPECT_EQ(c.states, states);
  }
  // With fewer than two deltas nothing changes.
  mx_gcc_detector d;
  mx_gcc_detect(&d, 5.0, 1, 30, 10, 10);
  mx_gcc_detect(&d, 5.0, 1, 30, 40, 40);
  EXPECT_EQ(0, d.state);
  EXPECT_EQ(-1.0, d.over_time);
}

TEST(GccDetectorTest, ThresholdAdaptsWithinBounds) {
  mx_gcc_detector d;
  // Small trends pull the threshold down to its floor, a moderate excess pushes it up.
  for (int i = 0; i < 200; ++i)
    mx_gcc_detect(&d, 0.0, 60, 50, 1000 + 100 * i, 0);
  EXPECT_DOUBLE_EQ(6.0, d.threshold);
  double before = d.threshold;
  mx_gcc_detect(&d, 0.2, 60, 50, 1000 + 100 * 200, 0);  // T = 12: above, within +15
  EXPECT_GT(d.threshold, before);
  double now = d.threshold;
  mx_gcc_detect(&d, 10.0, 60, 50, 1000 + 100 * 201, 0);  // T far above: no adaptation
  EXPECT_DOUBLE_EQ(now, d.threshold);
}

TEST(GccTrendlineTest, SlopeOfTheLastTwentyDeltas) {
  struct {
    const char* name;
    double arrival_step;  // between deltas
    double extra_delay;   // arrival delta minus send delta
    bool positive;
    bool zero;
  } cases[] = {
      {"equal arrival offsets", 0, 1.0, false, true},
      {"growing queue", 10, 2.0, true, false},
      {"steady queue", 10, 0.0, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_gcc_trendline tl;
    for (int i = 0; i < 25; ++i)
      mx_gcc_trend_update(&tl, 500 + c.arrival_step * i, 10 + c.extra_delay, 10);
    EXPECT_EQ(25, tl.deltas);
    if (c.zero) {
      EXPECT_EQ(0.0, tl.slope);
    }
    EXPECT_EQ(c.positive, tl.slope > 0);
  }
}

TEST(GccLossTest, LossRules) {
  struct {
    const char* name;
    int32_t delay_state;
    uint8_t percent;
    int32_t acked;
    int32_t want;
  } cases[] = {
      {"20 % while overusing cuts 10 %", 2, 20, 900000, 900000},
      {"20 % otherwise", 0, 20, 500000, 575000},
      {"20 % with a fast acked rate", 0, 20, 2000000, 1150000 + 1000},
      {"below 15 % follows the delay-based rate", 2, 10, 0, 1500000},
      {"exactly 15 % keeps the rate", 0, 15, 0, 1000000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_gcc_loss l;
    l.bitrate = 1000000;
    l.delay_bitrate = 1500000;
    l.delay_state = c.delay_state;
    EXPECT_EQ(c.want, mx_gcc_loss_update(&l, c.percent, c.acked));
  }
}

TEST_F(GccTraceTest, DelayEstimateResetsAfterFiveQuietSeconds) {
  GccTrace t;
  run(t, 0, 100);
  EXPECT_TRUE(g_.has_prev);
  EXPECT_GT(g_.trend.count, 0);
  // 5001 ms without acknowledgements: the next packet starts from fresh groups.
  t.start += 5001;
  run(t, 100, 101);
  EXPECT_FALSE(g_.has_prev);
  EXPECT_EQ(0, g_.trend.count);
  // 5000 ms is not enough.
  run(t, 101, 110);
  int64_t groups = g_.trend.count;
  t.start += 5000 - t.gap;
  run(t, 110, 111);
  EXPECT_GE(g_.trend.count, groups);
  EXPECT_TRUE(g_.has_prev);
}

TEST_F(GccTraceTest, NotValidForFifteenSecondsAndBoundedDecisions) {
  GccTrace t;
  std::vector<mx_cc_decision> d = run(t, 0, 1700);  // 17 s at 800 kbit/s
  int first_valid = -1;
  for (size_t i = 0; i < d.size(); ++i) {
    EXPECT_GE(d[i].encoder_bitrate, 1228800u) << i;
    EXPECT_LE(d[i].encoder_bitrate, 2560000u) << i;
    EXPECT_GE(d[i].pacing_rate, 10000u) << i;
    EXPECT_EQ(0x1234u, d[i].ssrc);
    EXPECT_EQ(1, d[i].app_limited);  // a steady queue never overuses
    if (first_valid < 0 && d[i].not_valid == 0)
      first_valid = static_cast<int>(i);
  }
  // The first throughput sample comes once the first 500 ms window is full.
  ASSERT_GT(first_valid, 0);
  EXPECT_GT(first_valid * t.gap, 15000);
  EXPECT_LT(first_valid * t.gap, 15700);
  EXPECT_EQ(-1, d[first_valid - 1].not_valid);
  // Once valid the rate starts from the acknowledged rate (about 800 kbit/s).
  EXPECT_GT(g_.aimd.current, 700000);
}

// A queue that keeps growing is detected as overuse and the rate comes down.
TEST_F(GccTraceTest, GrowingQueueOveruses) {
  GccTrace steady;
  run(steady, 0, 1600);  // valid by now
  int32_t before = g_.aimd.current;
  GccTrace growing;
  growing.delay = [](int i) -> int64_t { return 20 + (i - 1600) * 3; };
  std::vector<mx_cc_decision> d = run(growing, 1600, 1700);
  bool overused = false;
  for (const mx_cc_decision& x : d)
    overused = overused || x.app_limited == 0;
  EXPECT_TRUE(overused);
  EXPECT_LT(g_.aimd.current, before);
}

// A stretch of a trace: acknowledged packets of `size` bytes arriving every `arrival_gap` ms,
// sent every `send_gap` ms while the queue before the link fills (each packet waits that much
// longer than the one before, up to what the queue holds); `loss` is the send control's share of
// first sends lost meanwhile.
struct GccLinkPhase {
  const char* name;
  int64_t ms;
  uint16_t size;
  int64_t arrival_gap, send_gap;
  double loss;
};

// A 1.8 Mbit/s link behind a drop-tail queue of 300 ms, the road of the rate-limited road test:
// 15 s and more at the encoder's floor on a free link, then the controller's overshoot, the queue
// filling and then full, its delay pinned at the most it holds while the send control already
// counts first sends lost and the detector, finding a flat delay gradient, says normal; last a
// second in which the loss reads low. Over the full queue the delay-based rate must not rise and
// comes down to what the link carries, the encoder gets no more than that, and the low second
// follows that rate, not the cap. Just over the loss threshold (15.5 %, which the loss-based part
// reads as 15) counts as over it.
TEST_F(GccTraceTest, FullOverflowingQueueBringsTheDelayBasedRateToTheLink) {
  const int32_t link = 1800000;
  const int64_t max_delay = 300;
  struct {
    const char* name;
    double loss;
  } cases[] = {{"just over the threshold", 0.155}, {"a fifth lost", 0.2}, {"most lost", 0.8}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_gcc_close_histograms(&g_);
    g_ = mx_gcc{};
    mx_gcc_init(&g_, 0);
    ASSERT_EQ(0, mx_gcc_open_histograms(&g_));
    const GccLinkPhase phases[] = {
        {"floor", 16000, 750, 5, 5, 0.0},  // 1.2 Mbit/s, until the rate is valid
        {"overshoot", 4000, 900, 4, 4, 0.0},
        {"filling", 600, 900, 4, 2, 0.0},
        {"full, loss not yet counted", 1500, 900, 4, 2, 0.0},
        {"full", 5000, 900, 4, 2, c.loss},
        {"low loss", 1000, 900, 4, 2, 0.05},
    };
    int64_t arrival = 100000, delay = 20;
    int32_t full_start = 0, full_rises = 0, full_enc_max = 0, low_enc_max = 0;
    bool full_overuse = false;
    for (const GccLinkPhase& p : phases) {
      std::string name = p.name;
      if (name == "full")
        full_start = g_.aimd.current;
      for (int64_t t = 0; t < p.ms; t += p.arrival_gap) {
        arrival += p.arrival_gap;
        delay = std::min(max_delay, delay + p.arrival_gap - p.send_gap);
        mx_gcc_ack ack{p.size, 0x1234, arrival - delay, arrival};
        int32_t before = g_.aimd.current;
        mx_cc_decision d{};
        mx_gcc_on_ack(&g_, ack, arrival, p.loss, &d);
        if (name == "full") {
          full_overuse = full_overuse || d.app_limited == 0;
          // A decrease may lift the rate to the acknowledged one, never above it.
          auto acked = static_cast<int32_t>(g_.ack.estimate * 1000.0f);
          if (g_.aimd.current > before && g_.aimd.current > acked)
            ++full_rises;
          if (p.ms - t <= 1000)
            full_enc_max = std::max(full_enc_max, static_cast<int32_t>(d.encoder_bitrate));
        }
        if (name == "low loss")
          low_enc_max = std::max(low_enc_max, static_cast<int32_t>(d.encoder_bitrate));
      }
      if (name == "full") {
        // The premise: the overshoot left the rate well above the link, and the pinned delay
        // showed no overuse.
        EXPECT_GT(full_start, link * 12 / 10);
        EXPECT_FALSE(full_overuse);
        EXPECT_EQ(0, full_rises);
        // Down to the acknowledged rate, which the estimate reads within its 150 ms windows, and
        // so is the encoder in the phase's last second, less the share it leaves for the loss
        // (but not below its floor).
        EXPECT_LE(g_.aimd.current, link * 103 / 100);
        EXPECT_LE(full_enc_max, std::max(1228800.0, link * 1.03 * (1 - c.loss / 2)));
      }
    }
    EXPECT_LE(low_enc_max, link * 105 / 100);
  }
}

}  // namespace
