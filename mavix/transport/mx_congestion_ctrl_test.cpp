// The congestion-control base under a controller class of the test's own: acknowledged packets
// reach the controller's input slot, its decisions leave on s_out, and the session's socket
// throughput is read from "speed-kpbs".
#include "transport/mx_congestion_ctrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_frame_packet.h"

namespace {

struct TestController {
  mx_congestion_ctrl base;  // first: the base reads the cell's private data as its own
  int inputs;
};

int32_t controller_input(mx_cell* cell, void* data) {
  auto* c = static_cast<TestController*>(cell->priv);
  ++c->inputs;
  mx_cc_decision d{};
  d.ssrc = static_cast<mx_frame_packet*>(data)->ssrc;
  d.pacing_rate = 1000u * static_cast<uint32_t>(c->inputs);
  mx_signal_emit(cell->s_out, &d);
  return 0;
}

void* controller_new(mx_cell* cell) {
  auto* c = static_cast<TestController*>(mx_mem_alloc(sizeof(TestController)));
  mx_congestion_ctrl_init(cell, &c->base);
  c->base.input = controller_input;
  return c;
}
void controller_destroy(mx_cell* cell) {
  mx_mem_free(cell->priv);
  cell->priv = nullptr;
}
int32_t controller_setup(mx_cell* cell, mx_variant_s* params) {
  return mx_congestion_ctrl_setup(cell, params);
}
const mx_cell_class kTestController = {
    "test.controller",        controller_new, controller_destroy,     controller_setup,
    mx_congestion_ctrl_start, nullptr,        mx_congestion_ctrl_stop};

int32_t take_decision(void* ctx, void* data) {
  *static_cast<mx_cc_decision*>(ctx) = *static_cast<mx_cc_decision*>(data);
  return 0;
}

class CongestionCtrlTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_cell_class_register(&kTestController));
    ASSERT_EQ(0, mx_cell_create(root(), &channel_, nullptr, "chan", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &send_ctrl_, nullptr, "send-ctrl", nullptr));
  }
  void add_session(uint32_t send, uint32_t recv) {
    mx_cell* session = nullptr;
    ASSERT_EQ(0, mx_cell_create(channel_, &session, nullptr, "session", nullptr));
    mx_property* p = mx_cell_property_new_dict(session, "speed-kpbs", 0x3);
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, "send", send);
    mx_vdict_set_uint32(d, "recv", recv);
    mx_property_set_value(p, d);
    mx_variant_release(d);
  }
  mx_cell* channel_ = nullptr;
  mx_cell* send_ctrl_ = nullptr;
};

TEST_F(CongestionCtrlTest, ASpecialisedControllerGetsEveryAcknowledgement) {
  mx_cell* cc = nullptr;
  ASSERT_EQ(0, mx_cell_create(send_ctrl_, &cc, "test.controller", "congestion-ctrl", nullptr));
  ASSERT_EQ(0, mx_cell_cycle_start(cc));
  mx_cc_decision got{};
  mx_signal_connect(cc->s_out, take_decision, &got);
  for (uint32_t ssrc : {0x11u, 0x22u}) {
    mx_frame_packet p{};
    p.ssrc = ssrc;
    mx_signal_emit(cc->s_in, &p);
  }
  EXPECT_EQ(2, static_cast<TestController*>(cc->priv)->inputs);
  EXPECT_EQ(0x22u, got.ssrc);
  EXPECT_EQ(2000u, got.pacing_rate);
  mx_cell_cycle_stop(cc);
}

TEST_F(CongestionCtrlTest, SocketThroughputFromTheSession) {
  mx_cell* cc = nullptr;
  ASSERT_NE(nullptr, mx_cell_class_find("congestion-ctrl"));  // the built-in base
  ASSERT_EQ(0, mx_cell_create(send_ctrl_, &cc, "congestion-ctrl", "congestion-ctrl", nullptr));
  EXPECT_EQ(-1, mx_congestion_ctrl_poll_speed(cc));  // no session yet: the timer would stop
  add_session(5000, 7000);
  EXPECT_EQ(0, mx_congestion_ctrl_poll_speed(cc));
  auto* b = static_cast<mx_congestion_ctrl*>(cc->priv);
  EXPECT_EQ(5000u, b->send_kbps);
  EXPECT_EQ(7000u, b->recv_kbps);
  ASSERT_EQ(0, mx_cell_cycle_start(cc));
  EXPECT_NE(nullptr, cc->timers);  // the once-a-second reading is armed
  mx_cell_cycle_stop(cc);
}

// The fraction lost, as the send control's statistics carry it: a float (as the send control
// stores it) or a double; anything else counts as no loss.
TEST_F(CongestionCtrlTest, LossOriginFromTheStatistics) {
  mx_cell* cc = nullptr;
  ASSERT_EQ(0, mx_cell_create(send_ctrl_, &cc, "congestion-ctrl", "congestion-ctrl", nullptr));
  EXPECT_EQ(0, mx_congestion_ctrl_loss_origin(cc));  // no "send-stat" yet
  mx_property* stat = mx_cell_property_new(send_ctrl_, "send-stat", 0x3);
  ASSERT_NE(nullptr, stat);
  struct {
    const char* name;
    char type;  // 0: no entry; 'x': not a dict at all
    double value;
    double want;
  } cases[] = {
      {"float", MX_VT_FLOAT, 0.15, static_cast<double>(0.15f)},
      {"double", MX_VT_DOUBLE, 0.2, 0.2},
      {"float 0", MX_VT_FLOAT, 0, 0},
      {"int32", MX_VT_INT32, 7, 0},
      {"no entry", 0, 0, 0},
      {"not a dict", 'x', 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_variant_s* v = c.type == 'x' ? mx_variant_new_int32(5) : mx_variant_new_dict();
    if (c.type == MX_VT_FLOAT)
      mx_vdict_set_float(v, "loss_origin", static_cast<float>(c.value));
    else if (c.type == MX_VT_DOUBLE)
      mx_vdict_set_double(v, "loss_origin", c.value);
    else if (c.type == MX_VT_INT32)
      mx_vdict_set_int32(v, "loss_origin", static_cast<int32_t>(c.value));
    mx_property_set_value(stat, v);
    mx_variant_release(v);
    EXPECT_DOUBLE_EQ(c.want, mx_congestion_ctrl_loss_origin(cc));
  }
}

// A controller reads its send control's statistics on a pool thread while the core thread
// replaces them and the send control gains properties (its property map is rebuilt on the way):
// every read finds the property and one whole record that was set, never a released one.
TEST_F(CongestionCtrlTest, LossReadOnAPoolThreadWhileTheCoreThreadChangesStatistics) {
  mx_cell* cc = nullptr;
  ASSERT_EQ(0, mx_cell_create(send_ctrl_, &cc, "congestion-ctrl", "congestion-ctrl", nullptr));
  mx_property* stat = mx_cell_property_new(send_ctrl_, "send-stat", 0x3);
  ASSERT_NE(nullptr, stat);
  auto set_loss = [&](int k) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_float(d, "loss_origin", static_cast<float>(k % 1024 + 1) / 1024.0f);
    mx_property_set_value(stat, d);
    mx_variant_release(d);
  };
  set_loss(0);
  std::atomic<bool> started{false}, done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread pool([&] {
    started = true;
    while (!done.load()) {
      double steps = mx_congestion_ctrl_loss_origin(cc) * 1024;
      if (steps < 1 || steps > 1024 || steps != std::floor(steps))
        ++bad;
      ++reads;
    }
  });
  while (!started.load())
    std::this_thread::yield();
  for (int k = 1; k <= 3000; ++k) {
    set_loss(k);
    char name[32];
    snprintf(name, sizeof name, "cc-test-extra-%d", k);
    ASSERT_NE(nullptr, mx_cell_property_new(send_ctrl_, name, 0x1));
  }
  done = true;
  pool.join();
  EXPECT_EQ(0, bad.load());
  EXPECT_GT(reads.load(), 0);
  EXPECT_DOUBLE_EQ(static_cast<double>(3000 % 1024 + 1) / 1024, mx_congestion_ctrl_loss_origin(cc));
}

}  // namespace
