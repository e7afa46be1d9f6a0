// RTCP on a hand-driven clock: SR and RR, NACK items, compounds split over messages, XR, BYE,
// compounds the parser skips or refuses, and the due rule with key-frame packets.
#include "rtp/mx_rtcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

int64_t g_now_ms = 1000000;
int64_t hand_clock() {
  return g_now_ms;
}

class RtcpTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    g_now_ms = 1000000;
    mx_transport_clock_set(hand_clock);
  }
  void TearDown() override {
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  // An id-101 packet record holding `wire`, parsed.
  mx_frame_packet* parse(const Bytes& wire, int32_t* rc) {
    mx_msg* m = mx_msg_alloc();
    mx_buffer_pos* pos = mx_msg_pos(m);
    memcpy(pos->write, wire.data(), wire.size());
    pos->write += wire.size();
    mx_frame_packet* p = mx_frame_packet_new(m, kMxRtcpMsgId);
    *rc = mx_rtcp_parse(p);
    return p;
  }
  static Bytes bytes(mx_msg* m) { return Bytes(mx_msg_data(m), mx_msg_data(m) + mx_msg_len(m)); }
  // Builds what is due and returns the messages' bytes.
  static std::vector<Bytes> build(mx_rtcp_session* s) {
    mx_msg* first = nullptr;
    EXPECT_EQ(0, mx_rtcp_build(s, &first));
    std::vector<Bytes> out;
    for (mx_msg* m = first; m; m = mx_msg_next(m)) {
      EXPECT_EQ(MX_MSG_ENCODED, m->flags & MX_MSG_ENCODED);
      out.push_back(bytes(m));
    }
    mx_rtcp_free_chain(first);
    return out;
  }
  static mx_frame_packet packet(uint32_t payload, bool key) {
    mx_frame_packet p{};
    p.payload_len = static_cast<int32_t>(payload);
    p.key_frame = key ? 1 : 0;
    return p;
  }
};

template <typename T>
T* object_of(mx_frame_packet* p, uint8_t type, size_t index = 0) {
  size_t seen = 0;
  for (mx_rtcp_object* o : p->rtcp->objects) {
    if (mx_rtcp_type(o) == type && seen++ == index)
      return static_cast<T*>(o);
  }
  return nullptr;
}

TEST_F(RtcpTest, NackItemsFromLostNumbers) {
  struct {
    std::vector<uint16_t> lost;
    std::vector<std::pair<uint16_t, uint16_t>> items;
  } cases[] = {
      {{100, 101, 103, 117, 118}, {{100, 0x0005}, {117, 0x0001}}},
      {{65535, 0, 1}, {{65535, 0x0003}}},
      {{5, 21, 22}, {{5, 0x8000}, {22, 0}}},
      {{9}, {{9, 0}}},
  };
  for (const auto& c : cases) {
    mx_rtcp_session* s = mx_rtcp_new(0x5151, false);
    mx_frame_packet in = packet(100, false);
    mx_rtcp_on_received(s, &in);
    ASSERT_EQ(0, mx_rtcp_queue_nack(s, c.lost.data(), static_cast<int32_t>(c.lost.size())));
    EXPECT_EQ(0, s->interval);
    std::vector<Bytes> msgs = build(s);
    ASSERT_EQ(1u, msgs.size());
    const Bytes& b = msgs[0];
    // RR (8 + 24 bytes), then the NACK.
    ASSERT_EQ(32u + 12 + 4 * c.items.size(), b.size());
    EXPECT_EQ((Bytes{0x81, 201, 0, 7, 0, 0, 0x51, 0x51}), Bytes(b.begin(), b.begin() + 8));
    EXPECT_EQ(0x81, b[32]);
    EXPECT_EQ(205, b[33]);
    EXPECT_EQ(2 + c.items.size(), static_cast<size_t>(b[34] << 8 | b[35]));
    for (size_t i = 0; i < c.items.size(); ++i) {
      const uint8_t* it = &b[44 + 4 * i];
      EXPECT_EQ(c.items[i].first, it[0] << 8 | it[1]);
      EXPECT_EQ(c.items[i].second, it[2] << 8 | it[3]);
    }
    int32_t rc = 0;
    mx_frame_packet* p = parse(b, &rc);
    EXPECT_EQ(0, rc);
    auto* nack = object_of<mx_rtcp_nack>(p, 205);
    ASSERT_NE(nullptr, nack);
    EXPECT_EQ(0x5151u, nack->media_ssrc);
    std::vector<uint16_t> sorted = c.lost;
    EXPECT_EQ(sorted.size(), nack->lost.size());
    mx_frame_packet_unref(p);
    mx_rtcp_free(s);
  }
}

TEST_F(RtcpTest, SenderReportCarriesCountsAndParses) {
  mx_rtcp_session* s = mx_rtcp_new(0xA1B2C3D4, false);
  for (int i = 0; i < 3; ++i) {
    mx_frame_packet p = packet(1000, false);
    p.rtp_time = 90000;
    p.capture_time = static_cast<uint32_t>(g_now_ms);
    mx_rtcp_on_sent(s, &p);
  }
  g_now_ms += 100;
  std::vector<Bytes> msgs = build(s);
  ASSERT_EQ(1u, msgs.size());
  ASSERT_EQ(28u, msgs[0].size());
  EXPECT_EQ(0x80, msgs[0][0]);  // no report block: count 0
  EXPECT_EQ(200, msgs[0][1]);
  int32_t rc = 0;
  mx_frame_packet* p = parse(msgs[0], &rc);
  ASSERT_EQ(0, rc);
  ASSERT_TRUE(p->rtcp->has_sender_info);
  EXPECT_EQ(0xA1B2C3D4u, p->rtcp->sender_info.ssrc);
  EXPECT_EQ(3u, p->rtcp->sender_info.packets);
  EXPECT_EQ(3000u, p->rtcp->sender_info.octets);
  EXPECT_EQ(90000u + 100 * 90, p->rtcp->sender_info.rtp_ts);  // 90 kHz for video
  EXPECT_TRUE(p->rtcp->blocks.empty());
  mx_frame_packet_unref(p);
  // Nothing more is due right after a report unless the drawn interval is 0.
  EXPECT_EQ(g_now_ms, s->last_report);
  mx_rtcp_free(s);
}

TEST_F(RtcpTest, ReceiverReportBlocksParse) {
  // RR with two blocks: reporter 7; blocks {SSRC 9, highest 0x10, jitter 3, LSR 4, DLSR 5}, ...
  Bytes rr = {0x82, 201, 0, 13, 0, 0, 0, 7};
  for (uint32_t ssrc : {9u, 10u}) {
    Bytes blk = {0,    0, 0, static_cast<uint8_t>(ssrc),
                 0xFF, 0, 0, 1,
                 0,    0, 0, 0x10,
                 0,    0, 0, 3,
                 0,    0, 0, 4,
                 0,    0, 0, 5};
    rr.insert(rr.end(), blk.begin(), blk.end());
  }
  int32_t rc = 0;
  mx_frame_packet* p = parse(rr, &rc);
  ASSERT_EQ(0, rc);
  EXPECT_EQ(7u, p->rtcp->reporter_ssrc);
  ASSERT_EQ(2u, p->rtcp->blocks.size());
  EXPECT_EQ(10u, p->rtcp->blocks[1].ssrc);
  EXPECT_EQ(0x10u, p->rtcp->blocks[0].ext_highest_seq);
  EXPECT_EQ(3u, p->rtcp->blocks[0].jitter);
  EXPECT_EQ(5u, p->rtcp->blocks[0].dlsr);
  mx_frame_packet_unref(p);
}

TEST_F(RtcpTest, CompoundSplitsOverMessagesAndTooBigNackIsDropped) {
  mx_test::LogCapture log;
  mx_rtcp_session* s = mx_rtcp_new(3, false);
  mx_frame_packet in = packet(10, false);
  mx_rtcp_on_received(s, &in);
  // Forty NACK packets of 20 separate items (88 bytes each) do not fit one message.
  std::vector<uint16_t> all;
  for (int k = 39; k >= 0; --k) {
    std::vector<uint16_t> lost;
    for (int i = 0; i < 20; ++i)
      lost.push_back(static_cast<uint16_t>(k * 1000 + i * 20));
    ASSERT_EQ(0, mx_rtcp_queue_nack(s, lost.data(), 20));  // each goes to the front
  }
  std::vector<Bytes> msgs = build(s);
  ASSERT_GE(msgs.size(), 2u);
  size_t items = 0;
  uint16_t expect_first = 0;
  for (const Bytes& b : msgs) {
    EXPECT_LE(b.size(), kMxMsgCacheRoom + 0u);
    int32_t rc = 0;
    mx_frame_packet* p = parse(b, &rc);
    EXPECT_EQ(0, rc);
    for (size_t i = 0; object_of<mx_rtcp_nack>(p, 205, i); ++i) {
      auto* n = object_of<mx_rtcp_nack>(p, 205, i);
      EXPECT_EQ(expect_first, n->lost.front());  // in queue order across the messages
      expect_first = static_cast<uint16_t>(expect_first + 1000);
      items += n->lost.size();
    }
    mx_frame_packet_unref(p);
  }
  EXPECT_EQ(800u, items);

  std::vector<uint16_t> huge;
  for (int i = 0; i < 400; ++i)
    huge.push_back(static_cast<uint16_t>(i * 17));
  g_now_ms += 1000;
  ASSERT_EQ(0, mx_rtcp_queue_nack(s, huge.data(), 400));
  msgs = build(s);
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(32u, msgs[0].size());  // the RR alone
  EXPECT_TRUE(log.contains("rtcp(205:1) pack failed, maybe too big!"));
  mx_rtcp_free(s);
}

TEST_F(RtcpTest, ExtendedReportBlocksBothWays) {
  mx_rtcp_session* s = mx_rtcp_new(0x77, false);
  mx_frame_packet in = packet(10, false);
  mx_rtcp_on_received(s, &in);
  ASSERT_EQ(0, mx_rtcp_xr_set_rrtr(s, 0x01020304, 0x05060708));
  ASSERT_EQ(0, mx_rtcp_xr_add_dlrr(s, 0x99, 0x1111, 0x2222));
  ASSERT_EQ(0, mx_rtcp_xr_add_dlrr(s, 0x98, 0x3333, 0x4444));
  mx_rtcp_xr_flush(s);
  g_now_ms += 60;  // the report is due
  std::vector<Bytes> msgs = build(s);
  ASSERT_EQ(1u, msgs.size());
  const Bytes xr(msgs[0].begin() + 32, msgs[0].end());
  const Bytes want = {0x80, 207, 0,    11,   0, 0, 0, 0x77, 4, 0, 0,    2,    1, 2, 3,    4,
                      5,    6,   7,    8,    5, 0, 0, 6,    0, 0, 0,    0x99, 0, 0, 0x11, 0x11,
                      0,    0,   0x22, 0x22, 0, 0, 0, 0x98, 0, 0, 0x33, 0x33, 0, 0, 0x44, 0x44};
  EXPECT_EQ(want, xr);
  int32_t rc = 0;
  mx_frame_packet* p = parse(msgs[0], &rc);
  ASSERT_EQ(0, rc);
  auto* x = object_of<mx_rtcp_xr>(p, 207);
  ASSERT_NE(nullptr, x);
  EXPECT_TRUE(x->has_rrtr);
  EXPECT_EQ(0x05060708u, x->ntp_frac);
  ASSERT_EQ(2u, x->dlrrs.size());
  EXPECT_EQ(0x4444u, x->dlrrs[1].delay);
  mx_frame_packet_unref(p);
  for (int i = 0; i < 32; ++i)
    mx_rtcp_xr_add_dlrr(s, 1, 2, 3);
  EXPECT_EQ(-1, mx_rtcp_xr_add_dlrr(s, 1, 2, 3));  // 32 items at most
  mx_rtcp_free(s);
}

TEST_F(RtcpTest, CompoundsTheParserSkipsOrReads) {
  const Bytes rr = {0x81, 201, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0,
                    0,    0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes psfb = {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
  const Bytes xr = {0x80, 207, 0, 4, 0, 0, 0, 5, 4, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 8};
  const Bytes bye = {0x81, 203, 0, 1, 0, 0, 0x12, 0x34};
  const Bytes app = {0x82, 204, 0, 3, 0, 0, 0, 1, 'n', 'a', 'm', 'e', 1, 2, 3, 4};
  const Bytes sdes = {0x81, 202, 0, 3, 0, 0, 0, 6, 1, 3, 'a', 'b', 'c', 0, 0, 0};
  const Bytes ij = {0x81, 195, 0, 1, 0, 0, 0, 42};
  auto cat = [](std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* b : parts)
      out.insert(out.end(), b->begin(), b->end());
    return out;
  };
  int32_t rc = 0;
  mx_frame_packet* p = parse(cat({&rr, &psfb, &xr}), &rc);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1u, p->rtcp->blocks.size());
  ASSERT_EQ(1u, p->rtcp->objects.size());
  EXPECT_EQ(9u, object_of<mx_rtcp_xr>(p, 207)->ntp_sec);
  mx_frame_packet_unref(p);

  p = parse(cat({&psfb, &rr, &xr}), &rc);  // starting with PSFB: nothing at all
  EXPECT_EQ(0, rc);
  EXPECT_EQ(nullptr, p->rtcp);
  mx_frame_packet_unref(p);

  p = parse(cat({&rr, &bye, &app, &sdes, &ij, &rr}), &rc);  // a second RR has no handler
  EXPECT_EQ(0, rc);
  ASSERT_EQ(4u, p->rtcp->objects.size());
  auto* b = object_of<mx_rtcp_bye>(p, 203);
  ASSERT_EQ(1u, b->ssrcs.size());
  EXPECT_EQ(0x1234u, b->ssrcs[0]);
  EXPECT_TRUE(b->reason.empty());
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), object_of<mx_rtcp_app>(p, 204)->data);
  EXPECT_EQ(2, object_of<mx_rtcp_app>(p, 204)->subtype);
  ASSERT_EQ(1u, object_of<mx_rtcp_sdes>(p, 202)->items.size());
  EXPECT_EQ("abc", object_of<mx_rtcp_sdes>(p, 202)->items[0].cname);
  EXPECT_EQ(std::vector<uint32_t>{42}, object_of<mx_rtcp_ij>(p, 195)->jitter);
  mx_frame_packet_unref(p);
}

TEST_F(RtcpTest, MalformedCompoundsFail) {
  mx_test::LogCapture log;
  struct {
    const char* what;
    Bytes wire;
    int32_t rc;
  } cases[] = {
      {"four bytes", {0x80, 201, 0, 0}, -1},
      {"length past the compound", {0x81, 201, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2}, -1},
      {"SR without sender info", {0x80, 200, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, -1},
      {"RR with a missing block", {0x81, 201, 0, 1, 0, 0, 0, 1}, -1},
      {"RR with a short block", {0x81, 201, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, -1},
      {"second packet past the end",
       {0x80, 201, 0, 1, 0, 0, 0, 1, 0x81, 205, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0},
       -1},
      {"XR RRTR of length 3",
       {0x80, 201, 0, 1, 0, 0, 0, 1, 0x80, 207, 0, 5, 0, 0, 0, 1,
        4,    0,   0, 3, 0, 0, 0, 1, 0,    0,   0, 2, 0, 0, 0, 3},
       -1},
      {"XR block past the packet",
       {0x80, 201, 0, 1, 0, 0, 0, 1, 0x80, 207, 0, 3, 0, 0, 0, 1, 5, 0, 0, 9, 0, 0, 0, 1},
       -1},
      {"BYE count past the packet", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x83, 203, 0, 1, 0, 0, 0, 1}, -1},
      {"NACK shorter than its minimum: skipped",
       {0x80, 201, 0, 1, 0, 0, 0, 1, 0x81, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2},
       0},
      {"unknown RTPFB FMT: skipped",
       {0x80, 201, 0, 1, 0, 0, 0, 1, 0x89, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 0},
       0},
  };
  for (const auto& c : cases) {
    int32_t rc = 0;
    mx_frame_packet* p = parse(c.wire, &rc);
    EXPECT_EQ(c.rc, rc) << c.what;
    if (rc == 0 && p->rtcp) {
      EXPECT_TRUE(p->rtcp->objects.empty()) << c.what;
    }
    mx_frame_packet_unref(p);
  }
  EXPECT_TRUE(log.contains("rtcp xr unpack(4) error(-1)."));
}

TEST_F(RtcpTest, DueRuleWithKeyFramePackets) {
  mx_rtcp_session* video = mx_rtcp_new(1, false);
  mx_rtcp_session* audio = mx_rtcp_new(2, true);
  EXPECT_EQ(50, video->interval);
  EXPECT_EQ(500, audio->interval);
  g_now_ms += 60;
  mx_frame_packet plain = packet(10, false);
  mx_rtcp_on_received(video, &plain);
  mx_rtcp_on_received(audio, &plain);
  EXPECT_EQ(0, video->interval);
  EXPECT_EQ(500, audio->interval);

  // Up to 100 ms early for a key frame; a second key frame does not force another report.
  mx_rtcp_session* keyed = mx_rtcp_new(3, false);
  mx_rtcp_session* other = mx_rtcp_new(4, false);
  keyed->interval = other->interval = 150;
  keyed->last_report = other->last_report = g_now_ms;
  g_now_ms += 40;
  mx_frame_packet key = packet(10, true);
  mx_rtcp_on_received(keyed, &key);
  EXPECT_EQ(150, keyed->interval);  // 40 + 100 < 150
  g_now_ms += 20;
  mx_rtcp_on_received(keyed, &key);
  EXPECT_EQ(0, keyed->interval);
  keyed->interval = 150;
  mx_rtcp_on_received(keyed, &key);
  EXPECT_EQ(150, keyed->interval);  // the mark is set
  // Each session has its own mark: another stream's key frame still makes its report due.
  mx_rtcp_on_received(other, &key);
  EXPECT_EQ(0, other->interval);
  g_now_ms += 100;
  mx_rtcp_on_received(keyed, &plain);  // a plain packet clears the mark (and is due)
  EXPECT_EQ(0, keyed->interval);
  keyed->interval = 150;
  keyed->last_report = g_now_ms - 60;
  mx_rtcp_on_received(keyed, &key);
  EXPECT_EQ(0, keyed->interval);
  for (mx_rtcp_session* s : {video, audio, keyed, other})
    mx_rtcp_free(s);
}

TEST_F(RtcpTest, IntervalDrawnAfterAReport) {
  mx_rtcp_session* s = mx_rtcp_new(9, false);
  // 1250 payload bytes every millisecond: 10 Mbit/s, so the base is 360000 / 10000 = 36 ms.
  for (int i = 0; i < 1000; ++i) {
    mx_frame_packet p = packet(1250, false);
    mx_rtcp_on_sent(s, &p);
    ++g_now_ms;
  }
  std::vector<int64_t> seen;
  for (int i = 0; i < 30; ++i) {
    s->interval = 0;
    build(s);
    EXPECT_TRUE(s->interval == 0 || s->interval == 18 || s->interval == 36) << s->interval;
    seen.push_back(s->interval);
  }
  mx_rtcp_session* a = mx_rtcp_new(10, true);
  mx_frame_packet p = packet(10, false);
  mx_rtcp_on_received(a, &p);
  for (int i = 0; i < 10; ++i) {
    a->interval = 0;
    build(a);
    EXPECT_TRUE(a->interval == 0 || a->interval == 250 || a->interval == 500) << a->interval;
  }
  mx_rtcp_free(a);
  mx_rtcp_free(s);
}

}  // namespace
