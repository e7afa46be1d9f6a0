// The transport's cells made by class name on a real pool: the pacer releases to a registered
// sender cell, the NACK controller emits its requests, the retransmission controller resends.
#include <gtest/gtest.h>

#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "core/mx_thread_pool.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_jitter_buffer.h"
#include "transport/mx_nack_ctrl.h"
#include "transport/mx_paced_sender.h"

namespace {

int64_t g_cells_now = 7000000;
int64_t cells_clock() {
  return g_cells_now;
}

struct Recorded {
  std::vector<uint32_t> values;
};

int32_t record_word(void* ctx, void* data) {
  static_cast<Recorded*>(ctx)->values.push_back(
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
  return 0;
}

int32_t record_array(void* ctx, void* data) {
  auto* arr = static_cast<mx_variant_s*>(data);
  for (uint32_t i = 0; i < mx_variant_array_size(arr); ++i)
    static_cast<Recorded*>(ctx)->values.push_back(
        mx_variant_get_uint16(mx_variant_array_peek(arr, i)));
  return 0;
}

class TransportCellsTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    g_cells_now = 7000000;
    mx_transport_clock_set(cells_clock);
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_int32(p, "thread-default", 1);
    mx_vdict_set_int32(p, "thread-max", 1);
    ASSERT_EQ(0, mx_cell_create(root(), &pool_cell_, "thread-pool", "transport-pool", p));
    mx_variant_release(p);
    ASSERT_EQ(0, mx_cell_cycle_start(pool_cell_));
    pool_ = static_cast<mx_thread_pool*>(pool_cell_->priv);
    // A stand-in for a packet sender: the two signals the controllers look up by name.
    ASSERT_EQ(0, mx_cell_create(root(), &sender_, nullptr, "sender", nullptr));
    mx_cell_signal_bind_ctx(sender_, "s_time2send", record_word, &sent_);
    mx_cell_signal_bind_ctx(sender_, "s_time2resend", record_word, &resent_);
  }
  void TearDown() override {
    for (mx_cell* c : made_)
      mx_cell_cycle_stop(c);
    mx_test::CoreTest::TearDown();
    mx_transport_clock_set(nullptr);
  }
  mx_cell* make(const char* cls, mx_variant_s* params = nullptr) {
    mx_cell* c = nullptr;
    EXPECT_NE(nullptr, mx_cell_class_find(cls)) << cls;
    EXPECT_EQ(0, mx_cell_create(root(), &c, cls, cls, params));
    if (!c)
      return nullptr;
    // No pool until the test runs the task itself: nothing runs behind the test's back.
    EXPECT_EQ(0, mx_cell_cycle_start(c));
    made_.push_back(c);
    return c;
  }
  mx_variant_s* reg_dict() {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, "index", 0x100);
    mx_vdict_set_bool(d, "reg", true);
    mx_vdict_set_ptr(d, "cell", sender_);
    mx_vdict_set_uint8(d, "padding_priority", 1);
    return d;
  }
  mx_cell* pool_cell_ = nullptr;
  mx_thread_pool* pool_ = nullptr;
  mx_cell* sender_ = nullptr;
  std::vector<mx_cell*> made_;
  Recorded sent_, resent_;
};

TEST_F(TransportCellsTest, PacedSenderReleasesToItsRegisteredSender) {
  mx_cell* pacer = make("paced-sender");
  ASSERT_NE(nullptr, pacer);
  mx_variant_s* d = reg_dict();
  EXPECT_EQ(0, mx_cell_signal_emit(pacer, "s_reg", d));
  mx_variant_release(d);
  int64_t outstanding = 0;
  mx_cell_signal_emit(pacer, "s_update_outstanding_bytes", &outstanding);
  for (uint16_t s : {40, 41}) {
    mx_frame_packet p{};
    p.ssrc = 0x100;
    p.seq = s;
    p.payload_len = 100;
    mx_cell_signal_emit(pacer, "s_in", &p);
  }
  pacer->pool = pool_;
  ASSERT_EQ(0, mx_pool_task_run_sync(__func__, __LINE__, pool_, pacer->pool_task));
  EXPECT_EQ((std::vector<uint32_t>{40, 41}), sent_.values);
  EXPECT_EQ(0u, mx_pacer_queue_size(static_cast<mx_pacer*>(pacer->priv)));
}

TEST_F(TransportCellsTest, NackCtrlEmitsItsRequests) {
  mx_cell* nack = make("nack-ctrl");
  ASSERT_NE(nullptr, nack);
  Recorded asked;
  mx_cell_signal_bind_ctx(nack, "s_send_nack", record_array, &asked);
  for (uint32_t s : {1, 4}) {
    mx_frame_packet p{};
    p.seq = s;
    p.payload_type = 102;
    mx_cell_signal_emit(nack, "s_on_received_pkt", &p);
  }
  int64_t rtt = 40;
  mx_cell_signal_emit(nack, "s_set_recv_rtt", &rtt);
  nack->pool = pool_;
  ASSERT_EQ(0, mx_pool_task_run_sync(__func__, __LINE__, pool_, nack->pool_task));
  mx_pool_task_cancel(__func__, __LINE__, nack->pool_task, true);  // its next runs are due
  EXPECT_EQ((std::vector<uint32_t>{2, 3}), asked.values);
}

// The NACK controller of sound that its decoder conceals asks only while a resend can come in
// before the jitter buffer lets the sound after the gap go on.
TEST_F(TransportCellsTest, NackCtrlOfConcealedSoundKnowsHowLongAResendIsOfUse) {
  struct {
    bool conceals;
    int64_t usable_ms;
  } const cases[] = {{false, -1}, {true, kMxJbufDirectMostMs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conceals);
    mx_variant_s* params = mx_variant_new_dict();
    mx_vdict_set_bool(params, "conceal-audio", c.conceals);
    mx_cell* nack = make("nack-ctrl", params);
    mx_variant_release(params);
    ASSERT_NE(nullptr, nack);
    EXPECT_EQ(c.usable_ms, static_cast<mx_nack_ctrl*>(nack->priv)->usable_ms);
  }
}

TEST_F(TransportCellsTest, RetransCtrlResendsThroughTheSender) {
  mx_cell* rc = make("retrans-ctrl");
  ASSERT_NE(nullptr, rc);
  mx_variant_s* d = reg_dict();
  mx_cell_signal_emit(rc, "s_reg", d);
  mx_variant_release(d);
  mx_variant_s* on = mx_variant_new_dict();
  mx_vdict_set_bool(on, "is_enable_resend", true);
  mx_vdict_set_uint32(on, "resend_max_counts", 10);
  mx_vdict_set_uint32(on, "resend_rtt_delta_time", 20);
  mx_vdict_set_uint32(on, "packet_history_buffer_size", 10000);
  mx_cell_signal_emit(rc, "s_set_resend_params", on);
  mx_variant_release(on);
  for (uint32_t s : {7, 9}) {
    mx_frame_packet p{};
    p.seq = s;
    p.ssrc = 0x100;
    p.payload_len = 10;
    mx_cell_signal_emit(rc, "s_in", &p);
  }
  EXPECT_EQ(std::vector<uint32_t>{8}, resent_.values);
}

}  // namespace
