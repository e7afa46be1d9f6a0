// The deliver cell's audio signals: what the audio device manager asks of it reaches the codecs
// and audio retransmission controllers of the registered streams, and the manager learns of the
// channel's deliver cell while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_test_util.h"
#include "transport/mx_receive_path.h"

namespace {

std::vector<std::string> g_dat_seen;

std::string dat_who(mx_cell* cell) {
  return std::string(cell->parent ? cell->parent->id : "") + "." + cell->id;
}

const char* const kDatNames[] = {"s_audio_rend_callback",   "s_audio_qos_arq",
                                 "s_audio_qos_codec",       "s_audio_jitter_arqdelay",
                                 "s_audio_jitter_fecdelay", "s_update_init_delay"};

// Notes "<parent>.<id>:<signal>=<int value or null>" for each signal it gets.
template <int N>
int32_t dat_note(void* ctx, void* data) {
  std::string line = dat_who(static_cast<mx_cell*>(ctx)) + ":" + kDatNames[N];
  line += data ? "=" + std::to_string(*static_cast<int32_t*>(data)) : "=null";
  g_dat_seen.push_back(line);
  return 0;
}

void* dat_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return nullptr;
}
int32_t dat_setup(mx_cell* cell, mx_variant_s*) {
  const mx_signal_fn fns[] = {dat_note<0>, dat_note<1>, dat_note<2>,
                              dat_note<3>, dat_note<4>, dat_note<5>};
  for (int i = 0; i < 6; ++i)
    mx_cell_signal_bind(cell, kDatNames[i], fns[i]);
  return 0;
}
const mx_cell_class kDatRec = {"dat.rec", dat_new, nullptr, dat_setup, nullptr, nullptr, nullptr};
// A receiver with the audio retransmission controller an audio receiver has.
int32_t dat_receiver_setup(mx_cell* cell, mx_variant_s* params) {
  mx_cell* arq = nullptr;
  dat_setup(cell, params);
  return mx_cell_create(cell, &arq, "dat.rec", "recv.audio-arq-ctrl", nullptr);
}
const mx_cell_class kDatReceiver = {"dat.receiver", dat_new, nullptr, dat_receiver_setup,
                                    nullptr,        nullptr, nullptr};

std::vector<mx_cell*> g_dat_deliver_cells;
int32_t dat_update_deliver(void*, void* data) {
  g_dat_deliver_cells.push_back(static_cast<mx_cell*>(data));
  return 0;
}

class DeliverAudioTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    mx_cell_class_clear_registered();
    ASSERT_EQ(0, mx_cell_class_register(&kDatRec));
    ASSERT_EQ(0, mx_cell_class_register(&kDatReceiver));
    g_dat_seen.clear();
    g_dat_deliver_cells.clear();
    mx_cell* mgr = nullptr;
    ASSERT_EQ(0, mx_cell_create(root(), &mgr, nullptr, "device-manager", nullptr));
    ASSERT_EQ(0, mx_cell_create(mgr, &audio_device_, nullptr, "audio-device", nullptr));
    mx_cell_signal_bind(audio_device_, "s_update_deliver_cell", dat_update_deliver);
    ASSERT_EQ(0, mx_cell_create(root(), &channel_, nullptr, "ch", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &deliver_, "packet-deliver", "packet-deliver", nullptr));
  }
  // The cells name their classes' registered copies: those go after the cells.
  void TearDown() override {
    mx_test::CoreTest::TearDown();
    mx_cell_class_clear_registered();
  }
  mx_cell* stream(const char* id, uint32_t ssrc) {
    mx_cell* st = nullptr;
    mx_cell* ft = nullptr;
    EXPECT_EQ(0, mx_cell_create(channel_, &st, nullptr, id, nullptr));
    mx_variant_s* p = mx_media_test::json(
        R"({"audio": true, "recv": true, "codec": {"type": "dat.rec"},
            "packetizer": {"type": "dat.rec"}, "jitter-buffer": {"type": "dat.rec"},
            "packet-receiver": {"type": "dat.receiver"}})");
    EXPECT_EQ(0, mx_cell_create(st, &ft, "frame-transport", "frame-transport", p));
    mx_variant_release(p);
    reg(ft, ssrc);
    return ft;
  }
  void reg(mx_cell* receiver, uint32_t ssrc) {
    mx_variant_s* v = mx_variant_new_dict();
    mx_vdict_set_ptr(v, "receiver", receiver);
    mx_vdict_set_uint32(v, "ssrc", ssrc);
    mx_cell_signal_emit(deliver_, "s_reg", v);
    mx_variant_release(v);
  }
  std::vector<std::string> emit(const char* name, void* data) {
    g_dat_seen.clear();
    mx_cell_signal_emit(deliver_, name, data);
    return g_dat_seen;
  }
  mx_cell* audio_device_ = nullptr;
  mx_cell* channel_ = nullptr;
  mx_cell* deliver_ = nullptr;
};

using DatLines = std::vector<std::string>;

TEST_F(DeliverAudioTest, AudioSignalsReachEachRegisteredStream) {
  stream("a1", 0x1234);  // an audio SSRC: its initial delay is recorded as 0
  stream("a2", 0x7001);
  int32_t v = 40;
  struct Case {
    const char* signal;
    void* data;
    DatLines seen;
  } cases[] = {
      {"s_do_audio_dec",
       nullptr,
       {"a1.codec:s_audio_rend_callback=0", "a2.codec:s_audio_rend_callback=null"}},
      {"s_do_audio_qos",
       &v,
       {"packet-receiver.recv.audio-arq-ctrl:s_audio_qos_arq=40", "a1.codec:s_audio_qos_codec=40",
        "packet-receiver.recv.audio-arq-ctrl:s_audio_qos_arq=40", "a2.codec:s_audio_qos_codec=40"}},
      {"s_do_audio_qos", nullptr, {}},
      {"s_set_audio_arqdelay",
       &v,
       {"a1.codec:s_audio_jitter_arqdelay=40", "a2.codec:s_audio_jitter_arqdelay=40"}},
      {"s_set_audio_fecdelay",
       &v,
       {"a1.codec:s_audio_jitter_fecdelay=40", "a2.codec:s_audio_jitter_fecdelay=40"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(c.seen, emit(c.signal, c.data));
  }
  reg(nullptr, 0x7001);  // unregistered
  EXPECT_EQ((DatLines{"a1.codec:s_audio_jitter_fecdelay=40"}), emit("s_set_audio_fecdelay", &v));
}

TEST_F(DeliverAudioTest, TheAudioDeviceManagerLearnsOfTheChannelsDeliverCellOnly) {
  mx_cell* other = nullptr;
  ASSERT_EQ(0, mx_cell_create(channel_, &other, "packet-deliver", "packet-deliver-2", nullptr));
  ASSERT_EQ(0, mx_cell_cycle_start(deliver_));
  ASSERT_EQ(0, mx_cell_cycle_start(other));
  mx_cell_cycle_stop(other);
  mx_cell_cycle_stop(deliver_);
  mx_cell_destroy_child(channel_, other);
  mx_cell_destroy_child(channel_, deliver_);
  EXPECT_EQ((std::vector<mx_cell*>{deliver_, deliver_, nullptr, nullptr}), g_dat_deliver_cells);
}

}  // namespace
