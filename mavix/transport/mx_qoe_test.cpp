// The quality-of-experience cell on a hand-driven clock: the upstream budget and retransmission
// rounds of a packet about to be sent, the calm-down that holds the encoder controls back until
// a packet arrives outside the LAN relay, a control sent once while it stays the same, and the
// delay target of received packets with the unreasonable ones marked.
#include "transport/mx_qoe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

int64_t g_qoe_now = 2000000;
int64_t qoe_test_clock() {
  return g_qoe_now;
}

int32_t qoe_test_keep(void* ctx, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  mx_variant_s* c = mx_vdict_peek(d, "qoe_ctrl");
  static_cast<std::vector<int32_t>*>(ctx)->push_back(mx_vdict_get_int32(c, "max_qp", -1));
  return 0;
}

class QoeTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    g_qoe_now = 2000000;
    mx_transport_clock_set(qoe_test_clock);
    mx_cell* ch = make(root(), nullptr, "ch");
    send_ctrl_ = make(ch, nullptr, "send-ctrl");
    recv_ctrl_ = make(ch, nullptr, "recv-ctrl");
    qoe_cell_ = make(ch, "qoe", "qoe");
    ASSERT_EQ(0, mx_cell_cycle_start(qoe_cell_));
    q_ = mx_qoe_of(qoe_cell_);
    ASSERT_NE(nullptr, q_);
    // A registered video encoder: its stream's transport has a packet sender of SSRC 0x1234.
    mx_cell* st = make(ch, nullptr, "st");
    mx_cell* ft = make(st, nullptr, "frame-transport");
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_uint32(p, "ssrc", 0x1234);
    mx_cell* sender = nullptr;
    ASSERT_EQ(0, mx_cell_create(ft, &sender, nullptr, "packet-sender", p));
    mx_variant_release(p);
    mx_cell* codec = make(st, nullptr, "codec");
    mx_cell_signal_bind_ctx(codec, "s_video_qos", qoe_test_keep, &controls_);
    mx_variant_s* reg = mx_variant_new_dict();
    mx_vdict_set_ptr(reg, "codec", codec);
    mx_vdict_set_bool(reg, "reg", true);
    ASSERT_EQ(0, mx_cell_signal_emit(qoe_cell_, "s_reg_codec", reg));
    mx_variant_release(reg);
  }
  void TearDown() override {
    mx_cell_cycle_stop(qoe_cell_);
    for (mx_frame_packet* p : made_)
      mx_frame_packet_unref(p);
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  mx_cell* make(mx_cell* parent, const char* cls, const char* id) {
    mx_cell* c = nullptr;
    EXPECT_EQ(0, mx_cell_create(parent, &c, cls, id, nullptr));
    return c;
  }
  mx_frame_packet* packet(uint32_t capture = 100) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->payload_type = 102;
    p->capture_time = capture;
    made_.push_back(p);
    return p;
  }
  void sender_stat(double loss, int32_t jitter, int32_t rtt_min = 0) {
    mx_net_stat s{};
    s.loss_origin = loss;
    s.loss_rate = loss;
    s.rtt_jitter = jitter;
    s.rtt_min = rtt_min;
    mx_cell_signal_emit(send_ctrl_, "s_net_stat", &s);
  }
  void pre_send() { mx_cell_signal_emit(send_ctrl_, "s_pre_sent", packet()); }
  mx_frame_packet* receive(int64_t up_min, int64_t up_max, bool lan, uint32_t capture = 100) {
    mx_frame_packet* p = packet(capture);
    p->up_min = up_min;
    p->up_max = up_max;
    if (lan)
      p->message->flags |= MX_MSG_LAN_RELAY;
    mx_cell_signal_emit(recv_ctrl_, "s_after_recv", p);
    return p;
  }
  mx_cell* send_ctrl_ = nullptr;
  mx_cell* recv_ctrl_ = nullptr;
  mx_cell* qoe_cell_ = nullptr;
  mx_qoe* q_ = nullptr;
  std::vector<int32_t> controls_;
  std::vector<mx_frame_packet*> made_;
};

TEST_F(QoeTest, RetransmissionRoundsAndAllowance) {
  struct {
    double loss;
    int32_t jitter;
    uint16_t rounds;
    int64_t allowance;
  } cases[] = {
      {0.1, 40, 2, 100},   // covering jitter below 50 counts as 50
      {0.5, 200, 6, 900},  // above 150 as 150
      {0.0, 40, 0, 0},
      {0.9, 10, 18, 900},  // loss counts at most 0.8
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.loss);
    sender_stat(c.loss, c.jitter);
    mx_frame_packet* p = packet();
    mx_qoe_pre_send(q_, p, g_qoe_now);
    EXPECT_EQ(c.rounds, p->retrans_limit);
    EXPECT_EQ(c.allowance, p->up_retrans);
    EXPECT_LE(p->up_max, 80);  // start-up caps the budget
  }
}

TEST_F(QoeTest, CalmDownUntilAPacketArrivesOutsideTheLanRelay) {
  sender_stat(0, 20);
  for (int i = 0; i < 50; ++i) {
    pre_send();
    g_qoe_now += 100;
  }
  // Only LAN-relay packets so far: still calm, nothing sent to the encoder.
  receive(10, 50, true);
  pre_send();
  EXPECT_TRUE(controls_.empty());
  // A packet from the access server ends the calm-down; the control goes out once.
  receive(10, 50, false);
  pre_send();
  ASSERT_EQ(std::vector<int32_t>{20}, controls_);
  for (int i = 0; i < 5; ++i) {
    g_qoe_now += 100;
    pre_send();
  }
  EXPECT_EQ(std::vector<int32_t>{20}, controls_);
  // A jittery path changes the control: sent again.
  sender_stat(0, 300);
  pre_send();
  EXPECT_EQ((std::vector<int32_t>{20, 26}), controls_);
}

TEST_F(QoeTest, ReceivedDelayTargets) {
  struct {
    const char* name;
    int64_t up_min, up_max;
    bool lan;
    uint32_t capture;
    bool unreasonable;
  } cases[] = {
      {"upstream maximum above 20000", 10, 25000, false, 100, true},
      {"upstream minimum above 20000", 25000, 100, false, 100, true},
      {"negative upstream maximum", 0, -5, false, 100, true},
      {"reasonable", 10, 300, false, 100, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_frame_packet* p = receive(c.up_min, c.up_max, c.lan, c.capture);
    if (c.unreasonable)
      EXPECT_EQ(-1, p->jitter_delay);
    else
      EXPECT_GT(p->jitter_delay, 0);
  }
  // Without a capture time the packet takes the last target given.
  int64_t last = q_->last_delay;
  mx_frame_packet* p = receive(10, 300, false, 0);
  EXPECT_EQ(last, p->jitter_delay);
  // In calm-down (LAN relay) the target is the last one, at most 200 ms.
  q_->last_delay = 450;
  q_->calm_start = 0;
  p = receive(10, 300, true);
  EXPECT_EQ(200, p->jitter_delay);
}

// The receiver measures its round trip with the sender and counts loss on the sender's numbering.
// When that round trip spans the sender's road, the sender's budget (its jitter and resends) is
// part of what the receiver's figures count: the road's delay target is the larger budget of the
// two, not their sum. A receiver whose round trip is shorter than the sender's road (the room
// recovers the sender's losses) has a road of its own after it: both budgets add up.
TEST_F(QoeTest, OneRoadsResendsAreWaitedForOnce) {
  struct {
    const char* name;
    int32_t rtt_min, rtt_jitter;  // the receiver's
    double loss;                  // the receiver's (its window's 98th percentile)
    int64_t up_min, up_max;       // what the sender wrote
    int64_t delay;
  } cases[] = {
      // A lossy, jittery road of 90-120 ms round trips between the sender and the room, the
      // receiver beside the room: the sender waits three rounds of 120 ms, the receiver too
      // (down: minimum 45, maximum 75, three rounds 360).
      {"the sender's budget larger", 90, 120, 0.26, 40, 470, 430},
      {"the receiver's budget larger", 90, 120, 0.26, 40, 230, 390},
      {"each within the other's 10 ms steps", 90, 120, 0.26, 50, 470, 420},
      // Clean: the same 10 ms of jitter seen from both ends.
      {"a clean road, measured from both ends", 90, 100, 0.0, 45, 55, 10},
      // The receiver's round trip is its own short road: sender's budget 390 beyond its
      // minimum, the receiver's 20 of jitter and two rounds of 50 after it.
      {"a road of the receiver's own", 20, 40, 0.05, 40, 430, 510},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_net_stat r{};
    r.rtt_min = c.rtt_min;
    r.rtt_jitter = c.rtt_jitter;
    r.loss_origin = c.loss;
    mx_cell_signal_emit(recv_ctrl_, "s_net_stat", &r);
    q_->smoothed_total = 10.0;
    mx_frame_packet* p = nullptr;
    for (int i = 0; i < 4; ++i)  // the smoothed budget rises to it within a few packets
      p = receive(c.up_min, c.up_max, false);
    EXPECT_NEAR(c.delay, p->jitter_delay, 1);
  }
}

TEST_F(QoeTest, AnUnreasonableRttIsLoggedOnceThenCounted) {
  mx_test::LogCapture logs;
  for (int i = 0; i < 100; ++i) {
    g_qoe_now += 10;
    EXPECT_EQ(-1, receive(-1, -1, false)->jitter_delay);
  }
  receive(10, 300, false);  // a reasonable one between them changes nothing
  g_qoe_now += 60000;
  receive(-1, -1, false);
  EXPECT_EQ(101u, q_->unreasonable_rtt);
  int first = 0, counts = 0;
  for (const std::string& l : logs.lines()) {
    first += l.find("Unreasonable RTT. Skip. UP_MIN = -1, UP_MAX = -1.") != std::string::npos;
    counts += l.find("101 packets skipped for an unreasonable RTT") != std::string::npos;
  }
  EXPECT_EQ(1, first);
  EXPECT_EQ(1, counts);
}

// The delay the pictures are shown at, for the sound to wait for: each picture counts when its
// last packet leaves; a key frame's late one moves nothing; a pause forgets it.
TEST_F(QoeTest, ThePicturesDelayIsTheMedianOfTheLastPictures) {
  EXPECT_EQ(-1, mx_qoe_picture_delay(qoe_cell_, g_qoe_now));
  const auto release = [&](uint32_t capture, int64_t lag, int32_t payload_type = 102,
                           int64_t hold = 0) {
    mx_frame_packet* p = packet(capture);
    p->payload_type = payload_type;
    p->av_hold = hold;
    const int64_t now = g_qoe_now;
    g_qoe_now = capture + lag;
    mx_qoe_av_delta(qoe_cell_, p, 1);
    g_qoe_now = std::max(now, g_qoe_now);
  };
  for (uint32_t k = 0; k < 60; ++k) {
    const auto capture = static_cast<uint32_t>(g_qoe_now + 33);
    // Three packets a picture, the last 20 ms after capture; every 30th picture a key frame
    // whose last packet comes 300 ms after it. Sound packets count for nothing here.
    release(capture, 12);
    release(capture, 16, 111);
    release(capture, k % 30 == 0 ? 300 : 20);
  }
  EXPECT_EQ(20, mx_qoe_picture_delay(qoe_cell_, g_qoe_now));
  // A pause of the pictures: none to wait for, and what came before it is forgotten.
  g_qoe_now += 1500;
  EXPECT_EQ(-1, mx_qoe_picture_delay(qoe_cell_, g_qoe_now));
  for (uint32_t k = 0; k < 3; ++k)
    release(static_cast<uint32_t>(g_qoe_now + 33), 45);
  EXPECT_EQ(45, mx_qoe_picture_delay(qoe_cell_, g_qoe_now));
  // Pictures held 20 ms back to their sound: while they are, there is nothing to wait for (each
  // would hold the other ever longer); what they count is their own 45 ms, not the 65 held.
  for (uint32_t k = 0; k < 5; ++k)
    release(static_cast<uint32_t>(g_qoe_now + 33), 65, 102, 20);
  EXPECT_EQ(-1, mx_qoe_picture_delay(qoe_cell_, g_qoe_now));
  // The delay they are shown at is told all the same, their hold in it: 65 ms once most of the
  // last pictures were held.
  EXPECT_EQ(65, mx_qoe_picture_shown_delay(qoe_cell_, g_qoe_now));
  release(static_cast<uint32_t>(g_qoe_now + 33), 45);
  EXPECT_EQ(45, mx_qoe_picture_delay(qoe_cell_, g_qoe_now));
  // After a pause neither is told until pictures come again.
  g_qoe_now += 1500;
  EXPECT_EQ(-1, mx_qoe_picture_shown_delay(qoe_cell_, g_qoe_now));
}

// Sound heard 60 ms after capture: a picture captured 5 ms ago is to leave 25 ms from now (the
// sound then trails it by the 30 ms allowed), one already within 30 ms of its sound not at all;
// without a playout that tells the sound's delay, or with no sound lately, nothing is held. While
// the playout keeps the two in step the release offset holds neither kind back.
TEST_F(QoeTest, PicturesWaitForTheSoundTheyGoWith) {
  const auto picture = [&](int64_t lag) {
    mx_frame_packet* p = packet(static_cast<uint32_t>(g_qoe_now - lag));
    return mx_qoe_sync_hold(qoe_cell_, p, g_qoe_now);
  };
  const auto sound_released = [&] {
    mx_frame_packet* a = packet(static_cast<uint32_t>(g_qoe_now - 5));
    a->payload_type = 111;
    mx_qoe_av_delta(qoe_cell_, a, 1);
  };
  sound_released();
  EXPECT_EQ(0, picture(5)) << "no playout told the sound's delay";
  mx_qoe_set_sound_delay(qoe_cell_, 60);
  EXPECT_EQ(25, picture(5));
  EXPECT_EQ(0, picture(35));
  EXPECT_EQ(0, picture(70));
  q_->release.smoothed = 40;  // the release offset would hold pictures 40 ms more
  const int64_t with_offset =
      receive(10, 300, false, static_cast<uint32_t>(g_qoe_now - 5))->jitter_delay;
  q_->release.smoothed = 0;
  // (The delay target itself still settles by a few ms from one packet to the next.)
  EXPECT_NEAR(static_cast<double>(with_offset),
              static_cast<double>(
                  receive(10, 300, false, static_cast<uint32_t>(g_qoe_now - 5))->jitter_delay),
              5.0);
  g_qoe_now += 1500;
  EXPECT_EQ(0, picture(5)) << "the sound stopped a second and a half ago";
  sound_released();
  EXPECT_EQ(25, picture(5));
  mx_qoe_set_sound_delay(qoe_cell_, -1);
  EXPECT_EQ(0, picture(5)) << "nothing plays the sound";
}

TEST_F(QoeTest, DelayReportsByType) {
  mx_test::LogCapture logs;
  EXPECT_EQ(0, mx_qoe_report_delay(qoe_cell_, 1, 3, 100));
  EXPECT_DOUBLE_EQ(5.0, q_->delays[3]);
  EXPECT_EQ(2, mx_qoe_report_delay(qoe_cell_, 1, 5, 100));
  EXPECT_TRUE(logs.contains("incorrect qoe_report_delay type."));
}

}  // namespace
