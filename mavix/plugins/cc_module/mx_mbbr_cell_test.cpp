// "mbbr" as a send control's controller: it asks for the once-a-second statistics and turns
// acknowledged packets into decision records on its s_out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "plugins/cc_module/mx_mbbr.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_paced_sender.h"
#include "transport/mx_packet_history.h"
#include "transport/mx_send_ctrl.h"

namespace {

int64_t g_mbbr_cell_now = 5000000;
int64_t mbbr_cell_clock() {
  return g_mbbr_cell_now;
}
int32_t mbbr_cell_decision(void* ctx, void* data) {
  static_cast<std::vector<mx_cc_decision>*>(ctx)->push_back(*static_cast<mx_cc_decision*>(data));
  return 0;
}

class MbbrCellTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    g_mbbr_cell_now = 5000000;
    mx_transport_clock_set(mbbr_cell_clock);
    ASSERT_EQ(0, mx_cell_class_register(&mx_mbbr_class));
    ASSERT_EQ(0, mx_cell_create(root(), &chan_, nullptr, "chan", nullptr));
    mx_cell* session = nullptr;
    ASSERT_EQ(0, mx_cell_create(chan_, &session, nullptr, "session", nullptr));
    mx_cell* reporter = nullptr;
    ASSERT_EQ(0, mx_cell_create(session, &reporter, nullptr, "reporter", nullptr));
    mx_cell_signal_new(reporter, "s_bitrate_ctrl_stat");
    mx_variant_s* cp = mx_variant_new_dict();
    mx_vdict_set_str(cp, "congestion", "mbbr");
    ASSERT_EQ(0, mx_cell_create(chan_, &ctrl_, "send-ctrl", "send-ctrl", cp));
    mx_variant_release(cp);
    cc_ = mx_cell_find_child(ctrl_, "congestion-ctrl");
    ASSERT_NE(nullptr, cc_);
    ASSERT_EQ(0, mx_cell_cycle_start(chan_));
  }
  void TearDown() override {
    mx_cell_cycle_stop(chan_);
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  mx_cell* chan_ = nullptr;
  mx_cell* ctrl_ = nullptr;
  mx_cell* cc_ = nullptr;
};

TEST_F(MbbrCellTest, RegistersForStatisticsAndDecidesPerTick) {
  EXPECT_STREQ("mbbr", cc_->cls->name);
  mx_send_ctrl* sc = mx_send_ctrl_of(ctrl_);
  ASSERT_NE(nullptr, sc);
  mx_signal* own = mx_cell_signal_get(cc_, "s_on_net_stat");
  ASSERT_NE(nullptr, own);
  EXPECT_NE(sc->stat_signals.end(),
            std::find(sc->stat_signals.begin(), sc->stat_signals.end(), own));

  std::vector<mx_cc_decision> decisions;
  mx_signal_connect(cc_->s_out, mbbr_cell_decision, &decisions);
  auto ack = [&](int32_t pt, int64_t arrival) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    ASSERT_NE(nullptr, p);
    p->payload_len = 1000;
    p->payload_type = pt;
    p->ssrc = 0x55;
    p->receive_time = arrival;
    mx_signal_emit(cc_->s_in, p);
    mx_frame_packet_unref(p);
  };
  // The statistics record's RTT sets the retransmission time-out the send history gets.
  mx_net_stat st{};
  st.rtt_avg = 300;
  st.rtt_min = 280;
  mx_signal_emit(own, &st);
  EXPECT_EQ(0u, sc->history->rto_ms);
  ack(100, g_mbbr_cell_now);  // the first decides at once
  ASSERT_EQ(1u, decisions.size());
  EXPECT_EQ(300u + 150u, sc->history->rto_ms);
  for (int i = 1; i <= 5; ++i) {
    g_mbbr_cell_now += 10;
    ack(i % 2 ? 100 : 96, g_mbbr_cell_now);
  }
  EXPECT_EQ(1u, decisions.size());
  g_mbbr_cell_now += 50;
  ack(100, g_mbbr_cell_now);
  ASSERT_EQ(2u, decisions.size());
  for (auto& d : decisions) {
    EXPECT_EQ(1, d.alg_type);
    EXPECT_EQ(0x55u, d.ssrc);
    EXPECT_GE(d.encoder_bitrate, 307200u);
    EXPECT_GE(d.pacing_rate, 1000000u >> 10);
  }
}

// The statistics records come from the send control's report job while the acknowledgements
// come from the feedback's pool thread: both at once, the controller keeps deciding on whole
// records (every record carries the same round trip, so the time-out stays 300 + 150 ms).
TEST_F(MbbrCellTest, StatisticsAndAcknowledgementsFromTwoThreads) {
  mx_send_ctrl* sc = mx_send_ctrl_of(ctrl_);
  ASSERT_NE(nullptr, sc);
  mx_signal* own = mx_cell_signal_get(cc_, "s_on_net_stat");
  ASSERT_NE(nullptr, own);
  std::vector<mx_cc_decision> decisions;
  mx_signal_connect(cc_->s_out, mbbr_cell_decision, &decisions);
  auto record = [](int k) {
    mx_net_stat st{};
    st.rtt_avg = 300;
    st.rtt_min = 280;
    st.loss_origin = static_cast<double>(k % 100) / 1000;
    st.estimated_rate = 2000 + k % 100;
    return st;
  };
  mx_net_stat first = record(0);
  mx_signal_emit(own, &first);
  std::atomic<bool> started{false}, done{false};
  std::atomic<int> records{0};
  std::thread report([&] {
    started = true;
    for (int k = 1; !done.load(); ++k) {
      mx_net_stat st = record(k);
      mx_signal_emit(own, &st);
      ++records;
    }
  });
  while (!started.load())
    std::this_thread::yield();
  for (int i = 0; i < 3000; ++i) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    ASSERT_NE(nullptr, p);
    p->payload_len = 1000;
    p->payload_type = 102;
    p->ssrc = 0x56;
    p->receive_time = g_mbbr_cell_now;
    mx_signal_emit(cc_->s_in, p);
    mx_frame_packet_unref(p);
    g_mbbr_cell_now += 2;
  }
  done = true;
  report.join();
  EXPECT_GT(records.load(), 0);
  EXPECT_GE(decisions.size(), 59u);  // one a 100 ms tick over 6 s of acknowledgements
  EXPECT_EQ(300u + 150u, sc->history->rto_ms);
}

// The unsent bytes of the decision: payload queued at the pacer less payload the send history
// saw handed out, never below 0.
TEST_F(MbbrCellTest, UnsentBytesArePacerQueuedLessHandedOut) {
  mx_send_ctrl* sc = mx_send_ctrl_of(ctrl_);
  ASSERT_NE(nullptr, sc);
  auto* pacer = static_cast<mx_pacer*>(sc->pacer->priv);
  ASSERT_NE(nullptr, pacer);
  std::vector<mx_cc_decision> decisions;
  mx_signal_connect(cc_->s_out, mbbr_cell_decision, &decisions);
  uint16_t seq = 1;
  auto packet = [&](int32_t payload) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->payload_len = payload;
    p->payload_type = 100;
    p->ssrc = 0x55;
    p->seq = seq;
    p->transport_seq = seq++;
    return p;
  };
  struct {
    const char* name;
    int queued;  // packets of 1000 bytes queued at the pacer in this step
    int handed;  // packets of 1000 bytes the history sees sent in this step
    uint32_t unsent;
  } steps[] = {
      {"nothing yet", 0, 0, 0},
      {"three queued, one handed out", 3, 1, 2000},
      {"the other two handed out", 0, 2, 0},
      {"a resend handed out beyond what was queued", 0, 1, 0},
      {"two more queued", 2, 0, 1000},
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.queued; ++i) {
      mx_frame_packet* p = packet(1000);
      mx_pacer_insert(pacer, p);
      mx_frame_packet_unref(p);
    }
    for (int i = 0; i < c.handed; ++i) {
      mx_frame_packet* p = packet(1000);
      {
        std::lock_guard<std::mutex> g(sc->shared->lock);
        mx_packet_history_onsend(sc->history, p);
      }
      mx_frame_packet_unref(p);
    }
    g_mbbr_cell_now += 150;  // a decision tick is due
    decisions.clear();
    mx_frame_packet* ack = packet(1000);
    ack->receive_time = g_mbbr_cell_now;
    mx_signal_emit(cc_->s_in, ack);
    mx_frame_packet_unref(ack);
    ASSERT_EQ(1u, decisions.size());
    EXPECT_EQ(c.unsent, decisions[0].unsent_bytes);
  }
}

}  // namespace
