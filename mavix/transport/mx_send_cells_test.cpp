// The send road as cells in a channel's tree, run on a real pool with a hand-driven clock: a
// track's "packet-sender", the channel's "send-ctrl" with the pacer, the bitrate control and a
// congestion controller of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "core/mx_thread_pool.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_twcc.h"
#include "transport/mx_bitrate_ctrl.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_congestion_ctrl.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_paced_sender.h"
#include "transport/mx_packet_buffer.h"
#include "transport/mx_packet_history.h"
#include "transport/mx_packet_sender.h"
#include "transport/mx_rtp_packetizer.h"
#include "transport/mx_send_ctrl.h"

namespace {

int64_t g_sc_now = 9000000;
int64_t sc_test_clock() {
  return g_sc_now;
}

// A session that keeps the sequence numbers of the messages it is handed.
std::vector<uint32_t> g_sc_session_seqs;
int32_t sc_session_in(void*, void* data) {
  g_sc_session_seqs.push_back(static_cast<mx_msg*>(data)->aux);
  return 0;
}
void* sc_session_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN;
  return nullptr;
}
int32_t sc_session_setup(mx_cell* cell, mx_variant_s*) {
  return mx_signal_connect(cell->s_in, sc_session_in, nullptr);
}
const mx_cell_class kScSession = {
    "test.send-road-session", sc_session_new, nullptr, sc_session_setup, nullptr, nullptr, nullptr};

// A congestion controller on the base: it keeps the transport numbers of the acknowledged
// packets it is given and answers each with a decision whose pacing rate it was told.
struct ScController {
  mx_congestion_ctrl base;  // first: the base reads the cell's private data as its own
  uint32_t pacing;
};
std::vector<uint16_t> g_sc_acked;
int32_t sc_controller_input(mx_cell* cell, void* data) {
  auto* c = static_cast<ScController*>(cell->priv);
  g_sc_acked.push_back(static_cast<mx_frame_packet*>(data)->transport_seq);
  mx_cc_decision d{};
  d.ssrc = static_cast<mx_frame_packet*>(data)->ssrc;
  d.pacing_rate = c->pacing;
  mx_signal_emit(cell->s_out, &d);
  return 0;
}
void* sc_controller_new(mx_cell* cell) {
  auto* c = static_cast<ScController*>(mx_mem_alloc(sizeof(ScController)));
  mx_congestion_ctrl_init(cell, &c->base);
  c->base.input = sc_controller_input;
  c->pacing = 4321;
  return c;
}
void sc_controller_destroy(mx_cell* cell) {
  mx_mem_free(cell->priv);
  cell->priv = nullptr;
}
int32_t sc_controller_setup(mx_cell* cell, mx_variant_s* params) {
  return mx_congestion_ctrl_setup(cell, params);
}
const mx_cell_class kScController = {"test.send-road-cc",
                                     sc_controller_new,
                                     sc_controller_destroy,
                                     sc_controller_setup,
                                     nullptr,
                                     nullptr,
                                     nullptr};

struct ScSeqs {
  std::vector<uint32_t> values;
};
int32_t sc_record_aux(void* ctx, void* data) {
  static_cast<ScSeqs*>(ctx)->values.push_back(static_cast<mx_msg*>(data)->aux);
  return 0;
}
int32_t sc_record_seq(void* ctx, void* data) {
  static_cast<ScSeqs*>(ctx)->values.push_back(static_cast<mx_frame_packet*>(data)->seq);
  return 0;
}
int32_t sc_keep_record(void* ctx, void* data) {
  static_cast<std::vector<mx_net_stat>*>(ctx)->push_back(*static_cast<mx_net_stat*>(data));
  return 0;
}
int32_t sc_keep_dict(void* ctx, void* data) {
  auto* kept = static_cast<std::vector<mx_variant_s*>*>(ctx);
  kept->push_back(mx_variant_retain(static_cast<mx_variant_s*>(data)));
  return 0;
}

class SendCellsTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    g_sc_now = 9000000;
    g_sc_session_seqs.clear();
    g_sc_acked.clear();
    mx_transport_clock_set(sc_test_clock);
    for (const mx_cell_class* c : {&kScSession, &kScController, &mx_rtp_packetizer_class})
      ASSERT_EQ(0, mx_cell_class_register(c));
    mx_variant_s* pp = mx_variant_new_dict();
    mx_vdict_set_int32(pp, "thread-default", 1);
    mx_vdict_set_int32(pp, "thread-max", 1);
    ASSERT_EQ(0, mx_cell_create(root(), &pool_cell_, "thread-pool", "send-road-pool", pp));
    mx_variant_release(pp);
    ASSERT_EQ(0, mx_cell_cycle_start(pool_cell_));
    pool_ = static_cast<mx_thread_pool*>(pool_cell_->priv);
    // No cell of the channel gets the pool: the test runs their tasks on it, one pass at a time.
    ASSERT_EQ(0, mx_cell_create(root(), &chan_, nullptr, "chan", nullptr));
    ASSERT_EQ(0, mx_cell_create(chan_, &session_, "test.send-road-session", "session", nullptr));
    mx_cell* reporter = nullptr;
    ASSERT_EQ(0, mx_cell_create(session_, &reporter, nullptr, "reporter", nullptr));
    report_stat_ = mx_cell_signal_new(reporter, "s_bitrate_ctrl_stat");
  }
  void TearDown() override {
    if (chan_)
      mx_cell_cycle_stop(chan_);
    for (mx_variant_s* d : qos_)
      mx_variant_release(d);
    mx_test::CoreTest::TearDown();
    mx_transport_clock_set(nullptr);
  }
  // The send control, and a track whose packet sender has the given params.
  void build(bool paced) {
    mx_variant_s* cp = mx_variant_new_dict();
    mx_vdict_set_str(cp, "congestion", "test.send-road-cc");
    ASSERT_EQ(0, mx_cell_create(chan_, &ctrl_cell_, "send-ctrl", "send-ctrl", cp));
    mx_variant_release(cp);
    ASSERT_EQ(0, mx_cell_create(chan_, nullptr, "recv-ctrl", "recv-ctrl", nullptr));
    ctrl_ = mx_send_ctrl_of(ctrl_cell_);
    ASSERT_NE(nullptr, ctrl_);
    ASSERT_NE(nullptr, ctrl_->pacer);
    ASSERT_NE(nullptr, ctrl_->br_ctrl);
    ASSERT_NE(nullptr, ctrl_->congestion);
    EXPECT_EQ(nullptr, ctrl_->retrans);  // only with "use-ack-retrans"
    mx_cell* stream = nullptr;
    ASSERT_EQ(0, mx_cell_create(chan_, &stream, nullptr, "video-out", nullptr));
    ASSERT_EQ(0, mx_cell_create(stream, &ft_, nullptr, "frame-transport", nullptr));
    mx_variant_s* sp = mx_variant_new_dict();
    mx_vdict_set_uint32(sp, "ssrc", 0x42);
    mx_vdict_set_bool(sp, "video", true);
    mx_vdict_set_bool(sp, "paced", paced);
    ASSERT_EQ(0, mx_cell_create(ft_, &sender_cell_, "packet-sender", "packet-sender", sp));
    mx_variant_release(sp);
    sender_ = mx_packet_sender_of(sender_cell_);
    ASSERT_NE(nullptr, sender_);
    mx_signal_connect(sender_cell_->s_out, sc_record_aux, &out_);
    mx_signal_connect(mx_cell_signal_get(ctrl_cell_, "s_pre_sent"), sc_record_seq, &pre_sent_);
    ASSERT_EQ(0, mx_cell_cycle_start(chan_));
  }
  void register_sender() {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, "index", 0x42);
    mx_vdict_set_bool(d, "reg", true);
    mx_vdict_set_uint8(d, "padding_priority", 1);
    mx_vdict_set_bool(d, "is_video", true);
    mx_vdict_set_ptr(d, "cell", sender_cell_);
    EXPECT_EQ(0, mx_cell_signal_emit(ctrl_cell_, "s_reg_sender", d));
    mx_variant_release(d);
  }
  mx_frame_packet* packet(uint32_t seq) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->ssrc = 0x42;
    p->seq = seq;
    p->transport_seq = static_cast<uint16_t>(seq);
    p->payload_len = 500;
    return p;
  }
  // Packets into the sender's s_in, then one pass of its task.
  void feed(uint32_t first, uint32_t count) {
    for (uint32_t s = first; s < first + count; ++s) {
      mx_frame_packet* p = packet(s);
      mx_signal_emit(sender_cell_->s_in, p);
      mx_frame_packet_unref(p);
    }
    run(sender_cell_);
  }
  // The connection reports these stored packets written.
  void written(std::initializer_list<uint16_t> seqs) {
    for (uint16_t s : seqs) {
      mx_frame_packet* p = stored(s);
      ASSERT_NE(nullptr, p) << s;
      mx_cell_signal_emit(ctrl_cell_, "s_on_sent", p);
      mx_frame_packet_unref(p);
    }
    run(ctrl_cell_);
  }
  void ack(uint16_t transport_seq) {
    mx_twcc_ack a{transport_seq, static_cast<uint64_t>(g_sc_now)};
    mx_cell_signal_emit(ctrl_cell_, "s_ack_packet", &a);
  }
  mx_frame_packet* stored(uint16_t seq) {  // a new reference
    std::lock_guard<std::recursive_mutex> g(sender_->lock);
    return mx_packet_buffer_find(sender_->ring, seq);
  }
  void run(mx_cell* cell) {
    ASSERT_EQ(0, mx_pool_task_run_sync(__func__, __LINE__, pool_, cell->pool_task));
  }
  int32_t in_flight() {
    std::lock_guard<std::mutex> g(ctrl_->shared->lock);
    return ctrl_->shared->in_flight;
  }
  int32_t pending_total() {
    std::lock_guard<std::mutex> g(ctrl_->shared->lock);
    return ctrl_->shared->pending_total;
  }

  mx_cell* pool_cell_ = nullptr;
  mx_thread_pool* pool_ = nullptr;
  mx_cell* chan_ = nullptr;
  mx_cell* session_ = nullptr;
  mx_signal* report_stat_ = nullptr;
  mx_cell* ctrl_cell_ = nullptr;
  mx_send_ctrl* ctrl_ = nullptr;
  mx_cell* ft_ = nullptr;
  mx_cell* sender_cell_ = nullptr;
  mx_packet_sender* sender_ = nullptr;
  ScSeqs out_, pre_sent_;
  std::vector<mx_variant_s*> qos_;
};

TEST_F(SendCellsTest, PacedPacketsReachTheSessionThroughTheSendControlAndThePacer) {
  build(true);
  register_sender();
  {
    std::lock_guard<std::mutex> g(ctrl_->reg_lock);
    EXPECT_TRUE(ctrl_->has_video);
    EXPECT_FALSE(ctrl_->has_audio);
  }
  feed(1, 3);
  // Stored, then queued at the pacer after the QoE's look.
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), pre_sent_.values);
  EXPECT_TRUE(out_.values.empty());
  EXPECT_EQ(3u, mx_pacer_queue_size(static_cast<mx_pacer*>(ctrl_->pacer->priv)));
  run(ctrl_->pacer);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), out_.values);
  EXPECT_EQ(3, in_flight());
  written({1, 2, 3});
  EXPECT_EQ(0, in_flight());
  EXPECT_EQ(3u, ctrl_->history->sent_packets);

  // An audio sender beside it in padding slot 0.
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "index", 0x77);
  mx_vdict_set_bool(d, "reg", true);
  mx_vdict_set_uint8(d, "padding_priority", 0);
  mx_vdict_set_bool(d, "is_audio", true);
  mx_vdict_set_ptr(d, "cell", ft_);
  EXPECT_EQ(0, mx_cell_signal_emit(ctrl_cell_, "s_reg_sender", d));
  mx_variant_release(d);
  // The video sender leaves by index only, as a stopping stream does: the pacer forgets it and
  // frees its slot, not the audio sender's.
  d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "index", 0x42);
  mx_vdict_set_bool(d, "reg", false);
  EXPECT_EQ(0, mx_cell_signal_emit(ctrl_cell_, "s_reg_sender", d));
  mx_variant_release(d);
  {
    std::lock_guard<std::mutex> g(ctrl_->reg_lock);
    ASSERT_EQ(1u, ctrl_->senders.size());
    EXPECT_EQ(ft_, ctrl_->senders[0].cell);
    EXPECT_FALSE(ctrl_->has_video);
    EXPECT_TRUE(ctrl_->has_audio);
  }
  auto* pacer = static_cast<mx_pacer*>(ctrl_->pacer->priv);
  {
    std::lock_guard<std::mutex> g(pacer->reg_lock);
    EXPECT_EQ(1u, pacer->senders.size());
    EXPECT_EQ(1u, pacer->senders.count(0x77));
    EXPECT_EQ(0x77, pacer->priority[0]);
    EXPECT_EQ(-1, pacer->priority[1]);
  }
  // A registration without its cell is refused.
  d = mx_variant_new_dict();
  mx_vdict_set_bool(d, "reg", true);
  EXPECT_EQ(-1, mx_cell_signal_emit(ctrl_cell_, "s_reg_sender", d));
  mx_variant_release(d);
}

// Each track's sender hands its packets to the pacer from a thread of its own (and resends come
// from the feedback's): a packet handed over while another is on its way in is queued after it,
// where it was dropped without a word (one sound packet, or a few pictures', lost on loopback).
struct ScHeldIn {
  uint32_t seq = 1;  // the packet held on its way in
  std::atomic<bool> second_on_its_way{false};
  std::atomic<bool> held{false};
};
int32_t sc_hold_first(void* ctx, void* data) {
  auto* h = static_cast<ScHeldIn*>(ctx);
  if (static_cast<mx_frame_packet*>(data)->seq == h->seq && !h->held) {
    h->held = true;
    // The second thread's hand-over starts while this one is still on its way in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!h->second_on_its_way.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

TEST_F(SendCellsTest, PacketsHandedToThePacerFromTwoThreadsAtOnceAreAllQueued) {
  build(true);
  register_sender();
  auto* pacer = static_cast<mx_pacer*>(ctrl_->pacer->priv);
  // Into the send control (as a sender hands them on) and into the track's sender (as its
  // packetizers hand them in): both reach the pacer.
  for (bool into_sender : {false, true}) {
    SCOPED_TRACE(into_sender);
    mx_signal* in = into_sender ? sender_cell_->s_in : ctrl_cell_->s_in;
    const uint32_t base = into_sender ? 10 : 1;
    ScHeldIn held;
    held.seq = base;
    ASSERT_EQ(0, mx_signal_connect(in, sc_hold_first, &held));
    mx_frame_packet* first = packet(base);
    mx_frame_packet* second = packet(base + 1);
    std::thread other([&] {
      while (!held.held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      held.second_on_its_way = true;
      mx_signal_emit(in, second);
    });
    mx_signal_emit(in, first);
    other.join();
    mx_signal_disconnect(in, sc_hold_first, &held);
    if (into_sender)
      run(sender_cell_);
    EXPECT_EQ(into_sender ? 4u : 2u, mx_pacer_queue_size(pacer));
    mx_frame_packet_unref(first);
    mx_frame_packet_unref(second);
  }
}

TEST_F(SendCellsTest, ParkedPacketsGoOneByOneAsWrittenReportsFreeRoom) {
  build(false);
  feed(0, 770);  // 769 go out (the count passes 768), the last one parks
  EXPECT_EQ(769u, out_.values.size());
  EXPECT_EQ(769, in_flight());
  EXPECT_EQ(1, pending_total());
  written({0});  // 768 in flight: no room yet
  EXPECT_TRUE(g_sc_session_seqs.empty());
  written({1});  // 767: the parked packet goes to the session
  EXPECT_EQ(std::vector<uint32_t>{769}, g_sc_session_seqs);
  EXPECT_EQ(768, in_flight());
  written({2, 769});  // the resent packet written too: nothing is parked any more
  EXPECT_EQ(1u, g_sc_session_seqs.size());
  EXPECT_EQ(0, pending_total());
  EXPECT_EQ(766, in_flight());

  // Parked again, then acknowledged before room frees up: dropped instead of sent.
  feed(770, 4);  // 770 to 772 go out, 773 parks
  EXPECT_EQ(1, pending_total());
  mx_frame_packet* p = stored(773);
  p->acked = 1;
  mx_frame_packet_unref(p);
  written({3, 4});
  EXPECT_EQ(1u, g_sc_session_seqs.size());
  EXPECT_EQ(0, pending_total());
  EXPECT_EQ(767, in_flight());

  feed(774, 3);  // 774 and 775 go out, 776 parks
  EXPECT_EQ(1, pending_total());
  // A stopping sender hands its pending list to the send control, which clears it.
  mx_cell_cycle_stop(sender_cell_);
  EXPECT_EQ(0, pending_total());
  std::lock_guard<std::mutex> g(ctrl_->shared->lock);
  EXPECT_TRUE(mx_dlist_is_empty(&ctrl_->shared->global));
}

TEST_F(SendCellsTest, AcknowledgementsReachTheControllerOnceAndItsDecisionsThePacer) {
  build(true);
  register_sender();
  feed(10, 2);
  run(ctrl_->pacer);
  written({10, 11});
  ack(11);
  ack(11);  // nothing left unreported
  ack(99);  // never sent
  EXPECT_EQ(std::vector<uint16_t>{11}, g_sc_acked);
  mx_frame_packet* p = stored(11);
  EXPECT_EQ(1, p->acked);
  mx_frame_packet_unref(p);
  auto* pacer = static_cast<mx_pacer*>(ctrl_->pacer->priv);
  std::lock_guard<std::mutex> g(pacer->lock);
  EXPECT_EQ(4321, pacer->pacing_kbps);
}

TEST_F(SendCellsTest, TheSecondlyReportReachesTheSendersAndTheProperty) {
  build(true);
  register_sender();
  std::vector<mx_net_stat> records;
  mx_signal_connect(mx_cell_signal_get(ctrl_cell_, "s_net_stat"), sc_keep_record, &records);
  feed(0, 10);
  run(ctrl_->pacer);
  written({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (uint16_t s : {0, 1, 2, 3, 4, 5, 8, 9})  // one run of two losses
    ack(s);
  for (int64_t rtt : {120, 140})
    mx_cell_signal_emit(ctrl_cell_, "s_update_rtt", &rtt);
  run(ctrl_cell_);
  EXPECT_TRUE(records.empty());  // not due before a second has passed
  g_sc_now += 1000;
  run(ctrl_cell_);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(80, records[0].rtt_avg);  // the first samples count as 80 ms at most
  {
    std::lock_guard<std::recursive_mutex> g(sender_->lock);
    EXPECT_EQ(records[0].rtt_avg, sender_->net.rtt_avg);
    EXPECT_EQ(records[0].loss_rate, sender_->net.loss_rate);
  }
  cycle();  // the core's pass sets the property
  mx_variant_s* stat = mx_property_peek(mx_cell_property_find(ctrl_cell_, "send-stat"));
  ASSERT_EQ(MX_VT_DICT, mx_variant_type(stat));
  EXPECT_EQ(10, mx_vdict_get_uint16(stat, "expected_send", 0));
  EXPECT_EQ(2, mx_vdict_get_uint16(stat, "loss_pkt", 0));
  EXPECT_FLOAT_EQ(0.2f, mx_vdict_get_float(stat, "loss_rate", 0));
  mx_variant_release(stat);
}

// The loss of first sends the senders' rounds are counted from is read over a window three
// windows back (feedback has come for it by then). A window of 50 that lost 20 after one that
// lost none is one window of 100 that lost 20: its 98th percentile reads 0.2, not 0.4.
TEST_F(SendCellsTest, TheSecondlyReportCountsAWindowOfFewFirstSendsWithTheOneBefore) {
  build(true);
  register_sender();
  std::vector<mx_net_stat> records;
  mx_signal_connect(mx_cell_signal_get(ctrl_cell_, "s_net_stat"), sc_keep_record, &records);
  constexpr uint16_t kWindow = 50;
  for (uint16_t w = 0; w < 5; ++w) {
    const uint16_t first = static_cast<uint16_t>(w * kWindow);
    feed(first, kWindow);
    run(ctrl_->pacer);
    for (uint16_t s = first; s < first + kWindow; ++s) {
      mx_frame_packet* p = stored(s);
      ASSERT_NE(nullptr, p) << s;
      p->first_transport_seq = s;  // as the session writes a first send
      mx_cell_signal_emit(ctrl_cell_, "s_on_sent", p);
      mx_frame_packet_unref(p);
    }
    run(ctrl_cell_);
    for (uint16_t s = first; s < first + kWindow; ++s) {
      if (w != 1 || s % kWindow < 10 || s % kWindow >= 30)  // the second window loses 20
        ack(s);
    }
    g_sc_now += 1000;
    run(ctrl_cell_);
  }
  ASSERT_EQ(5u, records.size());
  EXPECT_NEAR(0.2, records.back().loss_origin, 0.001);
}

TEST_F(SendCellsTest, TheSendersCountersFollowARunAndAreClearedAtStop) {
  build(false);
  auto counters = [this] {
    mx_variant_s* d = mx_property_get_value(mx_cell_property_find(sender_cell_, "send-counters"));
    std::vector<uint64_t> v;
    for (const char* k : {"packets", "bytes", "nack-resends", "refused-resends", "padding-packets",
                          "padding-bytes", "parked"})
      v.push_back(mx_vdict_get_uint64(d, k, 99));
    mx_variant_release(d);
    return v;
  };
  EXPECT_EQ((std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 0}), counters());
  feed(0, 4);
  mx_frame_packet* first = stored(0);
  ASSERT_NE(nullptr, first);
  const uint64_t len = mx_msg_len(first->message);
  mx_frame_packet_unref(first);
  EXPECT_EQ(0, mx_cell_signal_emit(sender_cell_, "s_nack", mx_pacer_seq_data(2)));
  mx_frame_packet* acked = stored(3);
  acked->acked = 1;
  mx_frame_packet_unref(acked);
  EXPECT_EQ(0, mx_cell_signal_emit(sender_cell_, "s_nack", mx_pacer_seq_data(3)));  // refused
  EXPECT_EQ(0, mx_cell_signal_emit(sender_cell_, "s_time2send", mx_pacer_seq_data(1)));
  // Padding walks from the newest packet: 3 and 2 are newer than the last one timed (1), so 1 and
  // 0 go, 500 bytes each.
  int32_t budget = 1200;
  EXPECT_EQ(0, mx_cell_signal_emit(sender_cell_, "s_time2sendpadding", &budget));
  EXPECT_EQ(200, budget);
  // 8 in flight now: 761 more go out, the next one parks.
  feed(100, 762);
  EXPECT_EQ(1, pending_total());
  const uint64_t handed = 4 + 1 + 1 + 2 + 761;
  EXPECT_EQ((std::vector<uint64_t>{handed, handed * len, 1, 1, 2, 1000, 1}), counters());
  EXPECT_EQ(handed, out_.values.size());

  mx_cell_cycle_stop(sender_cell_);
  ASSERT_EQ(0, mx_cell_cycle_start(sender_cell_));
  EXPECT_EQ((std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 0}), counters());
}

TEST_F(SendCellsTest, StoredPacketsExpireOnTheSendersOwnPass) {
  build(true);
  feed(5, 1);
  g_sc_now += 5000;
  feed(6, 1);
  g_sc_now += 5500;  // 10.5 s after the first, 5.5 s after the second
  run(sender_cell_);
  mx_frame_packet* gone = stored(5);
  mx_frame_packet* kept = stored(6);
  EXPECT_EQ(nullptr, gone);
  EXPECT_NE(nullptr, kept);
  mx_frame_packet_unref(gone);
  mx_frame_packet_unref(kept);
  EXPECT_EQ(-106, mx_cell_signal_emit(sender_cell_, "s_time2send", mx_pacer_seq_data(5)));
}

TEST_F(SendCellsTest, BitrateControlCommandsTheRegisteredCodec) {
  build(true);
  mx_cell* pk = nullptr;
  mx_variant_s* pp = mx_variant_new_dict();
  mx_vdict_set_bool(pp, "send", true);
  mx_vdict_set_bool(pp, "video", true);
  mx_vdict_set_uint32(pp, "ssrc", 0x42);
  ASSERT_EQ(0, mx_cell_create(ft_, &pk, "packetizer.rtp", "packetizer", pp));
  mx_variant_release(pp);
  mx_rtp_packetizer_of(pk)->packing_rate = 3000;  // as the packetizer measured it
  mx_cell* codec = nullptr;
  ASSERT_EQ(0, mx_cell_create(ft_->parent, &codec, nullptr, "codec", nullptr));
  mx_signal_connect(mx_cell_signal_new(codec, "s_video_qos"), sc_keep_dict, &qos_);

  mx_variant_s* reg = mx_variant_new_dict();
  mx_vdict_set_ptr(reg, "codec", codec);
  mx_vdict_set_bool(reg, "reg", true);
  mx_cell_signal_emit(ctrl_cell_, "s_reg_codec", reg);
  ASSERT_EQ(1u, qos_.size());
  EXPECT_EQ(2500000u, mx_vdict_get_uint32(qos_[0], "bitrate", 0));

  for (int64_t rtt : {60, 60})
    mx_cell_signal_emit(ctrl_cell_, "s_update_rtt", &rtt);
  g_sc_now += 1000;
  run(ctrl_cell_);  // the report puts the RTT average into the record
  mx_cc_decision d{};
  d.ssrc = 0x42;
  d.loss_percent = 10;
  d.estimated_rate = 1800;
  d.sending_rate = 1700;
  d.encoder_bitrate = 3000000;
  mx_signal_emit(ctrl_->congestion->s_out, &d);
  ASSERT_EQ(2u, qos_.size());
  EXPECT_EQ(3000000u - 512000u, mx_vdict_get_uint32(qos_[1], "bitrate", 0));
  EXPECT_TRUE(mx_vdict_get_bool(qos_[1], "shrink_br", false));
  {
    std::lock_guard<std::mutex> g(ctrl_->net_lock);
    EXPECT_EQ(1800, ctrl_->net->stat.estimated_rate);
    EXPECT_EQ(1700u, ctrl_->net->stat.sending_rate);
    EXPECT_EQ(1, ctrl_->net->stat.shrink);
  }
  // The session reporter's dict gets the bitrate control's view.
  mx_variant_s* report = mx_variant_new_dict();
  mx_signal_emit(report_stat_, report);
  EXPECT_TRUE(mx_vdict_get_bool(report, "shrink", false));
  EXPECT_EQ(3000000u / 1024, mx_vdict_get_uint32(report, "codec_br", 0));
  EXPECT_EQ(1800u, mx_vdict_get_uint32(report, "acked_br", 0));
  mx_variant_release(report);

  // Unregistered: a later decision finds no codec and commands nothing.
  mx_vdict_set_bool(reg, "reg", false);
  mx_cell_signal_emit(ctrl_cell_, "s_reg_codec", reg);
  mx_variant_release(reg);
  g_sc_now += 1000;
  mx_signal_emit(ctrl_->congestion->s_out, &d);
  EXPECT_EQ(2u, qos_.size());
}

}  // namespace
