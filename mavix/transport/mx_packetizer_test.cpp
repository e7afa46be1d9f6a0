// The packetizer base under a class of the test's own: frames become packets on s_out at once,
// or one input per pool run; queued frames are released at stop; the receive side joins
// packets through the accept and depacketize slots.
#include "transport/mx_packetizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

int32_t two_packets(mx_cell* cell, mx_media_frame*, std::vector<mx_frame_packet*>* out) {
  auto* p = static_cast<mx_packetizer*>(cell->priv);
  for (int i = 0; i < 2; ++i) {
    mx_frame_packet* pk = mx_frame_packet_alloc(kMxRtpMsgId);
    pk->ssrc = p->ssrc;
    pk->seq = static_cast<uint32_t>(out->size());
    out->push_back(pk);
  }
  return 0;
}

// Receive side: a frame out of every second packet.
bool every_second(mx_cell*, void** current, mx_frame_packet* packet) {
  if (!*current) {
    *current = mx_frame_packet_ref(packet);  // kept until its partner comes
    return false;
  }
  mx_frame_packet_unref(static_cast<mx_frame_packet*>(*current));
  *current = packet;
  return true;
}
int32_t make_frame(mx_cell*, void*, mx_media_frame** out) {
  *out = mx_media_frame_new(nullptr);
  return 0;
}

void* test_new(mx_cell* cell) {
  auto* p = new mx_packetizer();
  mx_packetizer_init(cell, p);
  p->packetize = two_packets;
  p->accept = every_second;
  p->depacketize = make_frame;
  return p;
}
void test_destroy(mx_cell* cell) {
  delete static_cast<mx_packetizer*>(cell->priv);
  cell->priv = nullptr;
}
const mx_cell_class kTestPacketizer = {
    "test.packetizer",   test_new, test_destroy,      mx_packetizer_setup,
    mx_packetizer_start, nullptr,  mx_packetizer_stop};

int32_t count_out(void* ctx, void*) {
  ++*static_cast<int*>(ctx);
  return 0;
}

class PacketizerTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    ASSERT_EQ(0, mx_cell_class_register(&kTestPacketizer));
    mx_cell* chan = nullptr;
    ASSERT_EQ(0, mx_cell_create(root(), &chan, nullptr, "chan", nullptr));
    mx_cell_create(chan, nullptr, nullptr, "send-ctrl", nullptr);
    mx_cell_create(chan, nullptr, nullptr, "recv-ctrl", nullptr);
    ASSERT_EQ(0, mx_cell_create(chan, &stream_, nullptr, "stream", nullptr));
    ASSERT_EQ(0, mx_cell_create(stream_, &transport_, nullptr, "frame-transport", nullptr));
  }
  mx_cell* make(bool send, bool async) {
    mx_variant_s* params = mx_variant_new_dict();
    mx_vdict_set_bool(params, "send", send);
    mx_vdict_set_bool(params, "async", async);
    mx_vdict_set_uint32(params, "ssrc", 0x7001);
    mx_cell* c = nullptr;
    EXPECT_EQ(0, mx_cell_create(transport_, &c, "test.packetizer", "packetizer", params));
    mx_variant_release(params);
    if (c)
      mx_signal_connect(c->s_out, count_out, &outputs_);
    return c;
  }
  mx_cell* stream_ = nullptr;
  mx_cell* transport_ = nullptr;
  int outputs_ = 0;
};

TEST_F(PacketizerTest, WithoutItsControlsSetupFails) {
  mx_cell* lone = nullptr;
  EXPECT_NE(0, mx_cell_create(root(), &lone, "packetizer", "lone", nullptr));
  EXPECT_EQ(nullptr, lone);
}

TEST_F(PacketizerTest, SynchronousSendEmitsEveryPacket) {
  mx_cell* c = make(true, true);  // asked asynchronous, but no pool: synchronous
  ASSERT_EQ(0, mx_cell_cycle_start(c));
  auto* p = static_cast<mx_packetizer*>(c->priv);
  EXPECT_FALSE(p->mode & MX_PACKETIZER_ASYNC);
  EXPECT_EQ(100, p->payload_offset);
  mx_media_frame* f = mx_media_frame_new(nullptr);
  mx_signal_emit(c->s_in, f);
  EXPECT_EQ(2, outputs_);
  mx_media_frame_unref(f);
}

TEST_F(PacketizerTest, AsynchronousInputsOneARunAndReleasedAtStop) {
  mx_variant_s* pp = mx_variant_new_dict();
  mx_vdict_set_int32(pp, "thread-default", 1);
  mx_cell* pool_cell = nullptr;
  ASSERT_EQ(0, mx_cell_create(root(), &pool_cell, "thread-pool", "transport-pool", pp));
  mx_variant_release(pp);
  ASSERT_EQ(0, mx_cell_cycle_start(pool_cell));
  mx_cell* c = make(true, true);
  c->pool = static_cast<mx_thread_pool*>(pool_cell->priv);
  ASSERT_EQ(0, mx_cell_cycle_start(c));
  auto* p = static_cast<mx_packetizer*>(c->priv);
  EXPECT_TRUE(p->mode & MX_PACKETIZER_ASYNC);
  c->pool = nullptr;  // the test runs the inputs itself
  int64_t live = mx_frame_packet_live_count();
  std::vector<mx_media_frame*> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(mx_media_frame_new(nullptr));
    mx_signal_emit(c->s_in, frames.back());
    mx_media_frame_unref(frames.back());  // the queue holds its own reference
  }
  EXPECT_EQ(0, outputs_);
  EXPECT_TRUE(mx_packetizer_run_one(p));
  EXPECT_EQ(2, outputs_);
  EXPECT_TRUE(mx_packetizer_run_one(p));   // one more waits
  EXPECT_FALSE(mx_packetizer_run_one(p));  // the last one
  EXPECT_EQ(6, outputs_);
  EXPECT_FALSE(mx_packetizer_run_one(p));
  EXPECT_EQ(live, mx_frame_packet_live_count());  // every packet was released after its emit
  mx_media_frame* queued = mx_media_frame_new(nullptr);
  mx_signal_emit(c->s_in, queued);
  mx_cell_cycle_stop(c);  // the queued frame goes to its release function
  EXPECT_TRUE(p->queue.empty());
  mx_media_frame_unref(queued);
}

TEST_F(PacketizerTest, ReceiveSideJoinsThroughAcceptAndDepacketize) {
  mx_cell* c = make(false, false);
  ASSERT_EQ(0, mx_cell_cycle_start(c));
  for (uint32_t s = 0; s < 4; ++s) {
    mx_frame_packet* pk = mx_frame_packet_alloc(kMxRtpMsgId);
    pk->seq = s;
    mx_signal_emit(c->s_in, pk);
    mx_frame_packet_unref(pk);
  }
  EXPECT_EQ(2, outputs_);
  EXPECT_EQ(nullptr, static_cast<mx_packetizer*>(c->priv)->current);
}

}  // namespace
