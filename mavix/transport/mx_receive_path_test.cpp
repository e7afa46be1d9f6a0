// The receive road in one process on a hand-driven clock: RTP packets of a video track enter the
// channel's deliver cell, pass the RTP receiver and the jitter buffer and reach the codec with
// their package headers rebuilt; a lost packet is asked for in a NACK and, once resent, the
// frames leave complete and in order. Also RTCP read out into feedback reports, the LAN relay
// bookkeeping and the round-trip rules of the receiver.
#include "transport/mx_receive_path.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_test_clock.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtcp.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_twcc.h"
#include "rtp/mx_video_pkg_header.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_jitter_buffer.h"
#include "transport/mx_nack_ctrl.h"
#include "transport/mx_rtp_packetizer.h"
#include "transport/mx_rtp_receive.h"

namespace {

using RpathBytes = std::vector<uint8_t>;

int64_t g_rpath_now = 1000000;
int64_t rpath_clock() {
  return g_rpath_now;
}

int32_t rpath_keep_wire(void* ctx, void* data) {
  auto* p = static_cast<mx_frame_packet*>(data);
  static_cast<std::vector<RpathBytes>*>(ctx)->emplace_back(p->header,
                                                           mx_msg_pos(p->message)->write);
  return 0;
}

int32_t rpath_keep_msg(void* ctx, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  static_cast<std::vector<RpathBytes>*>(ctx)->emplace_back(mx_msg_data(m),
                                                           mx_msg_data(m) + mx_msg_len(m));
  return 0;
}

struct RpathReport {
  uint32_t ssrc;
  uint16_t type, value;
  std::vector<uint16_t> numbers;
  bool operator==(const RpathReport& o) const {
    return ssrc == o.ssrc && type == o.type && value == o.value && numbers == o.numbers;
  }
};

int32_t rpath_keep_report(void* ctx, void* data) {
  auto* r = static_cast<mx_feedback_report*>(data);
  static_cast<std::vector<RpathReport>*>(ctx)->push_back({r->ssrc, r->type, r->value, r->numbers});
  return 0;
}

// A received datagram as the connection hands it on: classified, with its arrival time.
mx_frame_packet* rpath_datagram(const RpathBytes& wire, bool lan = false) {
  mx_msg* m = mx_msg_alloc();
  mx_buffer_pos* pos = mx_msg_pos(m);
  memcpy(pos->write, wire.data(), wire.size());
  pos->write += wire.size();
  uint32_t ssrc = 0;
  mx_rtp_get_ssrc(m, &ssrc);
  m->recv_time_us = static_cast<uint64_t>(g_rpath_now) * 1000;
  if (lan)
    m->flags |= MX_MSG_LAN_RELAY;
  return mx_frame_packet_new(m, m->id);
}

class ReceivePathTest : public mx_test::CoreTest {
 protected:
  static constexpr uint32_t kSsrc = 0x000172A4;  // kind nibble 7: the screen share

  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    g_rpath_now = 1000000;
    mx_transport_clock_set(rpath_clock);
    for (const mx_cell_class* c : {&mx_rtp_receiver_class, &mx_rtp_packetizer_class,
                                   &mx_rtp_deliver_class, &mx_jitter_buffer_class})
      ASSERT_EQ(0, mx_cell_class_register(c));
    // The sending side: a packetizer under a channel of its own.
    mx_cell* tx = make(root(), nullptr, "tx");
    make(tx, nullptr, "send-ctrl");
    make(tx, nullptr, "recv-ctrl");
    mx_cell* tft = make(make(tx, nullptr, "st"), nullptr, "ft");
    sender_ = make(tft, "packetizer.rtp", "packetizer", {"video", "send"});
    mx_signal_connect(sender_->s_out, rpath_keep_wire, &wire_);
    // The receiving channel.
    mx_cell* ch = make(root(), nullptr, "ch");
    make(ch, nullptr, "send-ctrl");
    recv_ctrl_ = make(ch, "recv-ctrl", "recv-ctrl");
    deliver_ = make(ch, "packet-deliver.rtp", "packet-deliver");
    ft_ = make(make(ch, nullptr, "st"), nullptr, "ft");
    receiver_ = make(ft_, "packet-receiver.rtp", "packet-receiver", {"video", "recv"});
    jbuf_ = make(ft_, "jitter-buffer", "jitter-buffer");
    parser_ = make(ft_, "packetizer.rtp", "packetizer", {"video", "recv"});
    codec_ = make(ft_, nullptr, "codec");
    codec_->s_in = mx_cell_signal_new(codec_, "s_in");
    mx_signal_connect(codec_->s_in, rpath_keep_msg, &decoded_);
    mx_signal_connect(mx_cell_signal_get(receiver_, "s_feedback_out"), rpath_keep_msg, &rtcp_);
    // What the frame transport and the stream do: the chain and the registration.
    mx_signal_link(receiver_->s_out, jbuf_->s_in);
    mx_signal_link(jbuf_->s_out, codec_->s_in);
    ft_->s_in = receiver_->s_in;
    reg(kSsrc, ft_, parser_, receiver_);
    for (mx_cell* c : {sender_, recv_ctrl_, deliver_, receiver_, jbuf_, parser_})
      ASSERT_EQ(0, mx_cell_cycle_start(c));
  }
  void TearDown() override {
    for (mx_cell* c : {sender_, recv_ctrl_, deliver_, receiver_, jbuf_, parser_})
      mx_cell_cycle_stop(c);
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  mx_cell* make(mx_cell* parent,
                const char* cls,
                const char* id,
                std::initializer_list<const char*> flags = {}) {
    mx_variant_s* params = mx_variant_new_dict();
    for (const char* f : flags)
      mx_vdict_set_bool(params, f, true);
    mx_vdict_set_uint32(params, "ssrc", kSsrc);
    mx_cell* cell = nullptr;
    EXPECT_EQ(0, mx_cell_create(parent, &cell, cls, id, params));
    mx_variant_release(params);
    return cell;
  }
  void reg(uint32_t ssrc, mx_cell* receiver, mx_cell* parser, mx_cell* feedback) {
    mx_variant_s* v = mx_variant_new_dict();
    mx_vdict_set_ptr(v, "receiver", receiver);
    mx_vdict_set_uint32(v, "ssrc", ssrc);
    mx_vdict_set_ptr(v, "parser", parser);
    mx_vdict_set_ptr(v, "s_feedback", feedback);
    mx_cell_signal_emit(deliver_, "s_reg", v);
    mx_variant_release(v);
  }
  void deliver(const RpathBytes& wire, bool lan = false) {
    mx_frame_packet* p = rpath_datagram(wire, lan);
    mx_signal_emit(deliver_->s_in, p);
    mx_frame_packet_unref(p);
  }
  // Package `pidx` of three of frame `f`: its header and payload.
  RpathBytes package(int f, uint8_t pidx) {
    RpathBytes b(4);
    uint32_t ts = 2000 + 33 * static_cast<uint32_t>(f);
    memcpy(b.data(), &ts, 4);
    for (uint8_t x : {uint8_t{7}, static_cast<uint8_t>(f == 0 ? 0 : 1), pidx, uint8_t{3},
                      uint8_t{0}, uint8_t{0}, static_cast<uint8_t>(f), uint8_t{1}})
      b.push_back(x);
    if (pidx == 0)
      b.insert(b.end(), {static_cast<uint8_t>(f ? f - 1 : 0), 0, 1, 0});
    header_len_ = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 20; ++i)
      b.push_back(static_cast<uint8_t>(f * 16 + pidx * 4 + i));
    return b;
  }
  // Frames 0 .. frames-1, three packages each, through the sending packetizer onto wire_.
  void send_frames(int frames, std::vector<RpathBytes>* packages = nullptr) {
    for (int f = 0; f < frames; ++f) {
      for (uint8_t pidx = 0; pidx < 3; ++pidx) {
        RpathBytes b = package(f, pidx);
        mx_video_pkg_record rec{};
        rec.length = static_cast<uint32_t>(b.size());
        rec.header = b.data();
        rec.index = rec.header + 6;
        rec.typed = rec.header + 12;
        rec.info = pidx == 0 ? rec.header + 12 : nullptr;
        rec.header_len = header_len_;
        ASSERT_EQ(0, mx_signal_emit(sender_->s_in, &rec));
        if (packages)
          packages->push_back(b);
      }
    }
  }
  mx_cell* sender_ = nullptr;
  mx_cell* recv_ctrl_ = nullptr;
  mx_cell* deliver_ = nullptr;
  mx_cell* ft_ = nullptr;
  mx_cell* receiver_ = nullptr;
  mx_cell* jbuf_ = nullptr;
  mx_cell* parser_ = nullptr;
  mx_cell* codec_ = nullptr;
  uint32_t header_len_ = 0;
  // The transport number of the i-th packet on the wire (extension 1 carries it).
  uint16_t transport_seq(size_t i) const {
    return static_cast<uint16_t>((wire_[i][2] << 8) | wire_[i][3]);
  }
  // The transport numbers the feedback sent since the last call acknowledges.
  std::vector<uint16_t> acknowledged() {
    std::vector<uint16_t> seqs;
    for (const RpathBytes& m : rtcp_) {
      mx_frame_packet* p = rpath_datagram(m);
      mx_rtcp_parse(p);
      for (const mx_rtcp_object* o : p->rtcp->objects)
        if (mx_rtcp_type(o) == 205 && mx_rtcp_count(o) == 15)
          for (const mx_twcc_delta& d : static_cast<const mx_twcc_feedback*>(o)->deltas)
            seqs.push_back(d.seq);
      mx_frame_packet_unref(p);
    }
    rtcp_.clear();
    return seqs;
  }

  std::vector<RpathBytes> wire_, decoded_, rtcp_;
};

TEST_F(ReceivePathTest, LostPacketAskedForAndFramesLeaveInOrder) {
  std::vector<RpathBytes> packages;
  send_frames(3, &packages);
  ASSERT_EQ(9u, wire_.size());
  uint16_t lost = static_cast<uint16_t>((wire_[4][2] << 8) | wire_[4][3]);
  // Everything but package 1 of frame 1 and the last packet arrives. The first packet waits
  // the jitter buffer's start-up target (33 ms) before it leaves.
  deliver(wire_[0]);
  g_rpath_now += 33;
  mx_jbuf_check(static_cast<mx_jitter_buffer*>(jbuf_->priv), g_rpath_now);
  ASSERT_EQ(1u, decoded_.size());
  for (size_t i = 1; i < 8; ++i) {
    if (i != 4)
      deliver(wire_[i]);
    g_rpath_now += 5;
  }
  ASSERT_EQ(4u, decoded_.size());  // frame 0 and the first package of frame 1
  auto* rp = mx_rtp_receiver_of(receiver_);
  auto* nack = static_cast<mx_nack_ctrl*>(rp->nack->priv);
  // The receiver learns a round trip; the NACK controller's next run asks for the gap.
  int64_t rtt = 50;
  mx_signal_emit(rp->set_recv_rtt, &rtt);
  int64_t next = 0;
  std::vector<uint16_t> ask = mx_nack_ctrl_process(nack, g_rpath_now, &next);
  ASSERT_EQ(std::vector<uint16_t>{lost}, ask);
  mx_variant_s* arr = mx_variant_new_array();
  mx_variant_s* v = mx_variant_new_uint16(lost);
  mx_variant_array_append(arr, v);
  mx_variant_release(v);
  // The NACK leaves at once, with no later packet to carry it (the last packet is still out).
  rtcp_.clear();
  mx_cell_signal_emit(rp->nack, "s_send_nack", arr);
  mx_variant_release(arr);
  std::vector<uint16_t> requested;
  for (const RpathBytes& m : rtcp_) {
    mx_frame_packet* p = rpath_datagram(m);
    ASSERT_EQ(kMxRtcpMsgId, p->message->id);
    mx_rtcp_parse(p);
    for (const mx_rtcp_object* o : p->rtcp->objects) {
      if (mx_rtcp_type(o) == 205 && mx_rtcp_count(o) == 1) {
        auto* n = static_cast<const mx_rtcp_nack*>(o);
        EXPECT_EQ(kSsrc, n->media_ssrc);
        requested.insert(requested.end(), n->lost.begin(), n->lost.end());
      }
    }
    mx_frame_packet_unref(p);
  }
  EXPECT_EQ(std::vector<uint16_t>{lost}, requested);
  EXPECT_EQ(4u, decoded_.size());
  // The resent packet fills the gap; the rest follows once due.
  deliver(wire_[8]);
  g_rpath_now += 20;
  deliver(wire_[4]);
  g_rpath_now += 100;
  mx_jbuf_check(static_cast<mx_jitter_buffer*>(jbuf_->priv), g_rpath_now);
  ASSERT_EQ(9u, decoded_.size());
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(packages[i], decoded_[i]) << i;
}

TEST_F(ReceivePathTest, RtcpBecomesFeedbackReports) {
  mx_cell* fb = make(root(), nullptr, "fb");
  std::vector<RpathReport> got;
  mx_cell_signal_bind_ctx(fb, "s_feedback", rpath_keep_report, &got);
  auto be32 = [](RpathBytes* b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      b->push_back(static_cast<uint8_t>(v >> s));
  };
  // SR with one block, BYE, NACK for 100, 101 and 103.
  auto compound = [&](uint32_t sender, uint32_t block, uint32_t bye, uint32_t media) {
    RpathBytes b = {0x81, 200, 0, 12};
    for (uint32_t w : {sender, 1u, 2u, 3u, 4u, 5u, block, 0u, 9u, 7u, 0u, 0u})
      be32(&b, w);
    b.insert(b.end(), {0x81, 203, 0, 1});
    be32(&b, bye);
    b.insert(b.end(), {0x81, 205, 0, 3});
    be32(&b, sender);
    be32(&b, media);
    b.insert(b.end(), {0x00, 0x64, 0x00, 0x05});
    return b;
  };
  struct {
    const char* name;
    bool lan;
    uint32_t delivered_as[4];  // sender, block, bye, media SSRC as reported
  } cases[] = {
      {"plain", false, {0x000171A1, 0x000271A4, 0x000371A1, 0x000471A4}},
      {"over the LAN relay", true, {0x000171A4, 0x000271A1, 0x000371A4, 0x000471A1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    for (uint32_t ssrc : c.delivered_as)
      reg(ssrc, ft_, parser_, fb);
    deliver(compound(0x000171A1, 0x000271A4, 0x000371A1, 0x000471A4), c.lan);
    std::vector<RpathReport> want = {{c.delivered_as[0], 200, 0, {}},
                                     {c.delivered_as[1], 201, 0, {}},
                                     {c.delivered_as[2], 203, 0, {}},
                                     {c.delivered_as[3], 205, 1, {100, 101, 103}}};
    EXPECT_EQ(want, got);
    for (uint32_t ssrc : c.delivered_as)
      reg(ssrc, nullptr, nullptr, nullptr);
  }
}

// Transport feedback acknowledges the channel's packets whatever their stream. Feedback whose
// stream has stopped meanwhile (a paused cast: the receiver acknowledges the last packets
// before the pause after the sender's tracks stopped) still reaches the channel's send control;
// other reports for an unknown stream are refused as before, and a known stream's go to it.
TEST_F(ReceivePathTest, TransportFeedbackOfAStoppedStreamReachesTheSendControl) {
  mx_cell* fb = make(root(), nullptr, "fb");
  std::vector<RpathReport> to_stream;
  mx_cell_signal_bind_ctx(fb, "s_feedback", rpath_keep_report, &to_stream);
  std::vector<std::pair<uint16_t, uint32_t>> acks;
  mx_cell* ctrl = mx_cell_find_child(deliver_->parent, "send-ctrl");
  ASSERT_NE(nullptr, ctrl);
  mx_cell_signal_bind_ctx(
      ctrl, "s_ack_packet",
      [](void* ctx, void* data) {
        auto* a = static_cast<const mx_twcc_ack*>(data);
        static_cast<std::vector<std::pair<uint16_t, uint32_t>>*>(ctx)->emplace_back(a->seq,
                                                                                    a->receive_ms);
        return 0;
      },
      &acks);
  // The numbers each feedback covers go with its acknowledgements: those it does not
  // acknowledge did not come in.
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
  mx_cell_signal_bind_ctx(
      ctrl, "s_ack_range",
      [](void* ctx, void* data) {
        auto* r = static_cast<const mx_twcc_range*>(data);
        static_cast<std::vector<std::pair<uint16_t, uint16_t>>*>(ctx)->emplace_back(r->base,
                                                                                    r->count);
        return 0;
      },
      &ranges);
  constexpr uint32_t kKnown = 0x000271A4, kStopped = 0x000371A4;
  reg(kKnown, ft_, parser_, fb);
  struct {
    const char* name;
    uint32_t ssrc;
    uint16_t type, value;
    int32_t result;
    size_t to_stream;
    std::vector<std::pair<uint16_t, uint32_t>> acks;
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
  } cases[] = {
      {"transport feedback, stream stopped",
       kStopped,
       205,
       15,
       0,
       0,
       {{7, 1000}, {8, 1003}},
       {{6, 4}}},
      {"transport feedback, stream known", kKnown, 205, 15, 0, 1, {}, {}},
      {"NACK, stream stopped", kStopped, 205, 1, 150, 0, {}, {}},
      {"receiver report, stream stopped", kStopped, 201, 0, 150, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    to_stream.clear();
    acks.clear();
    ranges.clear();
    // As the deliver reads it out: sender SSRC, media SSRC, base number, status count, reference
    // time, feedback count; 6 and 9 did not come in.
    const uint32_t fields[] = {1, c.ssrc, 6, 4, 0, 0};
    mx_feedback_report* r = mx_feedback_report_new(c.ssrc, c.type, c.value, sizeof fields);
    memcpy(r->data, fields, sizeof fields);
    r->words = {7, 1000, 8, 1003};
    EXPECT_EQ(c.result, mx_packet_deliver_feedback(deliver_, r));
    mx_feedback_report_unref(r);
    EXPECT_EQ(c.to_stream, to_stream.size());
    EXPECT_EQ(c.acks, acks);
    EXPECT_EQ(c.ranges, ranges);
  }
  reg(kKnown, nullptr, nullptr, nullptr);
}

TEST_F(ReceivePathTest, UnregisteredPacketsAndLanShare) {
  auto* d = static_cast<mx_packet_deliver*>(deliver_->priv);
  mx_frame_packet* stray = rpath_datagram({0x80, 102, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 1});
  EXPECT_EQ(-106, mx_packet_deliver_dispatch(deliver_, stray));
  mx_frame_packet_unref(stray);
  struct {
    int lan;
    int32_t countdown;
  } cases[] = {{15, 500}, {10, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.lan);
    d->packets = d->lan_packets = d->lan_countdown = 0;
    for (int i = 0; i < 51; ++i) {
      mx_frame_packet* p = rpath_datagram({0x80, 102, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 1}, i < c.lan);
      mx_packet_deliver_one(d, p);
      mx_frame_packet_unref(p);
    }
    EXPECT_EQ(c.countdown, d->lan_countdown);
    EXPECT_EQ(0, d->packets);
  }
}

TEST(ReceivePathRttTest, RoundTripFromDlrr) {
  mx_ntp_time now{0x00012345, 0x80000000};
  uint32_t mid = 0x23458000;
  struct {
    uint32_t last_rr, delay, rtt;
  } cases[] = {
      {mid, 0, 0},
      {mid - 65536, 0, 1000},
      {mid - 65536, 32768, 500},
      {mid - 10 * 65536, 0, 10000},
      {mid - 0x4000, 0, 250},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.rtt);
    EXPECT_EQ(c.rtt, mx_rtt_from_dlrr(now, c.last_rr, c.delay));
  }
}

// A round trip up to 10 s reaches the receiver's NACK controller and the receive control; a
// longer one reaches neither.
TEST_F(ReceivePathTest, ReceiverRoundTripLimit) {
  auto* rp = mx_rtp_receiver_of(receiver_);
  auto* nack = static_cast<mx_nack_ctrl*>(rp->nack->priv);
  auto* rc = mx_recv_ctrl_of(recv_ctrl_);
  struct {
    uint32_t seconds;
    bool reaches;
  } cases[] = {{20, false}, {5, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    int64_t samples = rc->rtt_samples;
    mx_ntp_time t = mx_time_now_ntp();
    uint32_t mid = (t.seconds << 16) | (t.fraction >> 16);
    mx_feedback_report* r = mx_feedback_report_new(kSsrc, 207, 5, 12);
    uint32_t item[3] = {kSsrc, mid - c.seconds * 65536, 0};
    memcpy(r->data, item, 12);
    mx_cell_signal_emit(receiver_, "s_feedback", r);
    mx_feedback_report_unref(r);
    EXPECT_EQ(c.reaches, nack->rtt >= 0);
    EXPECT_EQ(c.reaches ? samples + 1 : samples, rc->rtt_samples);
  }
}

// The round-trip reports come several times a second: at a plain run's level their lines are
// kept one in a hundred, with debug on every one.
TEST_F(ReceivePathTest, PerReportLinesAreKeptOneInAHundredWithoutDebug) {
  const auto feed = [&](int n) {
    for (int i = 0; i < n; ++i) {
      mx_ntp_time t = mx_time_now_ntp();
      uint32_t mid = (t.seconds << 16) | (t.fraction >> 16);
      mx_feedback_report* dlrr = mx_feedback_report_new(kSsrc, 207, 5, 12);
      uint32_t item[3] = {kSsrc, mid - 65, 0};
      memcpy(dlrr->data, item, 12);
      mx_cell_signal_emit(receiver_, "s_feedback", dlrr);
      mx_feedback_report_unref(dlrr);
      mx_feedback_report* rrtr = mx_feedback_report_new(kSsrc, 207, 4, 8);
      uint32_t ntp[2] = {t.seconds, t.fraction};
      memcpy(rrtr->data, ntp, 8);
      mx_cell_signal_emit(receiver_, "s_feedback", rrtr);
      mx_feedback_report_unref(rrtr);
    }
  };
  const auto count = [](const std::vector<std::string>& lines, const char* text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  const struct {
    int level;
    long want;
  } cases[] = {{4, 2}, {5, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    std::vector<std::string> lines;
    {
      mx_test::LogCapture logs(c.level);
      feed(200);  // any 200 calls in a row hold exactly two hundredths
      lines = logs.lines();
    }
    EXPECT_EQ(count(lines, "measured rtt on the receiver"), c.want);
    EXPECT_EQ(count(lines, "[rtp_receiver]Received xr-rr"), c.want);
  }
}

// Received packets wait in the receive control's transport-feedback set while the session holds
// its report. A set whose last packet came more than 5 s before the next one is thrown away
// when that one arrives, so the feedback acknowledges the newcomer alone; up to 5 s the waiting
// packets go into the feedback with it. On the engine's hand-driven clock.
TEST_F(ReceivePathTest, FeedbackPendingOverFiveSecondsIsDropped) {
  mx_transport_clock_set(nullptr);  // the receive road reads the engine clock
  mx_test::ManualClock clock(g_rpath_now * 1000);
  auto* rp = mx_rtp_receiver_of(receiver_);
  auto* rc = mx_recv_ctrl_of(recv_ctrl_);
  send_frames(4);
  ASSERT_EQ(12u, wire_.size());
  auto hold_reports = [&](bool hold) {
    std::lock_guard<std::mutex> g(rp->session_lock);
    rp->session->last_report = clock.now_us() / 1000;
    rp->session->interval = hold ? 60000 : 0;
  };
  struct {
    int64_t waited_ms;
    bool kept;
  } cases[] = {{4000, true}, {5000, true}, {5001, false}, {6000, false}};
  size_t next = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.waited_ms);
    acknowledged();
    // Two packets arrive while the report is held: they wait in the set.
    hold_reports(true);
    uint16_t first = transport_seq(next), second = transport_seq(next + 1);
    deliver(wire_[next++]);
    deliver(wire_[next++]);
    EXPECT_TRUE(acknowledged().empty());
    {
      std::lock_guard<std::mutex> g(rc->pending_lock);
      EXPECT_EQ(2u, rc->pending.size());
    }
    // The next one comes after the wait, with the report due.
    clock.advance_ms(c.waited_ms);
    g_rpath_now = clock.now_us() / 1000;
    hold_reports(false);
    uint16_t last = transport_seq(next);
    deliver(wire_[next++]);
    std::vector<uint16_t> want = {last};
    if (c.kept)
      want = {first, second, last};
    EXPECT_EQ(want, acknowledged());
    std::lock_guard<std::mutex> g(rc->pending_lock);
    EXPECT_TRUE(rc->pending.empty());
  }
}

// The transport feedback of the last packets before the road goes quiet (a paused cast, a
// stream's end) leaves without a later packet to carry it, however long the quiet lasts: left
// for the next packet, it waited the whole pause, or was thrown away after 5 s, and the sender
// took those packets for lost and raised every packet's latency budget for the seconds after
// the resume. Not before the road has been quiet a moment (the next packet takes it then). On
// the engine's hand-driven clock, whose timers the core's cycles run.
TEST_F(ReceivePathTest, FeedbackForTheLastPacketsLeavesWhenTheRoadGoesQuiet) {
  mx_transport_clock_set(nullptr);  // the receive road reads the engine clock
  mx_test::ManualClock clock;
  // The receiver's timers count from the hand-driven clock.
  mx_cell_cycle_stop(receiver_);
  ASSERT_EQ(0, mx_cell_cycle_start(receiver_));
  auto* rp = mx_rtp_receiver_of(receiver_);
  send_frames(4);
  ASSERT_EQ(12u, wire_.size());
  // How long the road stays quiet after two packets that came while the report was held, and
  // whether their feedback has left by then.
  struct {
    int64_t quiet_ms;
    bool acknowledged;
  } cases[] = {{10, false}, {30, false}, {60, true}, {1000, true}, {6000, true}, {200, true}};
  size_t next = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.quiet_ms << " ms quiet");
    acknowledged();
    g_rpath_now = clock.now_us() / 1000;
    {
      std::lock_guard<std::mutex> g(rp->session_lock);
      rp->session->last_report = g_rpath_now;
      rp->session->interval = 60000;
    }
    const uint16_t first = transport_seq(next), second = transport_seq(next + 1);
    deliver(wire_[next++]);
    deliver(wire_[next++]);
    EXPECT_TRUE(acknowledged().empty());
    for (int64_t t = 0; t < c.quiet_ms; t += 10) {
      clock.advance_ms(10);
      mx_test::CoreTest::cycle();
    }
    const std::vector<uint16_t> want =
        c.acknowledged ? std::vector<uint16_t>{first, second} : std::vector<uint16_t>{};
    EXPECT_EQ(want, acknowledged());
    // What is still held leaves a moment later; the next case starts clean.
    clock.advance_ms(100);
    mx_test::CoreTest::cycle();
  }
  EXPECT_EQ(12u, next);
}

}  // namespace
