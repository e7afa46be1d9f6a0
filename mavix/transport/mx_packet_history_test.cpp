// The packet history and network state on a hand-driven clock: windows of sends and
// acknowledgements, in-flight expiry, the lagged window, receive windows, RTT and loss figures.
#include "transport/mx_packet_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_variant.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

int64_t g_hist_now = 2000000;
int64_t hist_clock() {
  return g_hist_now;
}

struct Dict {
  mx_variant_s* v = mx_variant_new_dict();
  ~Dict() { mx_variant_release(v); }
  float f(const char* k) { return mx_vdict_get_float(v, k, -9); }
  int32_t i(const char* k) { return mx_vdict_get_int32(v, k, -9); }
  uint32_t u16(const char* k) { return mx_vdict_get_uint16(v, k, 9999); }
};

class PacketHistoryTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    g_hist_now = 2000000;
    mx_transport_clock_set(hist_clock);
    send_ = mx_packet_history_new("history-send", true);
    recv_ = mx_packet_history_new("history-recv", false);
  }
  void TearDown() override {
    mx_packet_history_free(send_);
    mx_packet_history_free(recv_);
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  void sent(uint16_t tseq, int32_t payload = 1000, bool retrans = false) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->transport_seq = tseq;
    p->first_transport_seq = retrans ? static_cast<uint16_t>(tseq - 1) : tseq;
    p->retransmitted = retrans;
    p->payload_len = payload;
    p->header_len = 20;
    mx_packet_history_onsend(send_, p);
    mx_frame_packet_unref(p);
  }
  bool acked(uint16_t tseq) {
    mx_frame_packet* p = mx_packet_history_onquery(send_, tseq, g_hist_now);
    if (!p)
      return false;
    p->acked = 1;  // as the send control marks it
    mx_frame_packet_unref(p);
    return true;
  }
  void received(uint16_t tseq) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->transport_seq = tseq;
    p->payload_len = 500;
    p->header_len = 20;
    p->message->recv_time_us = static_cast<uint64_t>(g_hist_now) * 1000;
    mx_packet_history_onrecv(recv_, p);
    mx_frame_packet_unref(p);
  }
  mx_packet_history* send_ = nullptr;
  mx_packet_history* recv_ = nullptr;
};

TEST_F(PacketHistoryTest, SendWindowsCountLossAndRuns) {
  Dict before;
  mx_packet_history_stat(send_, before.v);  // nothing acknowledged: the dict stays as it is
  EXPECT_FALSE(mx_vdict_contains(before.v, "expected_send"));

  for (uint16_t s = 0; s < 10; ++s)
    sent(s);
  EXPECT_EQ(10u, send_->inflight_packets);
  EXPECT_EQ(10000u, send_->inflight_bytes);
  for (uint16_t s : {0, 1, 2, 3, 6, 7, 8, 9})
    ASSERT_TRUE(acked(s));
  EXPECT_EQ(2u, send_->inflight_packets);
  Dict d;
  mx_vdict_set_int32(d.v, "seq_trans_start", -1);
  mx_packet_history_stat(send_, d.v);
  EXPECT_EQ(10u, d.u16("expected_send"));
  EXPECT_EQ(8u, d.u16("real_send"));
  EXPECT_EQ(2u, d.u16("loss_pkt"));
  EXPECT_FLOAT_EQ(0.2f, d.f("loss_rate"));
  EXPECT_FLOAT_EQ(0.2f, d.f("loss_rate_origin"));
  EXPECT_FLOAT_EQ(0.2f, d.f("loss_rate_before_arq"));
  EXPECT_FLOAT_EQ(2.0f, d.f("avg_consecutive_loss_per_event"));
  EXPECT_EQ(2040u, mx_vdict_get_uint32(d.v, "bytes_unsent", 0));
  EXPECT_EQ(9, d.i("seq_trans_start"));

  // The next window starts after the last one; retransmissions count as resends.
  for (uint16_t s = 10; s < 15; ++s)
    sent(s, 1000, s == 14);
  for (uint16_t s = 10; s < 15; ++s)
    ASSERT_TRUE(acked(s));
  Dict d2;
  mx_vdict_set_int32(d2.v, "seq_trans_start", 9);
  mx_packet_history_stat(send_, d2.v);
  EXPECT_EQ(5u, d2.u16("expected_send"));
  EXPECT_EQ(1u, d2.u16("resend"));
  EXPECT_FLOAT_EQ(0.0f, d2.f("loss_rate"));
  EXPECT_EQ(4u, d2.u16("expected_send_origin"));  // the resend is not a first transmission
  Dict d3;
  mx_vdict_set_int32(d3.v, "seq_trans_start", 9);
  mx_vdict_set_bool(d3.v, "is_retrans_counted", false);
  mx_packet_history_stat(send_, d3.v);
  EXPECT_EQ(0u, d3.u16("resend"));
  EXPECT_EQ(4u, d3.u16("real_send"));
}

// Feedback tells which numbers it covers; a packet that no feedback that came in told of had
// its feedback lost on the way back, which says nothing of the packet: the road lost one of 15
// packets that feedback told of, whatever became of the feedback for 10-14.
TEST_F(PacketHistoryTest, APacketWhoseFeedbackWasLostIsNotALostPacket) {
  for (uint16_t s = 0; s < 20; ++s)
    sent(s);
  mx_packet_history_onreport(send_, 0, 10);  // 4 did not come in
  for (uint16_t s = 0; s < 10; ++s)
    if (s != 4)
      ASSERT_TRUE(acked(s));
  // The feedback for 10-14 was lost.
  mx_packet_history_onreport(send_, 15, 5);
  for (uint16_t s = 15; s < 20; ++s)
    ASSERT_TRUE(acked(s));
  Dict d;
  mx_vdict_set_int32(d.v, "seq_trans_start", -1);
  mx_packet_history_stat(send_, d.v);
  EXPECT_EQ(20u, d.u16("expected_send"));  // the window's numbers, known or not
  EXPECT_EQ(14u, d.u16("real_send"));
  EXPECT_EQ(1u, d.u16("loss_pkt"));
  for (const char* key : {"loss_rate", "loss_rate_origin", "loss_rate_before_arq"})
    EXPECT_FLOAT_EQ(1.0f / 15, d.f(key)) << key;
  EXPECT_EQ(6 * 1020u, mx_vdict_get_uint32(d.v, "bytes_unsent", 0));  // not known to be in
}

TEST_F(PacketHistoryTest, WindowsCountAcrossTheWrap) {
  for (int s = 65530; s < 65540; ++s)
    sent(static_cast<uint16_t>(s));
  for (int s = 65530; s < 65540; ++s) {
    if (s != 65535 && s != 65536) {
      ASSERT_TRUE(acked(static_cast<uint16_t>(s)));
    }
  }
  Dict d;
  mx_packet_history_stat(send_, d.v);
  EXPECT_EQ(10u, d.u16("expected_send"));
  EXPECT_EQ(8u, d.u16("real_send"));
  EXPECT_FLOAT_EQ(2.0f, d.f("avg_consecutive_loss_per_event"));
  EXPECT_EQ(3, d.i("seq_trans_start"));
}

TEST_F(PacketHistoryTest, ExpiredInFlightEntriesAreNotCountedTwice) {
  sent(1);
  g_hist_now += 5000;
  sent(2);
  g_hist_now += 5001;
  mx_packet_history_expire(send_);
  EXPECT_EQ(1u, send_->inflight_packets);  // 1 is gone, 2 still flies
  EXPECT_FALSE(acked(1));                  // and it left the ring with its entry
  EXPECT_EQ(1u, send_->inflight_packets);
  ASSERT_TRUE(acked(2));
  EXPECT_EQ(0u, send_->inflight_packets);
  EXPECT_EQ(0u, send_->inflight_bytes);
  EXPECT_EQ(1u, send_->acked_packets);
  ASSERT_TRUE(acked(2));  // a second acknowledgement counts nothing more
  EXPECT_EQ(0u, send_->inflight_packets);
  EXPECT_EQ(2u, send_->acked_packets);  // counted while acknowledgements are unreported
}

// A million forged acknowledgements, of numbers never sent, over a minute: counted, and logged
// at most once in 5 s, not once each; the packets sent are still acknowledged among them.
TEST_F(PacketHistoryTest, AcknowledgementsOfNumbersNeverSentAreCountedAndLoggedRarely) {
  mx_test::LogCapture log(4);
  for (uint16_t t = 0; t < 10; ++t)
    sent(t);
  constexpr int kForged = 1000000;
  constexpr int64_t kSpanMs = 60000;
  for (int i = 0; i < kForged; ++i) {
    g_hist_now = 2000000 + static_cast<int64_t>(i) * kSpanMs / kForged;
    EXPECT_FALSE(acked(static_cast<uint16_t>(1000 + i % 30000)));
    if (i % 100000 == 0)
      ASSERT_TRUE(acked(static_cast<uint16_t>(i / 100000)));
  }
  EXPECT_EQ(static_cast<uint64_t>(kForged), send_->unknown_acks);
  EXPECT_EQ(10u, send_->acked_packets);
  size_t lines = 0, bytes = 0;
  for (const std::string& l : log.lines()) {
    if (l.find("not found packet") != std::string::npos) {
      ++lines;
      bytes += l.size();
    }
  }
  EXPECT_GE(lines, 1u) << "the forged acknowledgements went unlogged";
  EXPECT_LE(lines, static_cast<size_t>(kSpanMs / 5000 + 1));
  EXPECT_LT(bytes, 4096u);
}

TEST_F(PacketHistoryTest, LaggedWindowReportsLossOriginOneWithoutNewAcks) {
  for (uint16_t s = 0; s < 20; ++s)
    sent(s);
  for (uint16_t s = 0; s < 20; ++s)
    acked(s);
  Dict first;
  mx_vdict_set_int32(first.v, "seq_trans_start", 0);
  mx_vdict_set_int32(first.v, "seq_trans_move_forwards", 5);
  mx_packet_history_stat(send_, first.v);  // remembers the byte counters
  for (uint16_t s = 20; s < 30; ++s)
    sent(s);  // sent, never acknowledged
  Dict lagged;
  mx_vdict_set_int32(lagged.v, "seq_trans_start", 0);
  mx_vdict_set_int32(lagged.v, "seq_trans_move_forwards", 5);
  mx_packet_history_stat(send_, lagged.v);
  EXPECT_FLOAT_EQ(1.0f, lagged.f("loss_rate_origin"));
  Dict again;  // nothing sent since: the window's own figure
  mx_vdict_set_int32(again.v, "seq_trans_start", 0);
  mx_vdict_set_int32(again.v, "seq_trans_move_forwards", 5);
  mx_packet_history_stat(send_, again.v);
  EXPECT_FLOAT_EQ(0.0f, again.f("loss_rate_origin"));
}

TEST_F(PacketHistoryTest, ReceiveWindow) {
  for (uint16_t s : {100, 101, 102, 104, 105, 108, 109})
    received(s);
  Dict d;
  mx_packet_history_stat(recv_, d.v);
  EXPECT_EQ(10u, d.u16("expected_recv"));
  EXPECT_EQ(7u, d.u16("real_recv"));
  EXPECT_FLOAT_EQ(0.3f, d.f("loss_rate"));
  EXPECT_FLOAT_EQ(1.5f, d.f("avg_consecutive_loss_per_event"));
  EXPECT_EQ(7u * 520, mx_vdict_get_uint32(d.v, "bytes_recv", 0));
  EXPECT_EQ(109, d.i("seq_trans_start"));
  EXPECT_EQ(3u, recv_->missing);
}

TEST_F(PacketHistoryTest, RttSamplesAndLossPercentiles) {
  mx_net_state* s = mx_net_state_new(true);
  EXPECT_EQ(-1, mx_net_state_stat(s)->rtt_avg);
  EXPECT_EQ(-1.0, mx_net_state_stat(s)->loss_rate);
  for (int i = 0; i < 30; ++i)
    mx_net_state_add_rtt(s, 300);  // taken as 80 until 30 samples are held
  EXPECT_EQ(80, mx_net_state_stat(s)->rtt_avg);
  mx_net_state_add_rtt(s, 300);
  EXPECT_EQ((30 * 80 + 300) / 31, mx_net_state_stat(s)->rtt_avg);

  Dict d;
  mx_vdict_set_float(d.v, "loss_rate_before_arq", 0.25f);
  mx_vdict_set_double(d.v, "loss_pure", 0.1);
  mx_vdict_set_double(d.v, "loss_origin", 0.05);
  mx_vdict_set_int32(d.v, "estimated_rate", 1800);
  mx_net_state_update(s, d.v);
  const mx_net_stat* st = mx_net_state_stat(s);
  EXPECT_NEAR(0.25, st->loss_rate, 0.001);
  EXPECT_DOUBLE_EQ(0.1, st->loss_pure);
  EXPECT_NEAR(0.05, st->loss_origin, 0.001);
  EXPECT_EQ(1800, st->estimated_rate);
  EXPECT_GT(st->rtt_max, st->rtt_min);
  Dict zero;
  mx_vdict_set_float(zero.v, "loss_rate_before_arq", 0.0f);
  mx_net_state_update(s, zero.v);
  EXPECT_NEAR(0.25, mx_net_state_stat(s)->loss_rate, 0.001);  // the 98th percentile keeps it
  mx_net_state_free(s);

  mx_net_state* r = mx_net_state_new(false);
  Dict rd;
  mx_vdict_set_float(rd.v, "loss_rate", 0.3f);
  mx_vdict_set_double(rd.v, "loss_pure", 0.1);
  mx_net_state_update(r, rd.v);
  EXPECT_NEAR(0.3, mx_net_state_stat(r)->loss_rate, 0.001);
  EXPECT_NEAR(0.1, mx_net_state_stat(r)->loss_origin, 0.001);  // the smaller of the two
  mx_net_state_free(r);
}

// The sender's loss of first sends for its retransmission rounds is the 98th percentile of its
// windows' losses. A window of few first sends (after a pause, on a still screen) whose one burst
// reads as a third lost is counted with the windows before it until they hold 100 sends; a
// window of enough sends, and one without any (nothing acknowledged reads 1), count as they are.
TEST_F(PacketHistoryTest, AWindowOfFewFirstSendsIsCountedWithTheWindowsBeforeIt) {
  struct Window {
    int32_t sends;
    double loss;
  };
  struct {
    const char* name;
    std::vector<Window> windows;
    double loss_origin;
  } cases[] = {
      {"a lossy road's windows, then a burst in a few sends after a pause",
       {{130, 0.09}, {130, 0.09}, {130, 0.09}, {23, 8.0 / 23}},
       (0.09 * 130 + 8) / 153},
      {"few sends after few: pooled until 100", {{40, 0.0}, {40, 0.05}, {30, 0.2}}, 8.0 / 110},
      {"fewer than 100 in all the windows kept", {{20, 0.1}, {20, 0.3}}, 8.0 / 40},
      {"enough sends in the window alone", {{130, 0.05}, {150, 0.2}}, 0.2},
      {"a window with nothing acknowledged", {{130, 0.05}, {0, 1.0}}, 1.0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_net_state* s = mx_net_state_new(true);
    for (const Window& w : c.windows) {
      Dict d;
      mx_vdict_set_double(d.v, "loss_origin", w.loss);
      mx_vdict_set_int32(d.v, "loss_origin_sends", w.sends);
      mx_net_state_update(s, d.v);
    }
    EXPECT_NEAR(c.loss_origin, mx_net_state_stat(s)->loss_origin, 0.001);
    mx_net_state_free(s);
  }
}

}  // namespace
