// Transport-wide feedback: the worked example byte for byte, vector and run chunks, long runs,
// negative deltas, refusals, acknowledgement times and the parser's bounds.
#include "rtp/mx_twcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtcp.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TwccTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    session_ = mx_rtcp_new(0x0000ABCD, false);
  }
  void TearDown() override {
    mx_rtcp_free(session_);
    mx_test::CoreTest::TearDown();
  }
  // One received packet: transport sequence number and receive time in µs.
  int32_t add(uint16_t seq, int64_t recv_us) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->transport_seq = seq;
    p->message->recv_time_us = static_cast<uint64_t>(recv_us);
    int32_t rc = mx_rtcp_twcc_add(session_, p);
    mx_frame_packet_unref(p);
    return rc;
  }
  // The queued feedback packets as wire bytes (header included).
  std::vector<Bytes> packed() {
    mx_rtcp_twcc_flush(session_);
    std::vector<Bytes> out;
    for (mx_rtcp_object* o : session_->queue) {
      mx_msg* m = mx_msg_alloc();
      mx_buffer_pos* pos = mx_msg_pos(m);
      uint8_t* start = pos->write;
      mx_msg_writer w;
      mx_msg_writer_init(&w, pos);
      mx_msg_write_u32(&w, 0);
      mx_msg_writer body;
      mx_msg_writer_init(&body, pos);
      EXPECT_EQ(0, mx_twcc_handler.pack(o, &body, m));
      uint32_t len = mx_msg_writer_len(&body);
      uint32_t word = o->header | (len / 4);
      start[0] = static_cast<uint8_t>(word >> 24);
      start[1] = static_cast<uint8_t>(word >> 16);
      start[2] = static_cast<uint8_t>(word >> 8);
      start[3] = static_cast<uint8_t>(word);
      out.emplace_back(mx_msg_data(m), mx_msg_data(m) + mx_msg_len(m));
      mx_msg_unref(m);
    }
    return out;
  }
  // Parses one feedback packet (its whole wire form) into a new object.
  mx_twcc_feedback* unpack(const Bytes& wire, int32_t* rc) {
    auto* fb = static_cast<mx_twcc_feedback*>(mx_twcc_handler.make(0, 0));
    mx_rtcp_reader r{wire.data() + 4, wire.data() + wire.size()};
    *rc = mx_twcc_handler.unpack(fb, &r);
    return fb;
  }
  mx_rtcp_session* session_ = nullptr;
};

constexpr int64_t kRef = 1234;  // reference time in 64 ms units
constexpr int64_t kRefUs = kRef * 64000;

TEST_F(TwccTest, WorkedExampleByteForByte) {
  ASSERT_EQ(0, add(10, kRefUs + 1000));
  ASSERT_EQ(0, add(11, kRefUs + 3000));
  ASSERT_EQ(0, add(13, kRefUs + 303000));
  std::vector<Bytes> out = packed();
  ASSERT_EQ(1u, out.size());
  const Bytes want = {0x8F, 205,  0x00, 0x06,                    // FMT 15, 6 words
                      0,    0,    0,    0,    0, 0, 0xAB, 0xCD,  // sender 0, media SSRC
                      0x00, 0x0A, 0x00, 0x04,                    // base 10, 4 statuses
                      0x00, 0x04, 0xD2, 0x00,                    // reference 1234, count 0
                      0xD4, 0x80,                                // two-bit vector 1 1 0 2
                      0x04, 0x08, 0x04, 0xB0,                    // deltas 4, 8, 1200
                      0x00, 0x00};
  EXPECT_EQ(want, out[0]);
  int32_t rc = 0;
  mx_twcc_feedback* fb = unpack(out[0], &rc);
  ASSERT_EQ(0, rc);
  EXPECT_EQ(10, fb->base_seq);
  EXPECT_EQ(4, fb->status_count);
  ASSERT_EQ(3u, fb->deltas.size());
  EXPECT_EQ(13, fb->deltas[2].seq);
  EXPECT_EQ(1200, fb->deltas[2].ticks);
  std::vector<mx_twcc_ack> acks;
  mx_twcc_ack_items(fb, &acks);
  ASSERT_EQ(3u, acks.size());
  EXPECT_EQ(kRef * 64 + 1u, acks[0].receive_ms);
  EXPECT_EQ(kRef * 64 + 303u, acks[2].receive_ms);
  mx_twcc_handler.free(fb);
}

TEST_F(TwccTest, VectorThenRunAndRunsClosedAt255) {
  struct {
    int packets;
    std::vector<uint16_t> chunks;
  } cases[] = {
      {30, {0xBFFF, 0x2010}},                        // one-bit vector of 14, run of 16
      {14 + 600, {0xBFFF, 0x20FF, 0x20FF, 0x205A}},  // runs close at 255 and go on
  };
  for (const auto& c : cases) {
    mx_rtcp_free(session_);
    session_ = mx_rtcp_new(1, false);
    for (int i = 0; i < c.packets; ++i)
      ASSERT_EQ(0, add(static_cast<uint16_t>(65530 + i), kRefUs + 1000 * i));
    std::vector<Bytes> out = packed();
    ASSERT_EQ(1u, out.size());
    const Bytes& b = out[0];
    std::vector<uint16_t> chunks;
    for (size_t i = 0; i < c.chunks.size(); ++i)
      chunks.push_back(static_cast<uint16_t>(b[20 + 2 * i] << 8 | b[21 + 2 * i]));
    EXPECT_EQ(c.chunks, chunks) << c.packets;
    int32_t rc = 0;
    mx_twcc_feedback* fb = unpack(b, &rc);
    ASSERT_EQ(0, rc) << c.packets;
    ASSERT_EQ(static_cast<size_t>(c.packets), fb->deltas.size());
    EXPECT_EQ(0, fb->deltas[0].ticks);  // the first arrives at the reference time
    EXPECT_EQ(static_cast<uint16_t>(65530 + c.packets - 1), fb->deltas.back().seq);
    for (size_t i = 1; i < fb->deltas.size(); ++i)
      EXPECT_EQ(4, fb->deltas[i].ticks);
    mx_twcc_handler.free(fb);
  }
}

TEST_F(TwccTest, NegativeDeltaOlderPacketsAndLargeGaps) {
  ASSERT_EQ(0, add(100, kRefUs + 2000));
  ASSERT_EQ(0, add(101, kRefUs + 1500));         // -0.5 ms: -2 ticks, status 2
  EXPECT_EQ(0, add(99, kRefUs + 9000));          // older than the base: ignored
  EXPECT_EQ(0, add(101, kRefUs + 9000));         // a duplicate: ignored
  EXPECT_EQ(-3, add(102 + 300, kRefUs + 9000));  // 300 ahead of the next expected
  // The refused packet closed the object; it starts the next one.
  EXPECT_EQ(0, add(402, kRefUs + 9000));
  std::vector<Bytes> out = packed();
  ASSERT_EQ(2u, out.size());
  int32_t rc = 0;
  mx_twcc_feedback* fb = unpack(out[0], &rc);
  ASSERT_EQ(0, rc);
  EXPECT_EQ(2, fb->status_count);
  ASSERT_EQ(2u, fb->deltas.size());
  EXPECT_EQ(-2, fb->deltas[1].ticks);
  EXPECT_EQ(0xD8, out[0][20]);  // two-bit vector: 1, 2
  mx_twcc_handler.free(fb);
  fb = unpack(out[1], &rc);
  ASSERT_EQ(0, rc);
  EXPECT_EQ(402, fb->base_seq);
  EXPECT_EQ(1, fb->fb_count);  // the session's feedback counter moved on
  mx_twcc_handler.free(fb);
}

TEST_F(TwccTest, AcknowledgementTimes) {
  // Reference 100, deltas 8 and 6 ticks: 6402 and 6403 ms; a negative delta sorts earlier.
  const Bytes wire = {0x8F, 205, 0,    5,   0, 0, 0, 0,   0, 0,    0,
                      1,    0,   7,    0,   3, 0, 0, 100, 0, 0xD6, 0x00,  // two-bit vector: 1, 1, 2
                      8,    6,   0xFF, 0xF0};
  int32_t rc = 0;
  mx_twcc_feedback* fb = unpack(wire, &rc);
  ASSERT_EQ(0, rc);
  std::vector<mx_twcc_ack> acks;
  mx_twcc_ack_items(fb, &acks);
  ASSERT_EQ(3u, acks.size());
  EXPECT_EQ(9, acks[0].seq);  // 6403 - 4 = 6399
  EXPECT_EQ(6399u, acks[0].receive_ms);
  EXPECT_EQ(7, acks[1].seq);
  EXPECT_EQ(6402u, acks[1].receive_ms);
  EXPECT_EQ(8, acks[2].seq);
  EXPECT_EQ(6403u, acks[2].receive_ms);
  mx_twcc_handler.free(fb);
}

TEST_F(TwccTest, ParserBounds) {
  mx_test::LogCapture log;
  const Bytes head = {0x8F, 205, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 0, 0, 1, 0};
  auto with = [&head](uint16_t count, Bytes rest) {
    Bytes b = head;
    b[14] = static_cast<uint8_t>(count >> 8);
    b[15] = static_cast<uint8_t>(count);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  struct {
    const char* what;
    Bytes wire;
    int32_t rc;
    size_t deltas;
  } cases[] = {
      {"fixed fields cut", Bytes(head.begin(), head.begin() + 18), -1, 0},
      {"no statuses", with(0, {0, 0, 0, 0}), -1, 0},
      {"missing chunk", with(20, {0xBF, 0xFF}), -1, 0},
      {"deltas past the end", with(3, {0xD6, 0x00, 8}), -1, 0},
      {"reserved status", with(1, {0xF0, 0x00, 1, 0}), -1, 0},
      {"three of seven used", with(3, {0xD5, 0x00, 1, 2, 3, 0}), 0, 3},
      {"run longer than the count", with(2, {0x3F, 0xFF, 1, 2}), 0, 2},
      {"vector statuses past the count", with(2, {0xBF, 0xFF, 1, 2}), 0, 2},
      {"run of not received", with(5, {0x1F, 0xFF}), 0, 0},
  };
  for (const auto& c : cases) {
    int32_t rc = 0;
    mx_twcc_feedback* fb = unpack(c.wire, &rc);
    EXPECT_EQ(c.rc, rc) << c.what;
    if (rc == 0) {
      EXPECT_EQ(c.deltas, fb->deltas.size()) << c.what;
    }
    mx_twcc_handler.free(fb);
  }
  EXPECT_TRUE(log.contains("empty feedback messages not allowed."));
  EXPECT_TRUE(log.contains("buffer overflow while parsing packet."));
}

TEST_F(TwccTest, FeedbackInsideACompound) {
  mx_frame_packet in{};
  mx_rtcp_on_received(session_, &in);
  ASSERT_EQ(0, add(5, kRefUs));
  ASSERT_EQ(0, add(6, kRefUs + 250));
  mx_rtcp_twcc_flush(session_);
  EXPECT_EQ(0, session_->interval);
  mx_msg* m = nullptr;
  ASSERT_EQ(0, mx_rtcp_build(session_, &m));
  ASSERT_NE(nullptr, m);
  mx_frame_packet* p = mx_frame_packet_new(m, kMxRtcpMsgId);
  ASSERT_EQ(0, mx_rtcp_parse(p));
  ASSERT_EQ(1u, p->rtcp->objects.size());
  auto* fb = static_cast<mx_twcc_feedback*>(p->rtcp->objects[0]);
  EXPECT_EQ(15, mx_rtcp_count(fb));
  ASSERT_EQ(2u, fb->deltas.size());
  EXPECT_EQ(1, fb->deltas[1].ticks);
  mx_frame_packet_unref(p);
}

// Received patterns (transport number, receive time) built into feedback by the receiving side
// and parsed back: the numbers the parsed feedback acknowledges are exactly the ones received.
TEST_F(TwccTest, RoundTripGivesExactlyTheReceivedSet) {
  using Arrivals = std::vector<std::pair<uint16_t, int64_t>>;
  // Numbers from `first` for `n`, those `lost` says are dropped, `gap_us` apart.
  auto road = [](uint16_t first, int n, int64_t gap_us, auto lost) {
    Arrivals a;
    for (int i = 0; i < n; ++i) {
      if (!lost(i))
        a.push_back({static_cast<uint16_t>(first + i), kRefUs + gap_us * i});
    }
    return a;
  };
  auto none = [](int) { return false; };
  struct {
    const char* what;
    Arrivals arrivals;
  } cases[] = {
      {"single", {{7, kRefUs}}},
      {"one lost after two", road(10, 3, 1000, [](int i) { return i == 2; })},
      {"one lost in seven", road(10, 8, 1000, [](int i) { return i == 3; })},
      {"lost run of three", road(10, 20, 1000, [](int i) { return i >= 5 && i < 8; })},
      {"every other", road(100, 40, 1000, [](int i) { return i % 2 == 1; })},
      {"every third", road(100, 60, 1000, [](int i) { return i % 3 == 0; })},
      {"long received run then a loss", road(0, 300, 500, [](int i) { return i == 280; })},
      {"long lost run", road(0, 300, 500, [](int i) { return i > 3 && i < 250; })},
      {"losses in a long run", road(0, 600, 500, [](int i) { return i % 97 == 50; })},
      {"received run of fourteen then a loss", road(40, 16, 1000, [](int i) { return i == 14; })},
      {"received run of fifteen then a loss", road(40, 17, 1000, [](int i) { return i == 15; })},
      {"wrap at 65535", road(65500, 80, 1000, [](int i) { return i % 11 == 4; })},
      {"loss on 65535 and 0", road(65530, 12, 1000, [](int i) { return i == 5 || i == 6; })},
      {"large deltas and losses", road(200, 30, 70000, [](int i) { return i % 4 == 1; })},
      {"mixed deltas: small, large, negative",
       {{50, kRefUs},
        {51, kRefUs + 70000},
        {53, kRefUs + 69000},
        {54, kRefUs + 69500},
        {55, kRefUs + 69500},
        {58, kRefUs + 140000},
        {59, kRefUs + 139000},
        {60, kRefUs + 139000},
        {61, kRefUs + 139250},
        {69, kRefUs + 139300},
        {70, kRefUs + 139300}}},
      {"two then one-bit losses",
       {{1, kRefUs},
        {2, kRefUs - 1000},
        {3, kRefUs},
        {4, kRefUs},
        {5, kRefUs},
        {6, kRefUs},
        {7, kRefUs},
        {9, kRefUs},
        {10, kRefUs},
        {12, kRefUs},
        {13, kRefUs},
        {15, kRefUs},
        {16, kRefUs},
        {17, kRefUs},
        {18, kRefUs},
        {19, kRefUs},
        {21, kRefUs}}},
      {"resend arriving late, after its successors",
       road(300, 30, 1000, [](int i) { return i == 9; })},
      {"all received", road(1000, 500, 300, none)},
  };
  // The resend of 309 arrives last: the receiving side records numbers in ascending order, so
  // a late arrival is recorded in its place when it is still pending.
  cases[16].arrivals.push_back({309, kRefUs + 40000});
  for (auto& c : cases) {
    mx_rtcp_free(session_);
    session_ = mx_rtcp_new(1, false);
    std::vector<std::pair<uint16_t, int64_t>> ordered = c.arrivals;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return static_cast<int16_t>(a.first - b.first) < 0;
    });
    std::set<uint16_t> received;
    for (const auto& [seq, us] : ordered) {
      int32_t rc = add(seq, us);
      if (rc != 0)  // refused: the object was closed; the number starts the next one
        rc = add(seq, us);
      ASSERT_EQ(0, rc) << c.what << " seq " << seq;
      received.insert(seq);
    }
    std::multiset<uint16_t> acked;
    for (const Bytes& wire : packed()) {
      int32_t rc = 0;
      mx_twcc_feedback* fb = unpack(wire, &rc);
      EXPECT_EQ(0, rc) << c.what;
      for (const mx_twcc_delta& d : fb->deltas)
        acked.insert(d.seq);
      mx_twcc_handler.free(fb);
    }
    EXPECT_EQ(std::multiset<uint16_t>(received.begin(), received.end()), acked) << c.what;
  }
}

}  // namespace
