// The RTP packet sender in a channel with the real send control (and "gcc" as its controller):
// feedback reports routed to NACK resends, round trips and acknowledgements, and the sender
// report with its XR round-trip block once one is due after a sent packet.
#include "transport/mx_rtp_send.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "plugins/cc_module/mx_gcc.h"
#include "rtp/mx_rtcp.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_twcc.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_receive_path.h"

namespace {

int64_t g_rsx_now = 3000000;
int64_t rsx_test_clock() {
  return g_rsx_now;
}

int32_t rsx_test_word(void* ctx, void* data) {
  static_cast<std::vector<int64_t>*>(ctx)->push_back(
      static_cast<int64_t>(reinterpret_cast<uintptr_t>(data)));
  return 0;
}
int32_t rsx_test_rtt(void* ctx, void* data) {
  static_cast<std::vector<int64_t>*>(ctx)->push_back(*static_cast<int64_t*>(data));
  return 0;
}
int32_t rsx_test_ack(void* ctx, void* data) {
  static_cast<std::vector<int64_t>*>(ctx)->push_back(static_cast<mx_twcc_ack*>(data)->seq);
  return 0;
}
int32_t rsx_test_msg(void* ctx, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  static_cast<std::vector<std::vector<uint8_t>>*>(ctx)->emplace_back(
      mx_msg_data(m), mx_msg_data(m) + mx_msg_len(m));
  return 0;
}

class RtpSenderTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    g_rsx_now = 3000000;
    mx_transport_clock_set(rsx_test_clock);
    ASSERT_EQ(0, mx_cell_class_register(&mx_gcc_class));
    ASSERT_EQ(0, mx_cell_class_register(&mx_rtp_sender_class));
    ASSERT_EQ(0, mx_cell_create(root(), &chan_, nullptr, "chan", nullptr));
    mx_cell* session = nullptr;
    ASSERT_EQ(0, mx_cell_create(chan_, &session, nullptr, "session", nullptr));
    mx_cell* reporter = nullptr;
    ASSERT_EQ(0, mx_cell_create(session, &reporter, nullptr, "reporter", nullptr));
    mx_cell_signal_new(reporter, "s_bitrate_ctrl_stat");
    mx_variant_s* cp = mx_variant_new_dict();
    mx_vdict_set_str(cp, "congestion", "gcc");
    ASSERT_EQ(0, mx_cell_create(chan_, &ctrl_, "send-ctrl", "send-ctrl", cp));
    mx_variant_release(cp);
    ASSERT_EQ(0, mx_cell_create(chan_, nullptr, "recv-ctrl", "recv-ctrl", nullptr));
    mx_cell* stream = nullptr;
    mx_cell* ft = nullptr;
    ASSERT_EQ(0, mx_cell_create(chan_, &stream, nullptr, "sub-video-out", nullptr));
    ASSERT_EQ(0, mx_cell_create(stream, &ft, nullptr, "frame-transport", nullptr));
    mx_variant_s* sp = mx_variant_new_dict();
    mx_vdict_set_uint32(sp, "ssrc", 0x42);
    mx_vdict_set_bool(sp, "video", true);
    ASSERT_EQ(0, mx_cell_create(ft, &sender_, "packet-sender.rtp", "packet-sender", sp));
    mx_variant_release(sp);
    ASSERT_NE(nullptr, mx_rtp_sender_of(sender_));
    mx_cell* cc = mx_cell_find_child(ctrl_, "congestion-ctrl");
    ASSERT_NE(nullptr, cc);
    EXPECT_STREQ("gcc", cc->cls->name);
    ASSERT_EQ(0, mx_cell_cycle_start(chan_));
    ASSERT_EQ(0, mx_cell_cycle_start(sender_));
  }
  void TearDown() override {
    mx_cell_cycle_stop(sender_);
    mx_cell_cycle_stop(chan_);
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  mx_cell* chan_ = nullptr;
  mx_cell* ctrl_ = nullptr;
  mx_cell* sender_ = nullptr;
};

TEST_F(RtpSenderTest, FeedbackRouting) {
  std::vector<int64_t> nacks, rtts, acks;
  mx_signal_connect(mx_cell_signal_get(sender_, "s_nack"), rsx_test_word, &nacks);
  mx_signal_connect(mx_cell_signal_get(ctrl_, "s_update_rtt"), rsx_test_rtt, &rtts);
  mx_signal_connect(mx_cell_signal_get(ctrl_, "s_ack_packet"), rsx_test_ack, &acks);
  // The numbers a transport feedback covers, as base and count.
  std::vector<int64_t> ranges;
  mx_signal_connect(
      mx_cell_signal_get(ctrl_, "s_ack_range"),
      [](void* ctx, void* data) {
        auto* r = static_cast<const mx_twcc_range*>(data);
        static_cast<std::vector<int64_t>*>(ctx)->insert(
            static_cast<std::vector<int64_t>*>(ctx)->end(), {r->base, r->count});
        return 0;
      },
      &ranges);
  mx_signal* feedback = mx_cell_signal_get(sender_, "s_feedback");
  ASSERT_NE(nullptr, feedback);
  auto dlrr = [](uint32_t seconds_ago) {
    mx_ntp_time t = mx_time_now_ntp();
    uint32_t mid = (t.seconds << 16) | (t.fraction >> 16);
    mx_feedback_report* r = mx_feedback_report_new(0x42, 207, 5, 12);
    uint32_t item[3] = {0x42, mid - seconds_ago * 65536, 0};
    memcpy(r->data, item, 12);
    return r;
  };
  struct {
    const char* name;
    mx_feedback_report* report;
    std::vector<int64_t> nacks;
    size_t rtts;
    std::vector<int64_t> acks;
    std::vector<int64_t> ranges = {};
  } cases[] = {
      {"NACK",
       [] {
         mx_feedback_report* r = mx_feedback_report_new(0x42, 205, 1, 0);
         r->numbers = {7, 9};
         return r;
       }(),
       {7, 9},
       0,
       {}},
      {"round trip of 5 s", dlrr(5), {}, 1, {}},
      {"round trip of 10 s is above the sender's limit", dlrr(10), {}, 0, {}},
      {"transport feedback",
       [] {
         mx_feedback_report* r = mx_feedback_report_new(0x42, 205, 15, 24);
         const uint32_t fields[] = {1, 0x42, 2, 4, 0, 0};  // 2 and 5 did not come in
         memcpy(r->data, fields, sizeof fields);
         r->words = {3, 1234, 4, 1240};
         return r;
       }(),
       {},
       0,
       {3, 4},
       {2, 4}},
      {"receiver report", mx_feedback_report_new(0x42, 201, 0, 20), {}, 0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    nacks.clear();
    rtts.clear();
    acks.clear();
    ranges.clear();
    mx_signal_emit(feedback, c.report);
    mx_feedback_report_unref(c.report);
    EXPECT_EQ(c.nacks, nacks);
    ASSERT_EQ(c.rtts, rtts.size());
    if (c.rtts) {
      EXPECT_NEAR(5000, rtts[0], 50);
    }
    EXPECT_EQ(c.acks, acks);
    EXPECT_EQ(c.ranges, ranges);
  }
}

TEST_F(RtpSenderTest, SenderReportOnceDue) {
  std::vector<std::vector<uint8_t>> out;
  mx_signal_connect(sender_->s_out, rsx_test_msg, &out);
  mx_signal* sent = mx_cell_signal_get(sender_, "s_packet_sent");
  ASSERT_NE(nullptr, sent);
  auto send_one = [&](uint16_t seq) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->ssrc = 0x42;
    p->seq = seq;
    p->payload_len = 800;
    mx_signal_emit(sent, p->message);
    mx_frame_packet_unref(p);
  };
  send_one(1);
  EXPECT_TRUE(out.empty());  // the first report is not due yet
  g_rsx_now += 200;
  send_one(2);
  ASSERT_FALSE(out.empty());
  bool sender_info = false, rrtr = false;
  for (const auto& bytes : out) {
    mx_msg* m = mx_msg_alloc();
    mx_buffer_pos* pos = mx_msg_pos(m);
    memcpy(pos->write, bytes.data(), bytes.size());
    pos->write += bytes.size();
    mx_frame_packet* p = mx_frame_packet_new(m, kMxRtcpMsgId);
    mx_rtcp_parse(p);
    ASSERT_NE(nullptr, p->rtcp);
    if (p->rtcp->has_sender_info && p->rtcp->sender_info.ssrc == 0x42)
      sender_info = true;
    for (const mx_rtcp_object* o : p->rtcp->objects) {
      if (mx_rtcp_type(o) == 207 && static_cast<const mx_rtcp_xr*>(o)->has_rrtr)
        rrtr = true;
    }
    mx_frame_packet_unref(p);
  }
  EXPECT_TRUE(sender_info);
  EXPECT_TRUE(rrtr);
}

}  // namespace
