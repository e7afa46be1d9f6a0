// The pacer on a hand-driven clock: budgets per run and their 500 ms cap, the congestion window,
// release order, packets of unregistered senders, padding, and the next run's delay.
#include "transport/mx_paced_sender.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/mx_signal.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_frame_packet.h"

namespace {

int64_t g_pace_now = 3000000;
int64_t pace_clock() {
  return g_pace_now;
}

struct Sink {
  std::vector<uint16_t> sent;
  std::vector<int32_t> padding_asked;
  int32_t padding_use = 0;
  int64_t run_cost_ms = 0;  // how long a release takes
  mx_signal* send = mx_signal_new("s_time2send", nullptr);
  mx_signal* pad = mx_signal_new("s_time2sendpadding", nullptr);
  Sink() {
    mx_signal_connect(send, on_send, this);
    mx_signal_connect(pad, on_pad, this);
  }
  ~Sink() {
    mx_signal_free(send);
    mx_signal_free(pad);
  }
  static int32_t on_send(void* ctx, void* data) {
    auto* s = static_cast<Sink*>(ctx);
    s->sent.push_back(mx_pacer_data_seq(data));
    g_pace_now += s->run_cost_ms;
    return 0;
  }
  static int32_t on_pad(void* ctx, void* data) {
    auto* s = static_cast<Sink*>(ctx);
    auto* budget = static_cast<int32_t*>(data);
    s->padding_asked.push_back(*budget);
    *budget -= std::min(*budget, s->padding_use);
    return 0;
  }
};

class PacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pace_now = 3000000;
    mx_transport_clock_set(pace_clock);
    pacer_ = mx_pacer_new();
    mx_pacer_open(pacer_);
    mx_pacer_add_sender(pacer_, 0x100, 1, video_.send, video_.pad);
    mx_pacer_add_sender(pacer_, 0x200, 0, audio_.send, audio_.pad);
    EXPECT_EQ(-1, mx_pacer_run(pacer_));  // the first run only sets the clock
  }
  void TearDown() override {
    mx_pacer_free(pacer_);
    mx_transport_clock_set(nullptr);
  }
  void queue(uint32_t ssrc,
             uint16_t seq,
             int32_t bytes,
             uint32_t capture = 1,
             uint16_t retrans = 0,
             uint8_t priority = 0) {
    mx_frame_packet p{};
    p.ssrc = ssrc;
    p.seq = seq;
    p.payload_len = bytes;
    p.capture_time = capture;
    p.retrans_count = retrans;
    p.retransmitted = retrans > 0;
    p.priority = priority;
    mx_pacer_insert(pacer_, &p);
  }
  mx_pacer* pacer_ = nullptr;
  Sink video_, audio_;
};

TEST_F(PacerTest, FiveMillisecondsAtTenMegabitsRelease6250Bytes) {
  for (uint16_t s = 0; s < 20; ++s)
    queue(0x100, s, 1250);
  g_pace_now += 5;
  EXPECT_EQ(5, mx_pacer_run(pacer_));
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3, 4}), video_.sent);
  EXPECT_EQ(6250, pacer_->outstanding);
  g_pace_now += 5;
  mx_pacer_run(pacer_);
  EXPECT_EQ(10u, video_.sent.size());
  EXPECT_EQ(10u, mx_pacer_queue_size(pacer_));
}

TEST_F(PacerTest, AnIdleSecondIsCappedAt500Milliseconds) {
  for (uint16_t s = 0; s < 700; ++s)
    queue(0x100, s, 1250);
  g_pace_now += 1000;
  mx_pacer_run(pacer_);
  EXPECT_EQ(625000, pacer_->media_max);
  EXPECT_EQ(500u, video_.sent.size());  // 625,000 bytes, not 1,250,000
}

TEST_F(PacerTest, TheWindowBlocksUntilOutstandingBytesFall) {
  mx_pacer_set_cwnd(pacer_, 20000);
  mx_pacer_set_outstanding(pacer_, 20000);
  queue(0x100, 1, 1000);
  g_pace_now += 5;
  EXPECT_EQ(5, mx_pacer_run(pacer_));
  EXPECT_TRUE(video_.sent.empty());
  mx_pacer_set_outstanding(pacer_, 19000);
  g_pace_now += 5;
  EXPECT_EQ(-1, mx_pacer_run(pacer_));
  EXPECT_EQ(std::vector<uint16_t>{1}, video_.sent);
  EXPECT_EQ(20000, pacer_->outstanding);
}

TEST_F(PacerTest, ReleaseOrder) {
  queue(0x100, 10, 100, 50);        // fresh
  queue(0x100, 11, 100, 50, 1);     // a resend of the same frame: first
  queue(0x100, 12, 100, 40);        // an older frame: before both
  queue(0x200, 13, 100, 90, 0, 0);  // audio in class 0
  queue(0x100, 14, 100, 10, 0, 2);  // class 2: last, however old
  queue(0x100, 65535, 100, 50);     // wraps before 10 and 11 are newer
  g_pace_now += 5;
  mx_pacer_run(pacer_);
  EXPECT_EQ((std::vector<uint16_t>{12, 11, 65535, 10, 14}), video_.sent);
  EXPECT_EQ(std::vector<uint16_t>{13}, audio_.sent);
}

TEST_F(PacerTest, PacketsOfAnUnregisteredSenderAreDropped) {
  queue(0x300, 1, 1000);
  mx_pacer_remove_sender(pacer_, 0x200, 0);
  queue(0x200, 2, 1000);
  g_pace_now += 5;
  EXPECT_EQ(-1, mx_pacer_run(pacer_));
  EXPECT_TRUE(audio_.sent.empty());
  EXPECT_EQ(0, pacer_->outstanding);
  EXPECT_EQ(0u, mx_pacer_queue_size(pacer_));
}

TEST_F(PacerTest, ALongRunDelaysTheNext) {
  for (uint16_t s = 0; s < 40; ++s)
    queue(0x100, s, 3125);
  video_.run_cost_ms = 6;  // the 5 ms budget releases two packets: a 12 ms run
  g_pace_now += 5;
  EXPECT_EQ(12, mx_pacer_run(pacer_));
  EXPECT_EQ(2u, video_.sent.size());
  video_.run_cost_ms = 0;
  g_pace_now += 12;
  EXPECT_EQ(5, mx_pacer_run(pacer_));  // a quick run: the cycle interval again
  mx_pacer_set_interval(pacer_, 20);
  g_pace_now += 5;
  EXPECT_EQ(20, mx_pacer_run(pacer_));
}

TEST_F(PacerTest, PaddingInPriorityOrderWithinItsBudget) {
  mx_cc_decision d{};
  d.pacing_rate = 10000;
  d.padding_rate = 800;  // 500 bytes per 5 ms
  mx_pacer_set_decision(pacer_, &d);
  audio_.padding_use = 200;
  video_.padding_use = 1000;
  g_pace_now += 5;
  mx_pacer_run(pacer_);
  ASSERT_EQ(1u, audio_.padding_asked.size());  // slot 0 before slot 1
  EXPECT_EQ(500, audio_.padding_asked[0]);
  ASSERT_EQ(1u, video_.padding_asked.size());
  EXPECT_EQ(300, video_.padding_asked[0]);
  EXPECT_EQ(500, pacer_->outstanding);
  // A remainder below the controller's flight bytes ends padding.
  d.flight_bytes = 1000;
  mx_pacer_set_decision(pacer_, &d);
  audio_.padding_use = 100;
  g_pace_now += 5;
  mx_pacer_run(pacer_);
  EXPECT_EQ(2u, audio_.padding_asked.size());
  EXPECT_EQ(1u, video_.padding_asked.size());
}

}  // namespace
