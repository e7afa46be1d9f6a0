// RTP packets byte for byte: the fixed header, one-byte extensions, padding, the parser's refusals,
// classification, sources; and every row of the header-extension registry written and read back.
#include "rtp/mx_rtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp_ext.h"
#include "transport/mx_frame_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(mx_frame_packet* p) {
  mx_buffer_pos* pos = mx_msg_pos(p->message);
  return Bytes(p->header, pos->write);
}

class RtpTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    source_ = mx_rtp_source_new(0x11223344, 102, 0);
    source_->seq = 0x0102;
    source_->timestamp = 0xAABBCCDD;
  }
  void TearDown() override {
    mx_rtp_source_free(source_);
    mx_test::CoreTest::TearDown();
  }
  mx_frame_packet* start(int marker = 0) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(0, mx_rtp_write_header(source_, p, -1, marker));
    mx_rtp_next_seq(source_, p);
    return p;
  }
  // A received message holding `wire`, with its packet record.
  mx_frame_packet* received(const Bytes& wire) {
    mx_msg* m = mx_msg_alloc();
    mx_buffer_pos* pos = mx_msg_pos(m);
    if (!wire.empty())
      memcpy(pos->write, wire.data(), wire.size());
    pos->write += wire.size();
    mx_frame_packet* p = mx_frame_packet_new(m, kMxRtpMsgId);
    EXPECT_NE(nullptr, p);
    return p;
  }
  mx_rtp_source* source_ = nullptr;
};

TEST_F(RtpTest, HeaderWithOneExtensionAndPadding) {
  mx_frame_packet* p = start(1);
  uint16_t tseq = 0x1234;
  ASSERT_EQ(0, mx_rtp_ext_add(p, 1, &tseq, 2));
  ASSERT_EQ(0, mx_rtp_set_payload(p, "abc", 3));
  const Bytes want = {0xB0, 0xE6, 0x01, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44,
                      0xBE, 0xDE, 0x00, 0x01, 0x11, 0x12, 0x34, 0x00, 'a',  'b',  'c',  0x01};
  EXPECT_EQ(want, bytes_of(p));
  EXPECT_EQ(0x0102u, p->seq);
  EXPECT_EQ(0x0102u, p->message->seq);
  EXPECT_EQ(0x0103, source_->seq);
  EXPECT_EQ(1, p->retransmitted);
  EXPECT_EQ(20, p->header_len);
  EXPECT_EQ(1, p->padding_len);
  EXPECT_EQ(p->header + 17, p->transport_seq_slot);
  mx_frame_packet_unref(p);
}

TEST_F(RtpTest, ExtensionsOfTwoAndThreeBytesAreTwoWords) {
  mx_frame_packet* p = start();
  uint16_t tseq = 7;
  mx_rtp_ext_playout limits{10, 1000};
  ASSERT_EQ(0, mx_rtp_ext_add(p, 1, &tseq, 2));
  ASSERT_EQ(0, mx_rtp_ext_add(p, 2, &limits, 3));
  ASSERT_EQ(0, mx_rtp_set_payload(p, "wxyz", 4));
  Bytes b = bytes_of(p);
  ASSERT_EQ(12u + 4 + 8 + 4, b.size());
  EXPECT_EQ(0x90, b[0]);
  EXPECT_EQ((Bytes{0xBE, 0xDE, 0x00, 0x02, 0x11, 0x00, 0x07, 0x22, 0x00, 0xA3, 0xE8, 0x00}),
            Bytes(b.begin() + 12, b.begin() + 24));
  EXPECT_EQ(0, p->padding_len);  // 28 bytes: no RTP padding, P clear
  EXPECT_EQ(p->header + 20, p->latency_slot);
  mx_frame_packet_unref(p);
}

TEST_F(RtpTest, PaddingFollowsTheWholeLength) {
  struct {
    int payload;
    int pad;
  } cases[] = {{4, 0}, {3, 1}, {2, 2}, {1, 3}, {8, 0}};
  for (auto c : cases) {
    mx_frame_packet* p = start();
    ASSERT_EQ(0, mx_rtp_set_payload(p, "01234567", c.payload));
    Bytes b = bytes_of(p);
    EXPECT_EQ(0u, b.size() % 4) << c.payload;
    EXPECT_EQ(c.pad ? 0xA0 : 0x80, b[0]) << c.payload;
    if (c.pad) {
      EXPECT_EQ(c.pad, b.back()) << c.payload;
    }
    mx_frame_packet_unref(p);
  }
}

TEST_F(RtpTest, RefusedExtensions) {
  mx_test::LogCapture log;
  mx_frame_packet* p = start();
  uint8_t big[20] = {1};
  EXPECT_EQ(-1, mx_rtp_ext_add(p, 14, big, 1));  // the reserved row has no value bytes
  EXPECT_EQ(-1, mx_rtp_ext_add(p, 4, big, 2));   // longer than the row's value
  EXPECT_EQ(-1, mx_rtp_ext_add(p, 15, big, 3));  // no one-byte form above 14
  EXPECT_EQ(-1, mx_rtp_ext_add(p, 22, "rid", 3));
  EXPECT_EQ(0, p->header[0] & 0x10);  // nothing was opened
  // A text row that the one-byte form could carry would still need its exact length.
  std::vector<std::string> lines = log.lines();
  int too_big = 0, no_form = 0;
  for (const std::string& l : lines) {
    too_big += l.find("extension too big.") != std::string::npos;
    no_form += l.find("has no one-byte form") != std::string::npos;
  }
  EXPECT_EQ(2, too_big);
  EXPECT_EQ(2, no_form);
  // The message fills up: the last element that fits stays, the next is refused.
  int added = 0;
  uint32_t v = 0;
  while (mx_rtp_ext_add(p, 11, &v, 4) == 0)
    ++added;
  EXPECT_GT(added, 200);
  EXPECT_LT(mx_msg_room(p->message), 6u);
  mx_frame_packet_unref(p);
}

TEST_F(RtpTest, ParseFillsSlotsAndStopsAtId15) {
  // {id 1, 2 bytes}, a padding byte, {id 5, 6 bytes}, then an id 15 byte and a stray element.
  const Bytes wire = {0x90, 0x66, 0x00, 0x09, 0,    0,    0,    1,    0xCA, 0xFE, 0xBA, 0xBE,
                      0xBE, 0xDE, 0x00, 0x04, 0x11, 0xAB, 0xCD, 0x00, 0x55, 1,    2,    3,
                      4,    5,    6,    0xF0, 0x30, 0x77, 0,    0,    'p',  'a',  'y'};
  mx_frame_packet* p = received(wire);
  ASSERT_EQ(0, mx_rtp_parse(p));
  EXPECT_EQ(9u, p->seq);
  EXPECT_EQ(0xCAFEBABEu, p->ssrc);
  EXPECT_EQ(102, p->payload_type);
  EXPECT_EQ(0xBEDE, p->rtp.ext_profile);
  EXPECT_EQ(16u, p->rtp.ext_bytes);
  EXPECT_EQ(2, p->rtp.slots[1].length);
  EXPECT_EQ(6, p->rtp.slots[5].length);
  EXPECT_EQ(0, p->rtp.slots[3].length);  // behind the id 15 byte: not examined
  uint16_t tseq = 0;
  EXPECT_EQ(0, mx_rtp_ext_get(p->rtp.slots, 1, &tseq, sizeof tseq));
  EXPECT_EQ(0xABCD, tseq);
  mx_rtp_ext_video_basic vb{};
  EXPECT_EQ(0, mx_rtp_ext_get(p->rtp.slots, 5, &vb, sizeof vb));
  EXPECT_EQ(0x0102, vb.a);
  EXPECT_EQ(3, vb.gop_index);
  EXPECT_EQ(4, vb.frame_index);
  EXPECT_EQ(-106, mx_rtp_ext_get(p->rtp.slots, 3, &tseq, sizeof tseq));
  EXPECT_EQ(-1, mx_rtp_ext_get(p->rtp.slots, 1, &vb, 1));  // destination too small
  EXPECT_EQ(3, p->payload_len);
  EXPECT_EQ(0, memcmp(p->payload, "pay", 3));
  EXPECT_EQ(32, p->header_len);
  mx_frame_packet_unref(p);
}

TEST_F(RtpTest, OversizedElementKeepsTheSlotsBefore) {
  mx_test::LogCapture log;
  const Bytes wire = {
      0x90, 0x66, 0,    1,    0,    0,    0,    1,    0,    0,  0,
      2,    0xBE, 0xDE, 0x00, 0x01, 0x40, 0x09, 0x3F, 0x00, 'x'};  // id 4 = 0x09, then id 3 with 16
                                                                   // bytes
  mx_frame_packet* p = received(wire);
  ASSERT_EQ(0, mx_rtp_parse(p));
  EXPECT_EQ(1, p->rtp.slots[4].length);
  EXPECT_EQ(0, p->rtp.slots[3].length);
  EXPECT_TRUE(log.contains("oversized rtp header extension"));
  mx_frame_packet_unref(p);
}

TEST_F(RtpTest, MalformedPacketsAreRefused) {
  struct {
    const char* what;
    Bytes wire;
    int32_t rc;
    int32_t payload;
  } cases[] = {
      {"empty", {}, -3, 0},
      {"11 bytes", {0x80, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0}, -3, 0},
      {"version 1", {0x40, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 'x'}, -3, 0},
      {"CSRCs past the end", {0x83, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0}, -3, 0},
      {"header only", {0x80, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2}, -3, 0},
      {"extension header cut", {0x90, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE}, -3, 0},
      {"extension words past the end",
       {0x90, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0x00, 0x09, 0x11, 0, 0, 0},
       -3,
       0},
      {"padding only", {0xA0, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4}, -3, 0},
      {"padding count past the payload: kept",
       {0xA0, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b', 0, 9},
       0,
       4},
      {"one byte of padding", {0xA0, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b', 'c', 1}, 0, 3},
      {"other profile skipped",
       {0x90, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0x10, 0x00, 0x00, 0x01, 0x11, 0, 0, 0, 'z'},
       0,
       1},
  };
  for (const auto& c : cases) {
    mx_frame_packet* p = received(c.wire);
    EXPECT_EQ(c.rc, mx_rtp_parse(p)) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(c.payload, p->payload_len) << c.what;
    }
    mx_frame_packet_unref(p);
  }
}

TEST_F(RtpTest, ClassificationAndSsrcRewrite) {
  struct {
    const char* what;
    Bytes wire;
    int32_t rc;
    uint32_t id;
    uint32_t ssrc;
  } cases[] = {
      {"3 bytes", {0x80, 0x60, 0}, -3, 0, 0},
      {"RTCP 206", {0x81, 206, 0, 2, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 1}, 0, 101, 0xDEADBEEF},
      {"RTCP without its SSRC", {0x80, 200, 0, 1, 0xDE}, -3, 0, 0},
      {"RTCP 192", {0x80, 192, 0, 1, 0, 0, 0, 5}, 0, 101, 5},
      {"RTP", {0x80, 0x66, 0, 1, 0, 0, 0, 1, 0, 0, 0x10, 0x01, 'x'}, 0, 100, 0x1001},
      {"short RTP", {0x80, 0x66, 0, 1, 0, 0, 0, 1}, -3, 0, 0},
      {"version 0", {0x00, 0x66, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, -3, 0, 0},
  };
  for (const auto& c : cases) {
    mx_msg* m = mx_msg_alloc();
    mx_buffer_pos* pos = mx_msg_pos(m);
    if (!c.wire.empty())
      memcpy(pos->write, c.wire.data(), c.wire.size());
    pos->write += c.wire.size();
    uint32_t ssrc = 77;
    EXPECT_EQ(c.rc, mx_rtp_get_ssrc(m, &ssrc)) << c.what;
    EXPECT_EQ(c.ssrc, ssrc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(c.id, m->id) << c.what;
      EXPECT_EQ(c.id == 100, (m->flags & MX_MSG_RAW) != 0) << c.what;
      EXPECT_EQ(0, mx_rtp_set_ssrc(m, 0x0A0B0C0D));
      uint32_t again = 0;
      mx_rtp_get_ssrc(m, &again);
      EXPECT_EQ(c.id == 100 ? 0x0A0B0C0Du : c.ssrc, again) << c.what;
    } else {
      EXPECT_EQ(-3, mx_rtp_set_ssrc(m, 1)) << c.what;
    }
    mx_msg_unref(m);
  }
}

TEST_F(RtpTest, SourcesAndTimestamps) {
  std::set<uint32_t> ssrcs;
  for (int i = 0; i < 64; ++i) {
    mx_rtp_source* s = mx_rtp_source_new(0, 96, 0);
    EXPECT_LT(s->seq, 32768);
    ssrcs.insert(s->ssrc);
    mx_rtp_source_free(s);
  }
  EXPECT_GT(ssrcs.size(), 60u);  // independent draws, not one shared value
  mx_rtp_source* fixed = mx_rtp_source_new(42, 96, 0);
  EXPECT_EQ(42u, fixed->ssrc);
  mx_rtp_source_free(fixed);

  // A record with its own time stamp sets the source's; one without takes the source's.
  mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
  p->rtp_time = 900;
  mx_rtp_write_header(source_, p, 111, 0);
  EXPECT_EQ(900u, source_->timestamp);
  EXPECT_EQ(111, p->payload_type);
  mx_frame_packet* q = mx_frame_packet_alloc(kMxRtpMsgId);
  mx_rtp_write_header(source_, q, -1, 0);
  EXPECT_EQ(900u, q->rtp_time);
  EXPECT_EQ(102, q->payload_type);
  mx_frame_packet_unref(p);
  mx_frame_packet_unref(q);
}

TEST_F(RtpTest, FramePacketsAndTheirCounter) {
  int64_t before = mx_frame_packet_live_count();
  EXPECT_EQ(nullptr, mx_frame_packet_alloc(0));
  EXPECT_EQ(nullptr, mx_frame_packet_alloc(77));
  mx_frame_packet* p = mx_frame_packet_alloc(kMxRtcpMsgId);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(before + 1, mx_frame_packet_live_count());
  EXPECT_EQ(p, p->message->body);
  EXPECT_STREQ("stream.rtcp", p->message->name);
  EXPECT_EQ(kMxFramePacketFamily, p->message->family);
  EXPECT_EQ(-3,
            mx_frame_packet_set_payload(p, "x", static_cast<int32_t>(mx_msg_room(p->message)) + 1));
  EXPECT_EQ(0, mx_frame_packet_set_payload(p, "xy", 2));
  EXPECT_EQ(2u, mx_msg_len(p->message));
  mx_frame_packet_ref(p);
  mx_frame_packet_unref(p);
  EXPECT_EQ(before + 1, mx_frame_packet_live_count());
  mx_frame_packet_unref(p);
  EXPECT_EQ(before, mx_frame_packet_live_count());

  struct {
    int32_t pt, kind;
  } kinds[] = {{102, 0}, {100, 1}, {111, 1}, {120, 1}, {121, 2}, {110, 2}, {96, 2}, {0, 2}};
  for (auto k : kinds) {
    mx_frame_packet rec{};
    rec.payload_type = k.pt;
    EXPECT_EQ(k.kind, mx_frame_packet_media_kind(&rec)) << k.pt;
  }
}

// Every registry row: written through its writer, the exact wire bytes, read back by its parser.
struct ExtRow {
  int32_t id;
  std::vector<uint8_t> value;  // the value as the writer takes it (raw bytes of the struct)
  Bytes wire;
  size_t parsed_size;
};

template <typename T>
std::vector<uint8_t> raw(const T& v) {
  const auto* b = reinterpret_cast<const uint8_t*>(&v);
  return std::vector<uint8_t>(b, b + sizeof v);
}

TEST_F(RtpTest, EveryRegistryRowWritesAndParses) {
  std::vector<ExtRow> rows = {
      {1, raw(uint16_t{0x1234}), {0x12, 0x34}, 2},
      {2, raw(mx_rtp_ext_playout{10, 1000}), {0x00, 0xA3, 0xE8}, sizeof(mx_rtp_ext_playout)},
      {3, raw(uint16_t{0xBEEF}), {0xBE, 0xEF}, 2},
      {4, raw(uint8_t{4}), {0x04}, 1},
      {5,
       raw(mx_rtp_ext_video_basic{0x0102, 3, 4, 0x0506}),
       {1, 2, 3, 4, 5, 6},
       sizeof(mx_rtp_ext_video_basic)},
      {6, {0x20, 0x01}, {0x20, 0x01}, 2},
      {7,
       raw(mx_rtp_ext_video_ext2{1, 0x0203, 0x0405, 6, 7, 8}),
       {1, 2, 3, 4, 5, 6, 7, 8},
       sizeof(mx_rtp_ext_video_ext2)},
      {8, {0xAA, 0x55}, {0xAA, 0x55}, 2},
      {9, raw(uint16_t{300}), {0x01, 0x2C}, 2},
      {10,
       raw(mx_rtp_ext_fec{2, 1, 0x1000, 4, 0}),
       {2, 1, 0x10, 0, 0, 4, 0, 0},
       sizeof(mx_rtp_ext_fec)},
      {11, raw(uint32_t{0x01020304}), {1, 2, 3, 4}, 4},
      {12,
       raw(mx_rtp_ext_audio_temp{1, 2, 0x03040506}),
       {0, 1, 0, 2, 3, 4, 5, 6},
       sizeof(mx_rtp_ext_audio_temp)},
      {13, {7, 9}, {7, 9}, 2},
      {15, raw(uint32_t{0xAB123456}), {0x12, 0x34, 0x56}, 4},
      {16, raw(mx_rtp_ext_audio_level{1, 0x25}), {0xA5}, sizeof(mx_rtp_ext_audio_level)},
      {18, raw(int32_t{180}), {0x02}, 4},
      {19, raw(uint8_t{1}), {0x01}, 1},
      {20,
       raw(mx_rtp_ext_timing{5, {1, 2, 3, 4, 5, 6}}),
       {5, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6},
       sizeof(mx_rtp_ext_timing)},
      {21,
       raw(mx_rtp_ext_frame_marking{1, 0, 1, 0, 1, 3, 9, 77}),
       {0xAB, 9, 77},
       sizeof(mx_rtp_ext_frame_marking)},
  };
  for (int id = 22; id <= 25; ++id)
    rows.push_back({id, {'m', 'i', 'd', 0}, {'m', 'i', 'd'}, 4});
  for (const ExtRow& row : rows) {
    const mx_rtp_ext_desc& d = mx_rtp_ext_registry[row.id];
    EXPECT_EQ(row.id, d.id);
    mx_msg* m = mx_msg_alloc();
    mx_msg_writer w;
    mx_msg_writer_init(&w, mx_msg_pos(m));
    ASSERT_EQ(0, d.write(&w, row.value.data())) << d.name;
    Bytes wire(mx_msg_data(m), mx_msg_data(m) + mx_msg_len(m));
    EXPECT_EQ(row.wire, wire) << d.name;
    std::vector<uint8_t> parsed(row.parsed_size + 1, 0xEE);
    ASSERT_EQ(0, d.parse(wire.data(), static_cast<int32_t>(wire.size()), parsed.data(),
                         static_cast<int32_t>(row.parsed_size)))
        << d.name;
    // Read back and written again, the value gives the same bytes.
    mx_msg* again = mx_msg_alloc();
    mx_msg_writer w2;
    mx_msg_writer_init(&w2, mx_msg_pos(again));
    ASSERT_EQ(0, d.write(&w2, parsed.data())) << d.name;
    EXPECT_EQ(wire, Bytes(mx_msg_data(again), mx_msg_data(again) + mx_msg_len(again))) << d.name;
    mx_msg_unref(again);
    // A wrong length is refused.
    Bytes longer = wire;
    longer.resize(wire.size() + 1, 1);
    if (row.id < 22) {
      EXPECT_EQ(-1, d.parse(longer.data(), static_cast<int32_t>(longer.size()), parsed.data(),
                            static_cast<int32_t>(row.parsed_size + 1)))
          << d.name;
    }
    mx_msg_unref(m);
  }
}

TEST_F(RtpTest, RowRulesWorthTheirOwnCases) {
  uint8_t out[32];
  const mx_rtp_ext_desc* r = mx_rtp_ext_registry;
  const uint8_t min_above_max[] = {0x3E, 0x80, 0x0A};  // 1000, 10
  EXPECT_EQ(-1, r[2].parse(min_above_max, 3, out, sizeof out));
  int32_t deg = 0;
  const uint8_t three[] = {0x03};
  EXPECT_EQ(0, r[18].parse(three, 1, &deg, sizeof deg));
  EXPECT_EQ(270, deg);
  const uint8_t twelve[12] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
  mx_rtp_ext_timing t{};
  EXPECT_EQ(0, r[20].parse(twelve, 12, &t, sizeof t));
  EXPECT_EQ(0, t.flags);
  EXPECT_EQ(6, t.values[5]);
  const uint8_t one_mark[] = {0xF0};
  mx_rtp_ext_frame_marking fm{};
  EXPECT_EQ(0, r[21].parse(one_mark, 1, &fm, sizeof fm));
  EXPECT_EQ(0xFF, fm.tid);
  EXPECT_EQ(0xFF, fm.lid);
  EXPECT_EQ(0, fm.b);
  const uint8_t zero_text[] = {0, 'a'};
  EXPECT_EQ(-1, r[22].parse(zero_text, 2, out, sizeof out));
  uint8_t reserved_value = 1;
  mx_rtp_ext_slot slots[kMxRtpExtSlots] = {};
  slots[14] = {1, &reserved_value};
  EXPECT_EQ(-1, mx_rtp_ext_get(slots, 14, out, sizeof out));  // a row without a layout

  mx_msg* m = mx_msg_alloc();
  mx_msg_writer w;
  mx_msg_writer_init(&w, mx_msg_pos(m));
  int64_t second = 1000;
  ASSERT_EQ(0, r[17].write(&w, &second));
  int32_t forty_five = 45;
  ASSERT_EQ(0, r[18].write(&w, &forty_five));
  EXPECT_EQ(-1, r[22].write(&w, "seventeen-bytes!!"));
  EXPECT_EQ((Bytes{0x04, 0x00, 0x00, 0x00}), Bytes(mx_msg_data(m), mx_msg_data(m) + 4));
  EXPECT_EQ(4u, mx_msg_len(m));
  mx_msg_unref(m);
}

}  // namespace
