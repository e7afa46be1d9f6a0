// The connector's data path without a connection: numbering of every transmission, the
// latency budget's bytes, the pending mark and the report of each packet to the send control.
#include "plugins/av_session/av_data_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/mx_signal.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_session.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

std::vector<mx_frame_packet*> g_dp_reported;

int32_t dp_record_sent(void*, void* data) {
  g_dp_reported.push_back(static_cast<mx_frame_packet*>(data));
  return 0;
}

class DataPathTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());  // the frame packets' message table
    g_dp_reported.clear();
    memset(&connector_, 0, sizeof connector_);
    connector_.packet_seq = 0xFFFE;  // the numbers wrap
    connector_.on_sent = on_sent_;
    mx_signal_connect(on_sent_, dp_record_sent, nullptr);
    packet_ = mx_frame_packet_alloc(kMxRtpMsgId);
    ASSERT_NE(nullptr, packet_);
    packet_->message->flags |= MX_MSG_RAW | MX_MSG_ENCODED;
    packet_->transport_seq_slot = tseq_;
    packet_->latency_slot = latency_;
    packet_->up_min = 100;
    packet_->up_max = 10000;
  }
  void TearDown() override {
    mx_frame_packet_unref(packet_);
    mx_signal_free(on_sent_);
    mx_test::CoreTest::TearDown();
  }
  uint16_t slot_value() const { return static_cast<uint16_t>(tseq_[0] << 8 | tseq_[1]); }
  mx_av_connector connector_;
  mx_signal* on_sent_ = mx_signal_new("s_on_sent", nullptr);
  mx_frame_packet* packet_ = nullptr;
  uint8_t tseq_[2] = {};
  uint8_t latency_[3] = {};
};

TEST(DataPathPlayout, BytesOfTheLatencyBudget) {
  struct {
    int64_t min, max;
    uint8_t want[3];
  } cases[] = {
      {100, 10000, {0x00, 0xA3, 0xE8}},
      {160, 40, {0x01, 0x00, 0x04}},
      {-5, -1, {0x00, 0x00, 0x00}},  // negatives count as 0
      {40950, 40950, {0xFF, 0xFF, 0xFF}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << " " << c.max);
    uint8_t got[3] = {0x55, 0x55, 0x55};
    mx_av_write_playout(got, c.min, c.max);
    EXPECT_EQ(0, memcmp(c.want, got, 3));
  }
}

// Every transmission takes the next number; the first one is kept as the packet's first.
// Unwritten transmissions (no connection here) are still reported, so the in-flight count holds.
TEST_F(DataPathTest, EveryTransmissionTakesTheNextNumber) {
  mx_av_connector_fill_seq(nullptr, packet_);
  EXPECT_EQ(0, packet_->transport_seq);
  EXPECT_NE(0, mx_av_connector_send(&connector_, packet_->message));
  EXPECT_EQ(0xFFFF, slot_value());
  EXPECT_EQ(0xFFFF, packet_->transport_seq);
  EXPECT_EQ(0xFFFF, packet_->first_transport_seq);
  EXPECT_EQ(0, memcmp(latency_, "\x00\xA3\xE8", 3));
  EXPECT_EQ(0, packet_->pending);
  packet_->retrans_count = 1;  // a resend
  EXPECT_NE(0, mx_av_connector_send(&connector_, packet_->message));
  EXPECT_EQ(0, slot_value());
  EXPECT_EQ(0, packet_->transport_seq);
  EXPECT_EQ(0xFFFF, packet_->first_transport_seq);
  EXPECT_EQ((std::vector<mx_frame_packet*>{packet_, packet_}), g_dp_reported);
  EXPECT_TRUE(packet_->message->flags & MX_MSG_NOTIFY_SENT);
}

// A packet whose earlier transmission is not written yet is not sent again (nor numbered).
TEST_F(DataPathTest, APendingPacketWaits) {
  packet_->pending = 1;
  EXPECT_EQ(0, mx_av_connector_send(&connector_, packet_->message));
  EXPECT_EQ(0, slot_value());
  EXPECT_EQ(0xFFFE, connector_.packet_seq);
  EXPECT_TRUE(g_dp_reported.empty());
}

// The connection's sent signal: a written RTP packet is no longer pending and reaches the send
// control; other messages do not.
TEST_F(DataPathTest, AWrittenPacketReachesTheSendControl) {
  packet_->pending = 1;
  EXPECT_EQ(0, mx_av_connector_on_sent(&connector_, packet_->message));
  EXPECT_EQ(0, packet_->pending);
  EXPECT_EQ((std::vector<mx_frame_packet*>{packet_}), g_dp_reported);
  mx_msg* other = mx_msg_alloc();
  other->family = 12;
  other->id = 265;
  EXPECT_EQ(0, mx_av_connector_on_sent(&connector_, other));
  EXPECT_EQ(1u, g_dp_reported.size());
  mx_msg_unref(other);
}

}  // namespace

namespace {

// The first message stays in its slot until the second thread's hand-over has begun.
struct DpHeldIn {
  std::atomic<bool> second_on_its_way{false};
  std::atomic<bool> held{false};
  std::vector<mx_msg*> reached;
};
int32_t dp_hold_first(void* ctx, void* data) {
  auto* h = static_cast<DpHeldIn*>(ctx);
  h->reached.push_back(static_cast<mx_msg*>(data));
  if (!h->held) {
    h->held = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!h->second_on_its_way.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

}  // namespace

// The pacer's thread and the resends of parked packets both hand packets to the session on
// their way to the connection: one handed in while another was on its way was refused unheard
// (a sound packet lost on a loopback road, asked again for by the receiver).
TEST_F(DataPathTest, MessagesHandedToTheSessionFromTwoThreadsAtOnceAllReachIt) {
  mx_cell_class_register(&mx_av_session_class);  // already there when the module opened
  mx_cell* session = mx_cell_new("av_session", "two-threads");
  ASSERT_NE(nullptr, session);
  ASSERT_NE(nullptr, session->s_in);
  DpHeldIn held;
  ASSERT_EQ(0, mx_signal_connect(session->s_in, dp_hold_first, &held));
  mx_msg* first = mx_msg_alloc();
  mx_msg* second = mx_msg_alloc();
  std::thread other([&] {
    while (!held.held)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held.second_on_its_way = true;
    EXPECT_EQ(0, mx_signal_emit(session->s_in, second));
  });
  EXPECT_EQ(0, mx_signal_emit(session->s_in, first));
  other.join();
  EXPECT_EQ((std::vector<mx_msg*>{first, second}), held.reached);
  mx_signal_disconnect(session->s_in, dp_hold_first, &held);
  mx_cell_free(session);
  mx_msg_unref(first);
  mx_msg_unref(second);
}
