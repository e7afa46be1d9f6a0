// The receive control's once-a-second network report: the window statistics of the received
// transport numbers, the lagged second window, the record on "s_net_stat" and "recv-stat".
#include <gtest/gtest.h>

#include <vector>

#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_packet_history.h"
#include "transport/mx_receive_path.h"

namespace {

int64_t g_rct_now = 5000000;
int64_t rct_clock() {
  return g_rct_now;
}

int32_t rct_keep_stat(void* ctx, void* data) {
  static_cast<std::vector<mx_net_stat>*>(ctx)->push_back(*static_cast<mx_net_stat*>(data));
  return 0;
}

class RecvCtrlReportTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    mx_transport_clock_set(rct_clock);
    mx_cell* ch = nullptr;
    ASSERT_EQ(0, mx_cell_create(root(), &ch, nullptr, "ch", nullptr));
    ASSERT_EQ(0, mx_cell_create(ch, &cell_, "recv-ctrl", "recv-ctrl", nullptr));
    ASSERT_EQ(0, mx_cell_cycle_start(cell_));
    rc_ = mx_recv_ctrl_of(cell_);
    ASSERT_NE(nullptr, rc_);
    mx_signal_connect(mx_cell_signal_get(cell_, "s_net_stat"), rct_keep_stat, &stats_);
  }
  void TearDown() override {
    mx_cell_cycle_stop(cell_);
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  void receive(uint16_t transport_seq, bool resent = false) {
    mx_msg* m = mx_msg_alloc();
    m->recv_time_us = static_cast<uint64_t>(g_rct_now) * 1000;
    mx_frame_packet* p = mx_frame_packet_new(m, kMxRtpMsgId);
    ASSERT_NE(nullptr, p);
    p->transport_seq = transport_seq;
    p->payload_len = 100;
    p->retransmitted = resent;
    mx_signal_emit(cell_->s_in, p);
    mx_frame_packet_unref(p);  // the packet held the message
  }
  mx_variant_s* recv_stat() {
    mx_property* p = mx_cell_property_find(cell_, "recv-stat");
    return p ? p->value : nullptr;
  }
  mx_cell* cell_ = nullptr;
  mx_recv_ctrl* rc_ = nullptr;
  std::vector<mx_net_stat> stats_;
};

TEST_F(RecvCtrlReportTest, EachSecondReportsTheWindowAndItsPureLoss) {
  // First second: 100..109 with 103 and 104 missing.
  for (uint16_t s = 100; s < 110; ++s) {
    if (s != 103 && s != 104)
      receive(s);
  }
  g_rct_now += 1000;
  mx_recv_ctrl_report(rc_);
  ASSERT_EQ(1u, stats_.size());
  // The lagged window reaches back before the first packet, so its loss is higher; the pure
  // loss is the smaller figure.
  EXPECT_NEAR(0.2, stats_[0].loss_pure, 1e-6);
  EXPECT_NEAR(0.2, stats_[0].loss_rate, 1e-3);
  // "recv-stat" changes in the core cycle, not on the report's thread.
  EXPECT_NE(MX_VT_DICT, mx_variant_type(recv_stat()));
  cycle();
  mx_variant_s* d = recv_stat();
  ASSERT_EQ(MX_VT_DICT, mx_variant_type(d));
  EXPECT_EQ(10, mx_vdict_get_uint16(d, "expected_recv", 0));
  EXPECT_EQ(8, mx_vdict_get_uint16(d, "real_recv", 0));
  EXPECT_EQ(109, mx_vdict_get_int32(d, "seq_trans_start", -1));
  EXPECT_NEAR(0.2, mx_vdict_get_float(d, "loss_pure", -1), 1e-6);

  // Second second: 110..119 complete and the two missing ones resent late.
  for (uint16_t s = 110; s < 120; ++s)
    receive(s);
  receive(103, true);
  receive(104, true);
  g_rct_now += 1000;
  mx_recv_ctrl_report(rc_);
  ASSERT_EQ(2u, stats_.size());
  EXPECT_NEAR(0.0, stats_[1].loss_pure, 1e-6);
  cycle();
  d = recv_stat();
  EXPECT_EQ(10, mx_vdict_get_uint16(d, "expected_recv", 0));
  EXPECT_EQ(10, mx_vdict_get_uint16(d, "real_recv", 0));
  EXPECT_EQ(119, mx_vdict_get_int32(d, "seq_trans_start", -1));
}

TEST_F(RecvCtrlReportTest, NothingReceivedReportsNoLoss) {
  mx_recv_ctrl_report(rc_);
  ASSERT_EQ(1u, stats_.size());
  EXPECT_EQ(0.0, stats_[0].loss_pure);
  cycle();
  ASSERT_EQ(MX_VT_DICT, mx_variant_type(recv_stat()));
  EXPECT_EQ(-1, mx_vdict_get_int32(recv_stat(), "seq_trans_start", 0));
}

}  // namespace
