// The NACK controller and the retransmission controller on hand-driven traces: gaps and late
// packets, the RTT floor, the request limit, a list that overflows, and the resend budget.
#include "transport/mx_nack_ctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "transport/mx_frame_packet.h"

namespace {

mx_frame_packet nack_packet(uint32_t seq, bool retrans = false, int32_t pt = 102) {
  mx_frame_packet p{};
  p.seq = seq;
  p.payload_type = pt;
  p.retransmitted = retrans;
  p.payload_len = 1000;
  p.ssrc = 0x77;
  return p;
}

class NackCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    n_ = mx_nack_ctrl_new();
    mx_nack_ctrl_start(n_);
  }
  void TearDown() override { mx_nack_ctrl_free(n_); }
  bool feed(uint32_t seq, bool retrans = false, int32_t pt = 102) {
    mx_frame_packet p = nack_packet(seq, retrans, pt);
    return mx_nack_ctrl_on_packet(n_, &p);
  }
  std::vector<uint16_t> listed() const {
    std::vector<uint16_t> v;
    for (const auto& e : n_->list)
      v.push_back(e.first);
    return v;
  }
  std::vector<uint16_t> run(int64_t now) { return mx_nack_ctrl_process(n_, now, &delay_); }
  mx_nack_ctrl* n_ = nullptr;
  int64_t delay_ = 0;
};

TEST_F(NackCtrlTest, GapsLatePacketsAndTheRttRule) {
  EXPECT_TRUE(feed(1));  // the first packet starts the runs
  EXPECT_FALSE(feed(2));
  EXPECT_FALSE(feed(5));
  EXPECT_EQ(2u, n_->list.size());  // 3 and 4
  EXPECT_TRUE(run(1000).empty());  // no RTT yet: nothing is requested
  EXPECT_EQ(10, delay_);
  feed(3);  // arrives before any request: it leaves the list
  mx_nack_ctrl_set_rtt(n_, 20);
  EXPECT_EQ(50, n_->rtt);  // below 50 counts as 50
  EXPECT_EQ(std::vector<uint16_t>{4}, run(1010));
  EXPECT_TRUE(run(1020).empty());  // asked 10 ms ago, RTT 50
  EXPECT_EQ(std::vector<uint16_t>{4}, run(1060));
  mx_nack_ctrl_set_rtt(n_, 150);  // smoothed: 0.3 * 150 + 0.7 * 50 = 80
  EXPECT_EQ(80, n_->rtt);
}

TEST_F(NackCtrlTest, ANumberIsRequestedThirtyTimesAtMost) {
  feed(10);
  feed(12);
  mx_nack_ctrl_set_rtt(n_, 50);
  int asked = 0;
  for (int64_t t = 0; t < 40; ++t)
    asked += static_cast<int>(run(10000 + t * 50).size());
  EXPECT_EQ(30, asked);
  EXPECT_TRUE(n_->list.empty());
}

// A gap of more than 1000 pictures' packets clears the list, once the packets after it show it
// is one: a lone number so far off is held aside.
TEST_F(NackCtrlTest, AGapOfMoreThan1000ClearsTheList) {
  feed(100);
  feed(103);
  EXPECT_EQ(2u, n_->list.size());
  feed(103 + 1201);
  EXPECT_EQ(2u, n_->list.size());
  EXPECT_EQ(103, n_->newest);
  feed(1305);
  feed(1306);
  EXPECT_TRUE(n_->list.empty());
  EXPECT_EQ(1306, n_->newest);
  feed(1308);  // the list goes on from the new newest number
  EXPECT_EQ(1u, n_->list.size());
}

// Sound numbered on from 1000 with one packet in ten lost on its way, and among it forged ones:
// a lone number far after the stream (or two in a row), which neither fills the list with the
// numbers before it nor clears it; three numbered on from each other, taken for a restart of
// the numbering until the stream goes on against it. Either way every real loss, and no other
// number, is in the list; a real restart of the numbering is followed.
TEST_F(NackCtrlTest, ANumberFarOffTheSoundNeitherEntersNorClearsTheList) {
  struct Case {
    const char* name;
    int32_t renumber;  // the forged numbers less the one they follow
    int run;           // such numbers in a row
    bool restart;      // the stream goes on from them, as a sender's restarted numbering
  } const cases[] = {{"999 after", 999, 1, false},
                     {"30000 after", 30000, 1, false},
                     {"51 after", 51, 1, false},
                     {"two in a row, 999 after", 999, 2, false},
                     {"three, 999 after", 999, 3, false},
                     {"three, 30000 after", 30000, 3, false},
                     {"restarted 5000 after", 5000, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mx_nack_ctrl_stop(n_);
    mx_nack_ctrl_start(n_);
    std::vector<uint16_t> lost;
    uint16_t seq = 1000;
    for (int k = 0; k < 200; ++k, ++seq) {
      if (k == 100) {
        for (int i = 0; i < c.run; ++i)
          feed(static_cast<uint16_t>(seq + c.renumber + i), false, 100);
        if (c.restart) {
          seq = static_cast<uint16_t>(seq + c.renumber + c.run);
          lost.clear();  // the old numbering's losses stay asked for, the new ones count here
        }
      }
      if (k % 10 == 5 && k != 105) {
        lost.push_back(seq);
        continue;
      }
      feed(seq, false, 100);
    }
    std::vector<uint16_t> in_list = listed();
    if (c.restart) {
      const auto from = std::find(in_list.begin(), in_list.end(), lost.front());
      in_list.erase(in_list.begin(), from);
    }
    EXPECT_EQ(lost, in_list);
    EXPECT_EQ(static_cast<uint16_t>(seq - 1), n_->newest);
  }
}

TEST_F(NackCtrlTest, GapsAcrossTheWrapAndTheTenMillisecondGrid) {
  feed(65534);
  feed(1);  // 65535 and 0 are missing
  ASSERT_EQ(2u, n_->list.size());
  EXPECT_EQ(65535, n_->list.begin()->first);
  mx_nack_ctrl_set_rtt(n_, 60);
  EXPECT_EQ((std::vector<uint16_t>{65535, 0}), run(5003));
  EXPECT_EQ(10, delay_);  // 5013
  run(5013);
  EXPECT_EQ(7, delay_);  // the grid: 5020
  feed(0, true);         // a resend fills the gap, and does not teach the reordering
  EXPECT_EQ(1u, n_->list.size());
  EXPECT_EQ(0u, mx_histogram_count(n_->reorder));
  feed(65535);  // late by two
  EXPECT_EQ(1u, mx_histogram_count(n_->reorder));
}

int32_t record_resend(void* ctx, void* data) {
  static_cast<std::vector<uint16_t>*>(ctx)->push_back(
      static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data)));
  return 0;
}

int64_t g_rt_now = 100000;
int64_t rt_clock() {
  return g_rt_now;
}

class RetransCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rt_now = 100000;
    mx_transport_clock_set(rt_clock);
    r_ = mx_retrans_ctrl_new();
    mx_variant_s* params = mx_variant_new_dict();
    mx_retrans_ctrl_setup(r_, params);
    mx_variant_release(params);
    mx_signal_connect(resend_, record_resend, &resent_);
    mx_retrans_ctrl_set_sender(r_, 0x77, resend_);
  }
  void TearDown() override {
    mx_retrans_ctrl_free(r_);
    mx_signal_free(resend_);
    mx_transport_clock_set(nullptr);
  }
  void enable(uint32_t lifetime = 10000, uint32_t max = 10, uint32_t delta = 20) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_bool(d, "is_enable_resend", true);
    mx_vdict_set_uint32(d, "resend_max_counts", max);
    mx_vdict_set_uint32(d, "resend_rtt_delta_time", delta);
    mx_vdict_set_uint32(d, "packet_history_buffer_size", lifetime);
    mx_retrans_ctrl_set_resend(r_, d);
    mx_variant_release(d);
  }
  void ack(uint32_t seq, int32_t size = 1000) {
    mx_frame_packet p = nack_packet(seq);
    p.payload_len = size;
    mx_retrans_ctrl_on_ack(r_, &p);
  }
  mx_retrans_ctrl* r_ = nullptr;
  mx_signal* resend_ = mx_signal_new("s_time2resend", nullptr);
  std::vector<uint16_t> resent_;
};

TEST_F(RetransCtrlTest, NothingUntilEnabledThenGapsAreResent) {
  ack(1);
  ack(5);
  EXPECT_TRUE(resent_.empty());
  enable();
  ack(10);  // the first acknowledgement only sets the newest number
  ack(13);
  EXPECT_EQ((std::vector<uint16_t>{11, 12}), resent_);
  ack(11);  // arrived after all: its entry goes
  EXPECT_EQ(1u, r_->gaps.size());
  g_rt_now += 10;
  ack(15);  // 14 is new; 12 was resent 10 ms ago (delta 20): only 14
  EXPECT_EQ((std::vector<uint16_t>{11, 12, 14}), resent_);
  g_rt_now += 20;
  ack(16);  // no new gap: nothing is examined
  EXPECT_EQ(3u, resent_.size());
}

TEST_F(RetransCtrlTest, TheBudgetLimitsBytesPerTwoSeconds) {
  enable();
  ack(0);
  ack(200, 1250);  // 199 gaps of 1250 bytes: 100 fit 125,000 bytes
  EXPECT_EQ(100u, resent_.size());
  g_rt_now += 2000;  // a new window
  ack(202, 1250);
  EXPECT_EQ(200u, resent_.size());
}

TEST_F(RetransCtrlTest, EntriesExpireAndUnknownSendersGetNothing) {
  enable(1000, 1, 0);
  mx_retrans_ctrl_set_sender(r_, 0x77, nullptr);
  ack(0);
  ack(3);
  EXPECT_TRUE(resent_.empty());  // no sender registered for the SSRC
  mx_retrans_ctrl_set_sender(r_, 0x77, resend_);
  g_rt_now += 1000;
  ack(5);  // 1 and 2 are a second old: removed; 4 is new
  EXPECT_EQ(std::vector<uint16_t>{4}, resent_);
  EXPECT_EQ(1u, r_->gaps.size());
}

int64_t g_nack_now = 0;
int64_t nack_clock() {
  return g_nack_now;
}

// Sound that its decoder conceals plays on past a gap (it waits at most 66 ms), so a resend is
// of use only if it comes before that: a missing packet is asked for only while the round trip
// still ends before its place is played past, and leaves the list after. Other streams wait for
// their resends and go on asking.
TEST_F(NackCtrlTest, ConcealedSoundIsAskedForOnlyWhileAResendCanBeOfUse) {
  mx_transport_clock_set(nack_clock);
  struct {
    const char* name;
    int64_t usable_ms;
    int64_t rtt;
    int asked;  // in the 400 ms after the gap
    bool listed_after;
  } cases[] = {
      {"concealed sound, round trip 50 ms: asked once at once", 66, 50, 1, false},
      {"concealed sound, round trip 100 ms: the resend would come too late", 66, 100, 0, false},
      {"pictures, round trip 100 ms: asked on each round trip", -1, 100, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_nack_ctrl_stop(n_);
    mx_nack_ctrl_start(n_);
    n_->usable_ms = c.usable_ms;
    mx_nack_ctrl_set_rtt(n_, c.rtt);
    g_nack_now = 5000;
    feed(20);
    feed(22);  // 21 is missing from here
    int asked = 0;
    for (g_nack_now = 5000; g_nack_now < 5400; g_nack_now += 10)
      asked += static_cast<int>(run(g_nack_now).size());
    EXPECT_EQ(c.asked, asked);
    EXPECT_EQ(c.listed_after, n_->list.count(21) == 1);
  }
  mx_transport_clock_set(nullptr);
}

}  // namespace
