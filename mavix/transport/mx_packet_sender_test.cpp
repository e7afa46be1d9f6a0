// The packet sender and the send control's written-packet drain on hand-driven traces: NACK
// refusals and overrides, parking at 768 in flight, one parked packet per written report,
// padding budgets and the 10 s expiry.
#include "transport/mx_packet_sender.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/mx_signal.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_packet_buffer.h"

namespace {

int64_t g_ps_now = 4000000;
int64_t ps_clock() {
  return g_ps_now;
}

int32_t record_msg(void* ctx, void* data) {
  static_cast<std::vector<uint32_t>*>(ctx)->push_back(static_cast<mx_msg*>(data)->aux);
  return 0;
}
int32_t record_packet(void* ctx, void* data) {
  static_cast<std::vector<uint32_t>*>(ctx)->push_back(static_cast<mx_frame_packet*>(data)->seq);
  return 0;
}

class PacketSenderTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    g_ps_now = 4000000;
    mx_transport_clock_set(ps_clock);
    mx_signal_connect(out_, record_msg, &out_seqs_);
    mx_signal_connect(ctrl_in_, record_packet, &paced_seqs_);
    mx_signal_connect(session_in_, record_msg, &session_seqs_);
    shared_.session_in = session_in_;
    history_ = mx_packet_history_new("history-send", true);
  }
  void TearDown() override {
    for (mx_packet_sender* s : senders_) {
      mx_packet_sender_cleanup(s);
      delete s;
    }
    {
      std::lock_guard<std::mutex> g(shared_.lock);
      while (!mx_dlist_is_empty(&shared_.global)) {
        mx_dlist* l = mx_dlist_pop_front(&shared_.global);
        mx_dlist_init(l);
      }
    }
    mx_packet_history_free(history_);
    mx_signal_free(out_);
    mx_signal_free(ctrl_in_);
    mx_signal_free(session_in_);
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  mx_packet_sender* sender(uint8_t flags) {
    auto* s = new mx_packet_sender();
    EXPECT_EQ(0, mx_packet_sender_init(s, 0x42, flags, &shared_));
    s->out = out_;
    s->ctrl_in = ctrl_in_;
    senders_.push_back(s);
    return s;
  }
  mx_frame_packet* packet(uint32_t seq, int32_t payload = 1000) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->seq = seq;
    p->payload_len = payload;
    p->transport_seq = static_cast<uint16_t>(seq);
    return p;
  }
  void send(mx_packet_sender* s, uint32_t seq, int32_t payload = 1000) {
    mx_frame_packet* p = packet(seq, payload);
    mx_packet_sender_drain(s, &p, 1);
    mx_frame_packet_unref(p);
  }
  mx_frame_packet* stored(mx_packet_sender* s, uint16_t seq) {
    mx_frame_packet* p = mx_packet_buffer_find(s->ring, seq);
    mx_frame_packet_unref(p);  // the ring keeps its own
    return p;
  }
  mx_send_shared shared_;
  mx_packet_history* history_ = nullptr;
  mx_signal* out_ = mx_signal_new("s_out", nullptr);
  mx_signal* ctrl_in_ = mx_signal_new("s_in", nullptr);
  mx_signal* session_in_ = mx_signal_new("s_in", nullptr);
  std::vector<uint32_t> out_seqs_, paced_seqs_, session_seqs_;
  std::vector<mx_packet_sender*> senders_;
};

TEST_F(PacketSenderTest, PacedPacketsGoToThePacerAndOutOnTimeToSend) {
  mx_packet_sender* s = sender(MX_SENDER_VIDEO | MX_SENDER_PACED);
  send(s, 10);
  send(s, 11);
  EXPECT_EQ((std::vector<uint32_t>{10, 11}), paced_seqs_);
  EXPECT_TRUE(out_seqs_.empty());
  EXPECT_EQ(101, stored(s, 10)->send_status);
  EXPECT_EQ(0, mx_packet_sender_time2send(s, 11));
  EXPECT_EQ(-106, mx_packet_sender_time2send(s, 12));
  EXPECT_EQ(std::vector<uint32_t>{11}, out_seqs_);
  EXPECT_EQ(1, shared_.in_flight);
  EXPECT_EQ(11, s->highest);
}

TEST_F(PacketSenderTest, NackRefusalsAndOverrides) {
  mx_packet_sender* s = sender(MX_SENDER_VIDEO);
  s->net.rtt_max = 100;
  send(s, 5);
  mx_frame_packet* p = stored(s, 5);
  p->send_time = g_ps_now;
  p->retrans_limit = 1;
  out_seqs_.clear();

  mx_packet_sender_nack(s, 5);  // below the limit: resent
  EXPECT_EQ(std::vector<uint32_t>{5}, out_seqs_);
  EXPECT_EQ(1, p->retrans_count);
  EXPECT_EQ(1, p->retransmitted);
  mx_packet_sender_nack(s, 5);  // at the limit, sent 0 ms ago: refused
  EXPECT_EQ(1u, out_seqs_.size());
  EXPECT_EQ(1, p->retrans_refused);
  g_ps_now += 150;  // 1.5 RTT after the last send: resent although at the limit
  mx_packet_sender_nack(s, 5);
  EXPECT_EQ(2u, out_seqs_.size());

  // Ten refusals, then one goes whatever the limit and the timing.
  p->send_time = g_ps_now;
  p->retrans_refused = 0;
  for (int i = 0; i < 10; ++i)
    mx_packet_sender_nack(s, 5);
  EXPECT_EQ(2u, out_seqs_.size());
  EXPECT_EQ(10, p->retrans_refused);
  mx_packet_sender_nack(s, 5);
  EXPECT_EQ(3u, out_seqs_.size());

  // An acknowledged packet is always refused, and it counts.
  p->acked = 1;
  p->retrans_refused = 20;
  mx_packet_sender_nack(s, 5);
  EXPECT_EQ(3u, out_seqs_.size());
  EXPECT_EQ(21, p->retrans_refused);
  mx_packet_sender_nack(s, 99);  // not stored: nothing
  EXPECT_EQ(3u, out_seqs_.size());
}

TEST_F(PacketSenderTest, VideoParksAbove768InFlightAudioNever) {
  mx_packet_sender* video = sender(MX_SENDER_VIDEO);
  mx_packet_sender* audio = sender(MX_SENDER_AUDIO);
  shared_.in_flight = 769;
  send(video, 1);
  send(audio, 2);
  EXPECT_EQ(std::vector<uint32_t>{2}, out_seqs_);
  EXPECT_EQ(1, shared_.pending_total);
  EXPECT_EQ(770, shared_.in_flight);
  EXPECT_FALSE(mx_dlist_is_empty(&video->pending));
  EXPECT_FALSE(mx_dlist_is_empty(&shared_.global));
  shared_.in_flight = 768;
  send(video, 3);  // 768 is not above 768
  EXPECT_EQ((std::vector<uint32_t>{2, 3}), out_seqs_);
}

TEST_F(PacketSenderTest, AWrittenReportLetsOneParkedPacketGo) {
  mx_packet_sender* video = sender(MX_SENDER_VIDEO);
  shared_.in_flight = 769;
  for (uint32_t s = 1; s <= 3; ++s)
    send(video, s);
  EXPECT_EQ(3, shared_.pending_total);
  // Three written reports: the first brings the count to 768, which lets nothing go; each
  // later one lets exactly one parked packet out.
  mx_frame_packet* w = packet(100);
  mx_send_on_sent(&shared_, history_, &w, 1);
  EXPECT_TRUE(session_seqs_.empty());
  EXPECT_EQ(768, shared_.in_flight);
  mx_send_on_sent(&shared_, history_, &w, 1);
  EXPECT_EQ(std::vector<uint32_t>{1}, session_seqs_);
  EXPECT_EQ(768, shared_.in_flight);
  // A parked packet acknowledged meanwhile is dropped instead of being sent.
  stored(video, 2)->acked = 1;
  mx_send_on_sent(&shared_, history_, &w, 1);
  EXPECT_EQ(std::vector<uint32_t>{1}, session_seqs_);
  EXPECT_EQ(767, shared_.in_flight);
  EXPECT_EQ(0, stored(video, 2)->pending_refs);
  mx_send_on_sent(&shared_, history_, &w, 1);
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), session_seqs_);
  mx_frame_packet_unref(w);
  EXPECT_EQ(4u, history_->sent_packets);  // every written report reached the history
}

TEST_F(PacketSenderTest, WrittenParkedPacketsLoseOneReferenceEach) {
  mx_packet_sender* video = sender(MX_SENDER_VIDEO);
  send(video, 7);
  mx_frame_packet* p = stored(video, 7);
  p->in_transit = 1;  // it waits at the connection: parked again on the next hand-on
  EXPECT_EQ(0, mx_packet_sender_time2send(video, 7));
  EXPECT_EQ(1, p->pending_refs);
  EXPECT_TRUE(mx_dlist_is_empty(&shared_.global));  // in transit: not on the global list
  mx_send_on_sent(&shared_, history_, &p, 1);
  EXPECT_EQ(0, p->in_transit);
  EXPECT_EQ(0, p->pending_refs);
  EXPECT_EQ(0, shared_.pending_total);
  EXPECT_TRUE(mx_dlist_is_empty(&video->pending));
}

TEST_F(PacketSenderTest, PaddingBudgets) {
  mx_packet_sender* s = sender(MX_SENDER_VIDEO | MX_SENDER_PACED);
  for (uint32_t seq = 1; seq <= 4; ++seq)
    send(s, seq, 300 * seq);         // 300, 600, 900, 1200 bytes
  mx_packet_sender_time2send(s, 3);  // handed on up to 3; 4 is newer and never padding
  out_seqs_.clear();
  int32_t small = 299;
  mx_packet_sender_padding(s, &small);
  EXPECT_EQ(299, small);
  EXPECT_TRUE(out_seqs_.empty());
  int32_t budget = 1000;
  mx_packet_sender_padding(s, &budget);  // newest first: 3 (900) fits, 2 does not, then 1 fits
  EXPECT_EQ(100, budget);
  EXPECT_EQ((std::vector<uint32_t>{3}), out_seqs_);
  budget = 1500;
  out_seqs_.clear();
  mx_packet_sender_padding(s, &budget);
  EXPECT_EQ((std::vector<uint32_t>{3, 2}), out_seqs_);
  EXPECT_EQ(0, budget);
}

TEST_F(PacketSenderTest, PacketsExpireAfterTenSeconds) {
  mx_packet_sender* s = sender(MX_SENDER_VIDEO);
  shared_.in_flight = 1000;
  send(s, 1);  // parked
  g_ps_now += 5000;
  send(s, 2);
  g_ps_now += 5500;  // 1 was stored 10.5 s ago, 2 5.5 s ago
  mx_packet_sender_expire(s);
  EXPECT_EQ(nullptr, mx_packet_buffer_find(s->ring, 1));
  EXPECT_NE(nullptr, stored(s, 2));
  EXPECT_EQ(1, shared_.pending_total);  // 1 left its pending lists; 2 is still parked
}

TEST_F(PacketSenderTest, PendingCleanUpReasonsAndTotals) {
  mx_packet_sender* s = sender(MX_SENDER_VIDEO);
  s->index = 0;
  shared_.in_flight = 1000;
  for (uint32_t seq = 1; seq <= 600; ++seq)
    send(s, seq);
  EXPECT_EQ(600, shared_.pending_total);
  mx_packet_sender_clr_pend(s, 3);  // reason 3 is for index 1 only
  EXPECT_EQ(600, shared_.pending_total);
  mx_packet_sender_clr_pend(s, 1);
  EXPECT_EQ(0, shared_.pending_total);
  EXPECT_TRUE(mx_dlist_is_empty(&shared_.global));
  for (uint32_t seq = 601; seq <= 700; ++seq)
    send(s, seq);
  mx_packet_sender_clr_pend(s, 2);  // fewer than 512 parked: kept
  EXPECT_EQ(100, shared_.pending_total);
}

}  // namespace
