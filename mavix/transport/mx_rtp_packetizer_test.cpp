// The RTP packetizer: legacy video packages sent as RTP packets with header extensions and
// unpacked on the receiving side into the same package header in front of the payload; the
// message stream's packets; the setup rules and the refusals of the receive side.
#include "transport/mx_rtp_packetizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_rtp_ext.h"
#include "rtp/mx_video_pkg_header.h"
#include "transport/mx_frame_packet.h"

namespace {

using RtpzBytes = std::vector<uint8_t>;

struct RtpzSent {
  std::vector<mx_frame_packet*> packets;
  ~RtpzSent() {
    for (mx_frame_packet* p : packets)
      mx_frame_packet_unref(p);
  }
};

int32_t rtpz_test_keep(void* ctx, void* data) {
  static_cast<RtpzSent*>(ctx)->packets.push_back(
      mx_frame_packet_ref(static_cast<mx_frame_packet*>(data)));
  return 0;
}

RtpzBytes rtpz_test_wire(mx_frame_packet* p) {
  return RtpzBytes(p->header, mx_msg_pos(p->message)->write);
}

// A received message holding `wire` from the start of its buffer, as a connection hands it on.
mx_frame_packet* rtpz_test_received(const RtpzBytes& wire) {
  mx_msg* m = mx_msg_alloc();
  mx_buffer_pos* pos = mx_msg_pos(m);
  memcpy(pos->write, wire.data(), wire.size());
  pos->write += wire.size();
  return mx_frame_packet_new(m, kMxRtpMsgId);
}

RtpzBytes rtpz_test_readable(mx_frame_packet* p) {
  mx_buffer_pos* pos = mx_msg_pos(p->message);
  return RtpzBytes(pos->read, pos->write);
}

// Base of a package: time stamp, sub type 7, then bytes 5..11.
RtpzBytes rtpz_test_base(uint32_t ts,
                         uint8_t frame_priv,
                         uint8_t pidx,
                         uint8_t n,
                         uint8_t m,
                         uint8_t kind) {
  RtpzBytes b(4);
  memcpy(b.data(), &ts, 4);
  for (uint8_t x : {uint8_t{7}, frame_priv, pidx, n, m, kind, uint8_t{3}, uint8_t{9}})
    b.push_back(x);
  return b;
}

struct RtpzPackage {
  RtpzBytes bytes;
  mx_video_pkg_record rec{};
  RtpzPackage(RtpzBytes header, int info_at, const RtpzBytes& payload) : bytes(std::move(header)) {
    uint32_t header_len = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    rec.length = static_cast<uint32_t>(bytes.size());
    rec.header = bytes.data();
    rec.index = bytes.data() + 6;
    rec.typed = bytes.data() + 12;
    rec.info = info_at >= 0 ? bytes.data() + info_at : nullptr;
    rec.header_len = header_len;
  }
};

class RtpPacketizerTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    mx_transport_clock_set(nullptr);
    ASSERT_EQ(0, mx_cell_class_register(&mx_rtp_packetizer_class));
    ASSERT_EQ(0, mx_cell_create(root(), &channel_, nullptr, "ch", nullptr));
    mx_cell* c = nullptr;
    ASSERT_EQ(0, mx_cell_create(channel_, &c, nullptr, "send-ctrl", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &c, nullptr, "recv-ctrl", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &stream_, nullptr, "stream", nullptr));
    ASSERT_EQ(0, mx_cell_create(stream_, &transport_, nullptr, "frame-transport", nullptr));
  }
  void TearDown() override {
    for (mx_cell* cell : made_) {
      mx_cell_cycle_stop(cell);
      mx_cell_destroy_child(transport_, cell);
    }
    mx_test::CoreTest::TearDown();
  }
  // A packetizer of the RTP class with the given params; null when setup refused (rc kept).
  mx_cell* make(const char* id,
                std::initializer_list<const char*> flags,
                int64_t payload = -1,
                uint32_t ssrc = 0x00017AA1) {
    mx_variant_s* params = mx_variant_new_dict();
    for (const char* f : flags)
      mx_vdict_set_bool(params, f, true);
    if (payload >= 0)
      mx_vdict_set_uint32(params, "payload", static_cast<uint32_t>(payload));
    mx_vdict_set_uint32(params, "ssrc", ssrc);
    mx_vdict_set_uint64(params, "uin", 8801);  // the member of the track
    mx_cell* cell = nullptr;
    last_rc_ = mx_cell_create(transport_, &cell, "packetizer.rtp", id, params);
    mx_variant_release(params);
    if (cell) {
      made_.push_back(cell);
      EXPECT_EQ(0, mx_cell_cycle_start(cell));
    }
    return cell;
  }
  mx_cell* channel_ = nullptr;
  mx_cell* stream_ = nullptr;
  mx_cell* transport_ = nullptr;
  std::vector<mx_cell*> made_;
  int32_t last_rc_ = 0;
};

TEST_F(RtpPacketizerTest, SetupByMediaAndPayloadType) {
  struct {
    const char* name;
    std::initializer_list<const char*> flags;
    int64_t payload;
    int32_t rc;
    int32_t payload_type;
    bool parses;
  } cases[] = {
      {"video without payload", {"video"}, -1, 0, 102, true},
      {"video 96", {"video"}, 96, 0, 96, false},
      {"video 97", {"video"}, 97, 0, 97, false},
      {"video 100", {"video"}, 100, -1, 0, false},
      {"message", {"msg"}, -1, 0, 94, true},
      {"audio (Opus of the outside audio engine)", {"audio"}, -1, 0, 111, true},
      {"none", {}, -1, -1, 0, false},
  };
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    char id[16];
    snprintf(id, sizeof id, "p%d", i++);
    mx_cell* cell = make(id, c.flags, c.payload);
    EXPECT_EQ(c.rc, last_rc_);
    if (c.rc != 0) {
      EXPECT_EQ(nullptr, cell);
      EXPECT_EQ(nullptr, mx_cell_find_child(transport_, id));
      continue;
    }
    ASSERT_NE(nullptr, cell);
    mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell);
    EXPECT_EQ(c.payload_type, r->payload_type);
    EXPECT_EQ(c.payload_type, r->source->payload_type);
    EXPECT_EQ(c.parses, mx_cell_signal_get(cell, "s_parse") != nullptr);
    EXPECT_EQ(0x00017AA1u, r->source->ssrc);
  }
}

// An audio frame leaves as one packet of payload type 111 with its capture time and latency
// budget; the receive side reads both back, and a packet cut inside its header is refused.
TEST_F(RtpPacketizerTest, AudioFramesRoundTripWithTheirCaptureTime) {
  mx_cell* tx = make("atx", {"audio", "send"}, -1, 0x000111A1);
  mx_cell* rx = make("arx", {"audio", "recv"}, -1, 0x000111A4);
  ASSERT_TRUE(tx && rx);
  RtpzSent sent;
  mx_signal_connect(tx->s_out, rtpz_test_keep, &sent);
  const RtpzBytes opus = {0x78, 1, 2, 3, 4, 5, 6, 7, 8};
  mx_audio_pkg pkg{opus.data(), static_cast<int32_t>(opus.size()), 123456, 960 * 7};
  ASSERT_EQ(0, mx_signal_emit(tx->s_in, &pkg));
  mx_audio_pkg empty{opus.data(), 0, 1, 2};
  ASSERT_EQ(0, mx_signal_emit(tx->s_in, &empty));  // nothing to send: nothing sent
  ASSERT_EQ(1u, sent.packets.size());
  mx_frame_packet* out = sent.packets[0];
  EXPECT_EQ(111, out->header[1] & 0x7F);
  EXPECT_EQ(123456u, out->capture_time);
  // The connector writes the upstream budget into the latency slot at send time (20 and
  // 300 ms, in units of 10 ms); the receiver reads it back, so the sound gets a delay target.
  ASSERT_NE(nullptr, out->latency_slot);
  const uint8_t budget[3] = {0x00, 0x20, 0x1E};
  memcpy(out->latency_slot, budget, sizeof budget);
  RtpzBytes wire = rtpz_test_wire(out);
  mx_frame_packet* in = rtpz_test_received(wire);
  ASSERT_EQ(0, mx_signal_emit(mx_cell_signal_get(rx, "s_parse"), in));
  EXPECT_EQ(20, in->up_min);
  EXPECT_EQ(300, in->up_max);
  EXPECT_EQ(123456u, in->capture_time);
  EXPECT_EQ(960u * 7, in->rtp_time);
  EXPECT_EQ(111, in->payload_type);
  EXPECT_EQ(8801u, in->message->sender);
  ASSERT_EQ(static_cast<int32_t>(opus.size()), in->payload_len);
  EXPECT_EQ(opus, RtpzBytes(in->payload, in->payload + in->payload_len));
  mx_frame_packet_unref(in);
  RtpzBytes cut(wire.begin(), wire.begin() + 14);  // inside the extension block
  mx_frame_packet* bad = rtpz_test_received(cut);
  EXPECT_NE(0, mx_signal_emit(mx_cell_signal_get(rx, "s_parse"), bad));
  mx_frame_packet_unref(bad);
}

// Packages of every layout sent and received: the rebuilt header equals the sent one (the
// writer's layouts survive byte for byte), the payload follows it.
TEST_F(RtpPacketizerTest, VideoPackagesRoundTrip) {
  mx_cell* tx = make("tx", {"video", "send"});
  mx_cell* rx = make("rx", {"video", "recv"});
  ASSERT_TRUE(tx && rx);
  RtpzSent sent;
  mx_signal_connect(tx->s_out, rtpz_test_keep, &sent);
  struct {
    const char* name;
    RtpzBytes header;
    int info_at;
    uint8_t priority, key_frame, fec_packet;
  } cases[] = {
      {"key frame, first package with TLVs",
       [] {
         RtpzBytes h = rtpz_test_base(1000, 0, 0, 3, 1, 0);
         for (uint8_t x : {6, 3, 1, 9, 1, 4, 0, 8, 0, 2, 2, 1, 77})
           h.push_back(x);
         return h;
       }(),
       12, 2, 1, 0},
      {"P frame, FEC type 2", rtpz_test_base(1033, 1, 1, 3, 1, 2), -1, 4, 0, 0},
      {"GF frame, FEC package", rtpz_test_base(1066, 4, 3, 3, 1, 2), -1, 2, 1, 1},
      {"cut frame with skipped frames",
       [] {
         RtpzBytes h = rtpz_test_base(1100, 1, 0, 2, 0, 12);
         for (uint8_t x : {4, 1, 3, 1, 4, 4, 10, 0, 5, 0, 1, 6, 3, 4, 0, 0, 0, 7})
           h.push_back(x);
         return h;
       }(),
       20, 4, 0, 0},
      {"flag part",
       [] {
         RtpzBytes h = rtpz_test_base(1200, 3, 2, 5, 0, 11);
         h.push_back(2);
         h.push_back(2);
         return h;
       }(),
       -1, 4, 0, 0},
  };
  const RtpzBytes payload = {'f', 'r', 'a', 'm', 'e', 0, 1};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpzPackage pkg(c.header, c.info_at, payload);
    size_t before = sent.packets.size();
    ASSERT_EQ(0, mx_signal_emit(tx->s_in, &pkg.rec));
    ASSERT_EQ(before + 1, sent.packets.size());
    mx_frame_packet* out = sent.packets.back();
    EXPECT_EQ(c.priority, out->priority);
    EXPECT_EQ(c.key_frame, out->key_frame);
    EXPECT_EQ(c.fec_packet, out->fec_packet);
    uint32_t ts;
    memcpy(&ts, c.header.data(), 4);
    EXPECT_EQ(ts, out->capture_time);
    EXPECT_EQ(ts * 90u, out->rtp_time);
    EXPECT_EQ(payload, RtpzBytes(out->payload, out->payload + out->payload_len));

    mx_frame_packet* in = rtpz_test_received(rtpz_test_wire(out));
    ASSERT_EQ(0, mx_signal_emit(mx_cell_signal_get(rx, "s_parse"), in));
    RtpzBytes want = c.header;
    want.insert(want.end(), payload.begin(), payload.end());
    EXPECT_EQ(want, rtpz_test_readable(in));
    EXPECT_EQ(8801u, in->message->sender) << "the rebuilt package names the track's member";
    EXPECT_EQ(out->seq, in->seq);
    EXPECT_EQ(out->seq, in->transport_seq);
    EXPECT_EQ(ts, in->capture_time);
    EXPECT_EQ(c.key_frame, in->key_frame);
    EXPECT_EQ(c.fec_packet, in->fec_packet);
    EXPECT_EQ(c.header[6], in->fec_index);
    EXPECT_EQ(c.header[7], in->fec_source_count);
    EXPECT_EQ(c.header[7] + c.header[8], in->fec_total);
    EXPECT_EQ(9, in->gop_index);
    EXPECT_EQ(3, in->frame_index);
    EXPECT_EQ(0, in->up_min);
    EXPECT_EQ(0, in->up_max);
    mx_frame_packet_unref(in);
  }
  mx_rtp_packetizer* r = mx_rtp_packetizer_of(tx);
  EXPECT_EQ(1, r->send_marks.cut_seen);
  EXPECT_EQ(1, r->send_marks.ext1_bit_seen);
  EXPECT_EQ(1, r->send_marks.ext2_pair_seen);
  EXPECT_EQ(1, r->send_marks.ext2_byte_seen);
  EXPECT_EQ(1, r->send_marks.ext2_bits_seen);
  mx_rtp_packetizer* q = mx_rtp_packetizer_of(rx);
  EXPECT_EQ(1, q->recv_marks.cut_seen);
  EXPECT_EQ(1, q->recv_marks.ext1_bit_seen);
}

// Every package of a frame carries the sequence number of the frame's first packet.
TEST_F(RtpPacketizerTest, FrameFirstSequenceInEveryPackage) {
  mx_cell* tx = make("tx", {"video", "send"});
  ASSERT_NE(nullptr, tx);
  RtpzSent sent;
  mx_signal_connect(tx->s_out, rtpz_test_keep, &sent);
  mx_rtp_packetizer_of(tx)->source->seq = 65534;  // the frame wraps
  for (int frame = 0; frame < 2; ++frame) {
    for (uint8_t pidx = 0; pidx < 3; ++pidx) {
      RtpzBytes h = rtpz_test_base(500 + frame, 1, pidx, 3, 0, 0);
      if (pidx == 0)
        h.insert(h.end(), {0, 0, 1, 0});
      RtpzPackage pkg(h, pidx == 0 ? 12 : -1, {1, 2, 3});
      ASSERT_EQ(0, mx_rtp_video_pack(tx, &pkg.rec));
    }
  }
  ASSERT_EQ(6u, sent.packets.size());
  for (size_t i = 0; i < sent.packets.size(); ++i) {
    mx_rtp_ext_fec fec{};
    ASSERT_EQ(0, mx_rtp_ext_get(sent.packets[i]->rtp.slots, 10, &fec, sizeof fec));
    EXPECT_EQ(i < 3 ? 65534 : 1, fec.first_seq) << i;
    EXPECT_EQ(static_cast<uint16_t>(65534 + i), sent.packets[i]->seq);
  }
}

TEST_F(RtpPacketizerTest, ReceiveRefusalsAndMarks) {
  mx_cell* tx = make("tx", {"video", "send"});
  mx_cell* rx = make("rx", {"video", "recv"});
  ASSERT_TRUE(tx && rx);
  mx_signal* parse = mx_cell_signal_get(rx, "s_parse");
  RtpzSent sent;
  mx_signal_connect(tx->s_out, rtpz_test_keep, &sent);
  // Cut bytes {0, 5}: not a cut frame for the mark.
  RtpzBytes h = rtpz_test_base(7, 1, 1, 2, 0, 11);
  h.insert(h.end(), {4, 1, 0, 5});
  RtpzPackage pkg(h, -1, {9, 9});
  ASSERT_EQ(0, mx_rtp_video_pack(tx, &pkg.rec));
  ASSERT_EQ(1u, sent.packets.size());
  RtpzBytes wire = rtpz_test_wire(sent.packets[0]);
  mx_frame_packet* in = rtpz_test_received(wire);
  EXPECT_EQ(0, mx_signal_emit(parse, in));
  EXPECT_EQ(0, mx_rtp_packetizer_of(rx)->recv_marks.cut_seen);
  mx_frame_packet_unref(in);

  struct {
    const char* name;
    RtpzBytes wire;
  } refused[] = {
      {"cut inside the extension", RtpzBytes(wire.begin(), wire.begin() + 20)},
      {"version 1",
       [&] {
         RtpzBytes w = wire;
         w[0] = static_cast<uint8_t>((w[0] & 0x3F) | 0x40);
         return w;
       }()},
      // No extensions: the rebuilt first-package header (16 bytes) is longer than the
      // 12-byte RTP header it would replace.
      {"no room for the header", {0x80, 102, 0, 1, 0, 0, 0, 0, 0, 0, 0x7A, 0xA1, 5, 6}},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.name);
    mx_frame_packet* p = rtpz_test_received(c.wire);
    EXPECT_GT(0, mx_signal_emit(parse, p));
    mx_buffer_pos* pos = mx_msg_pos(p->message);
    EXPECT_GE(pos->read, pos->start);
    mx_frame_packet_unref(p);
  }
}

TEST_F(RtpPacketizerTest, MessageStreamPackets) {
  mx_cell* tx = make("tx", {"msg", "send"}, -1, 0x0001E1A1);
  mx_cell* rx = make("rx", {"msg", "recv"}, -1, 0x0001E1A1);
  ASSERT_TRUE(tx && rx);
  RtpzSent sent, handed;
  mx_signal_connect(tx->s_out, rtpz_test_keep, &sent);
  mx_signal_connect(rx->s_out, rtpz_test_keep, &handed);
  const RtpzBytes frag = {'f', 'r', 'a', 'g', 0x10, 0, 2, 'h', 'i'};
  mx_byte_range range{frag.data(), static_cast<int32_t>(frag.size())};
  ASSERT_EQ(0, mx_signal_emit(tx->s_in, &range));
  ASSERT_EQ(1u, sent.packets.size());
  mx_frame_packet* out = sent.packets[0];
  EXPECT_EQ(14, out->message->sub);
  EXPECT_EQ(out->seq, out->transport_seq);
  EXPECT_EQ(94, out->payload_type);
  EXPECT_TRUE(out->message->flags & MX_MSG_RAW);

  mx_frame_packet* in = rtpz_test_received(rtpz_test_wire(out));
  ASSERT_EQ(0, mx_signal_emit(mx_cell_signal_get(rx, "s_parse"), in));
  EXPECT_EQ(frag, rtpz_test_readable(in));
  EXPECT_EQ(out->seq, in->transport_seq);
  EXPECT_EQ(-1, in->up_min);
  EXPECT_EQ(-1, in->up_max);
  // The receive side hands the packet on unchanged.
  ASSERT_EQ(0, mx_signal_emit(rx->s_in, in));
  ASSERT_EQ(1u, handed.packets.size());
  EXPECT_EQ(in, handed.packets[0]);
  mx_frame_packet_unref(in);
}

}  // namespace
