// Packages written by the packet writer travel through the RTP cells as the engine sends them
// (mx_rtp_video_pack: header extensions and payload) and receives them (mx_rtp_video_unpack:
// the legacy header rebuilt in front of the payload), and the frame package reads them back to
// the same frame bytes, with and without lost packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"
#include "plugins/video_coding/video_packet_sender.h"
#include "plugins/video_coding/video_pkg_test_util.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_rtp_packetizer.h"

namespace {

using vpk_test::Bytes;

int32_t vrt_keep(void* ctx, void* data) {
  static_cast<std::vector<mx_frame_packet*>*>(ctx)->push_back(
      mx_frame_packet_ref(static_cast<mx_frame_packet*>(data)));
  return 0;
}

// The send callback of the stream encoder cell: the record goes to the packetizer's input.
void vrt_send(void* owner, const mx_video_pkg_record* rec, uint32_t) {
  auto* cell = static_cast<mx_cell*>(owner);
  EXPECT_EQ(0, mx_signal_emit(cell->s_in, const_cast<mx_video_pkg_record*>(rec)));
}

class VideoPkgRtpTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    mx_transport_clock_set(nullptr);
    ASSERT_EQ(0, mx_cell_class_register(&mx_rtp_packetizer_class));
    mx_cell* c = nullptr;
    ASSERT_EQ(0, mx_cell_create(root(), &channel_, nullptr, "ch", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &c, nullptr, "send-ctrl", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &c, nullptr, "recv-ctrl", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &stream_, nullptr, "stream", nullptr));
    ASSERT_EQ(0, mx_cell_create(stream_, &transport_, nullptr, "frame-transport", nullptr));
    tx_ = make("tx", "send");
    rx_ = make("rx", "recv");
    ASSERT_TRUE(tx_ && rx_);
    mx_signal_connect(tx_->s_out, vrt_keep, &sent_);
  }
  void TearDown() override {
    for (mx_frame_packet* p : sent_)
      mx_frame_packet_unref(p);
    for (mx_cell* cell : {tx_, rx_}) {
      if (!cell)
        continue;
      mx_cell_cycle_stop(cell);
      mx_cell_destroy_child(transport_, cell);
    }
    mx_test::CoreTest::TearDown();
  }
  mx_cell* make(const char* id, const char* direction) {
    mx_variant_s* params = mx_variant_new_dict();
    mx_vdict_set_bool(params, "video", true);
    mx_vdict_set_bool(params, direction, true);
    mx_vdict_set_uint32(params, "ssrc", 0x00012AA1);  // sub type 2 in bits 12-15
    mx_cell* cell = nullptr;
    mx_cell_create(transport_, &cell, "packetizer.rtp", id, params);
    mx_variant_release(params);
    if (cell) {
      EXPECT_EQ(0, mx_cell_cycle_start(cell));
    }
    return cell;
  }
  // A sent packet received again: the package as the RTP layer hands it to the jitter buffer.
  Bytes receive(mx_frame_packet* out) {
    Bytes wire(out->header, mx_msg_pos(out->message)->write);
    mx_msg* m = mx_msg_alloc();
    mx_buffer_pos* pos = mx_msg_pos(m);
    memcpy(pos->write, wire.data(), wire.size());
    pos->write += wire.size();
    mx_frame_packet* in = mx_frame_packet_new(m, kMxRtpMsgId);
    EXPECT_EQ(0, mx_signal_emit(mx_cell_signal_get(rx_, "s_parse"), in));
    mx_buffer_pos* rp = mx_msg_pos(in->message);
    Bytes pkg(rp->read, rp->write);
    mx_frame_packet_unref(in);
    return pkg;
  }
  mx_cell* channel_ = nullptr;
  mx_cell* stream_ = nullptr;
  mx_cell* transport_ = nullptr;
  mx_cell* tx_ = nullptr;
  mx_cell* rx_ = nullptr;
  std::vector<mx_frame_packet*> sent_;
};

TEST_F(VideoPkgRtpTest, WrittenFramesComeBackThroughTheRtpCells) {
  mx_video_config cfg = vpk_test::config_with(1200, 25, 2, 300, 150);
  cfg.BigFrameCut = 1;
  cfg.sub_video = 1;
  VideoPacketSender sender;
  mx_video_packet_sender_init(&sender, tx_, vrt_send, &cfg);
  Start(&sender);
  VideoPacketWriter w;
  mx_video_packet_writer_init(&w, &sender, &cfg);
  Reset(&w, 3, 30, 1000);
  mx_video_packet_writer_mark_changed(&w);
  std::mt19937 rng(65);
  struct Case {
    size_t size;
    int32_t frame_type, gop_type, skip;
    uint16_t crop_x;
    bool lose;
  };
  const Case cases[] = {
      {5000, 0, 1, 0, 0, false},   {5000, 0, 1, 0, 0, true},  {900, 1, 1, 0, 4, true},
      {12, 1, 1, 0, 0, false},     {30000, 3, 7, 2, 0, true}, {200000, 0, 1, 0, 8, true},
      {200000, 4, 1, 5, 0, false}, {64000, 2, 1, 0, 0, true},
  };
  uint8_t fidx = 0;
  bool lost_any = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, type " << c.frame_type);
    Bytes data = vpk_test::pattern_bytes(c.size, fidx);
    mx_video_send_frame f =
        vpk_test::send_frame(data, c.frame_type, fidx, 40000u + fidx * 33u, 3, 33);
    ++fidx;
    f.gop_type = c.gop_type;
    f.crop_x = c.crop_x;
    f.pre_enc_skip = c.skip;
    for (mx_frame_packet* p : sent_)
      mx_frame_packet_unref(p);
    sent_.clear();
    ASSERT_EQ(0, Packetize(&w, &f));
    ASSERT_FALSE(sent_.empty());
    std::vector<Bytes> received;
    for (mx_frame_packet* p : sent_)
      received.push_back(receive(p));
    if (c.size < 16) {
      // Sent twice: both copies, only one counted.
      ASSERT_EQ(received.size(), 2u);
      EXPECT_EQ(received[0], received[1]);
    }
    Bytes joined;
    size_t at = 0;
    while (at < received.size()) {
      const Bytes& head = received[at];
      size_t n = head[7], m = head[8];
      size_t group = c.size < 16 ? 2 : n + m;
      ASSERT_LE(at + group, received.size());
      std::vector<size_t> order(group);
      for (size_t i = 0; i < group; ++i)
        order[i] = at + i;
      std::shuffle(order.begin(), order.end(), rng);
      if (c.lose)
        order.resize(group - std::min<size_t>(m, 1 + rng() % 2));
      vpk_test::ReadBack back(received, order, head);
      const FrameForDec* rec = back.rec;
      ASSERT_EQ(back.pkg->m_nNetPkgType, kMxFramePkgComplete) << "n " << n << " m " << m;
      bool data_lost = false;
      for (size_t i = at; i < at + n && c.size >= 16; ++i)
        data_lost = data_lost || std::find(order.begin(), order.end(), i) == order.end();
      if (data_lost) {
        EXPECT_EQ(back.pkg->recovered, 1);  // also when enough packages came before the lost
      }
      lost_any = lost_any || data_lost;
      EXPECT_EQ(rec->timestamp, f.timestamp);
      EXPECT_EQ(rec->fidx, f.fidx);
      EXPECT_EQ(rec->sub_type, 2);
      Bytes got = back.bytes();
      if (back.cuts > 1) {
        joined.insert(joined.end(), got.begin(), got.end());
      } else {
        EXPECT_TRUE(vpk_test::frame_with_padding(got, data, static_cast<int>(n)));
        EXPECT_EQ(rec->quality, 33u);
        EXPECT_EQ(rec->crop_x, c.crop_x);
        EXPECT_EQ(rec->ref_index, static_cast<uint32_t>(static_cast<uint8_t>(f.ref_index)));
        joined = data;
      }
      at += group;
    }
    EXPECT_EQ(joined, data);
  }
  EXPECT_TRUE(lost_any);
  mx_video_packet_writer_destroy(&w);
}

}  // namespace
