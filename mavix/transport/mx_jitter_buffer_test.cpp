// The jitter buffer on a hand-driven clock: gaps waited for by media kind and then flushed,
// gaps FEC made unnecessary, late packets, direct-out against buffering by the delay target;
// and the cell's output forms.
#include "transport/mx_jitter_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

struct JbufTestOut {
  std::vector<uint32_t> seqs;
  std::vector<uint32_t> captures;
  std::vector<int64_t> times;  // the driven clock at each release
  const int64_t* now = nullptr;
};

void jbuf_test_emit(void* ctx, mx_frame_packet* p) {
  auto* out = static_cast<JbufTestOut*>(ctx);
  out->seqs.push_back(p->seq);
  out->captures.push_back(p->capture_time);
  out->times.push_back(out->now ? *out->now : 0);
}

class JitterBufferTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    jb_ = mx_jbuf_new();
    ASSERT_NE(nullptr, jb_);
    jb_->hooks.context = &out_;
    jb_->hooks.emit = jbuf_test_emit;
    out_.now = &now_;
    mx_jbuf_start(jb_);
  }
  void TearDown() override {
    for (mx_frame_packet* p : made_)
      mx_frame_packet_unref(p);
    mx_jbuf_free(jb_);
    mx_test::CoreTest::TearDown();
  }
  // A received packet of payload type `pt` (102 video, 100 audio, 94 other).
  mx_frame_packet* packet(uint16_t seq, int32_t pt, uint32_t capture, int64_t delay = -1) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->seq = seq;
    p->payload_type = pt;
    p->capture_time = capture;
    p->jitter_delay = delay;
    p->ssrc = 0x17AA1;
    made_.push_back(p);
    return p;
  }
  void input(mx_frame_packet* p) { mx_jbuf_input(jb_, p, now_); }
  // The buffer anew for sound with the delay target `delay`, concealed downstream or not.
  void restart_for_sound(int64_t delay, bool conceals) {
    mx_jbuf_stop(jb_);
    mx_jbuf_start(jb_);
    mx_jbuf_set_max_latency(jb_, static_cast<double>(delay));
    jb_->conceals_audio = conceals;
    out_.seqs.clear();
    out_.captures.clear();
    out_.times.clear();
  }
  // `run(delay)` once for each way sound goes through: concealed downstream or waited for,
  // straight out (target 20) or buffered (100), on a buffer anew each time.
  template <typename Run>
  void each_sound_way(const std::string& name, Run run) {
    for (const bool conceals : {true, false}) {
      for (const int64_t delay : {20, 100}) {
        SCOPED_TRACE(name + (conceals ? ", concealed" : ", waited for") + ", target " +
                     std::to_string(delay));
        restart_for_sound(delay, conceals);
        run(delay);
      }
    }
  }
  void check() { mx_jbuf_check(jb_, now_); }
  // A stream's first packet waits its delay target, then the release loop lets it out.
  void start_stream(mx_frame_packet* p) {
    input(p);
    now_ += p->jitter_delay;
    check();
  }
  mx_jitter_buffer* jb_ = nullptr;
  JbufTestOut out_;
  std::vector<mx_frame_packet*> made_;
  int64_t now_ = 100000;
};

// A gap in front of a packet is waited for as long as retransmission can fill it: 2000 ms for
// video (then the buffer flushes), 80 ms for audio, not at all for other kinds.
TEST_F(JitterBufferTest, GapWaitByKind) {
  struct {
    const char* name;
    int32_t pt;
    int64_t wait;
    bool flush;
  } cases[] = {{"video", 102, 2000, true}, {"audio", 100, 80, false}, {"other", 94, 0, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_jbuf_stop(jb_);
    mx_jbuf_start(jb_);
    out_.seqs.clear();
    start_stream(packet(10, c.pt, 5000));
    ASSERT_EQ(std::vector<uint32_t>{10}, out_.seqs);
    int64_t released_at = now_;
    now_ += 10;
    input(packet(12, c.pt, 5000));  // the same frame, one number missing
    if (c.wait == 0) {
      EXPECT_EQ((std::vector<uint32_t>{10, 12}), out_.seqs);
      now_ += 10;
      continue;
    }
    EXPECT_EQ(1, mx_jbuf_count(jb_));
    while (now_ + 7 < released_at + c.wait - 1) {
      now_ += 7;
      check();
    }
    now_ = released_at + c.wait - 1;
    check();
    EXPECT_EQ(std::vector<uint32_t>{10}, out_.seqs);
    EXPECT_FALSE(jb_->flush);
    now_ = released_at + c.wait;
    check();
    EXPECT_EQ((std::vector<uint32_t>{10, 12}), out_.seqs);
    EXPECT_EQ(c.flush, jb_->flush);
    EXPECT_GE(jb_->max_latency, 60.0);  // a gap that was waited for raises the target
    now_ += 10;
  }
}

// Sound whose decoder conceals a lost packet is not held for it: the packets after the gap leave
// as they come, the delay target is not raised and direct-out goes on; the resend, come after
// them, is dropped. Without the setting the same gap is held.
TEST_F(JitterBufferTest, ConcealedAudioIsNotHeldForAGap) {
  jb_->conceals_audio = true;
  start_stream(packet(10, 100, 5000, 20));
  ASSERT_EQ(std::vector<uint32_t>{10}, out_.seqs);
  const double target = jb_->max_latency;
  now_ += 10;
  input(packet(12, 100, 5020, 20));  // 11 lost on its way
  EXPECT_EQ((std::vector<uint32_t>{10, 12}), out_.seqs) << "12 waited for the resend";
  ASSERT_EQ(2u, out_.times.size());
  EXPECT_EQ(now_, out_.times[1]) << "12 left at once";
  EXPECT_EQ(0, jb_->last_discontinuity);
  EXPECT_NEAR(target, jb_->max_latency, 1) << "the delay target was raised";
  now_ += 10;
  input(packet(13, 100, 5030, 20));
  now_ += 25;
  input(packet(11, 100, 5010, 20));  // the resend
  check();
  now_ += 100;
  check();
  EXPECT_EQ((std::vector<uint32_t>{10, 12, 13}), out_.seqs) << "the late resend left";
  EXPECT_EQ(0, mx_jbuf_count(jb_));
  EXPECT_EQ(0u, jb_->strays_dropped) << "a resend, captured before, taken for a stray";
  jb_->conceals_audio = false;
  now_ += 10;
  input(packet(14, 100, 5040, 20));
  now_ += 10;
  input(packet(16, 100, 5060, 20));
  EXPECT_EQ((std::vector<uint32_t>{10, 12, 13, 14}), out_.seqs) << "unconcealed sound is held";
}

// A lossy road's delay target (its retransmission allowance: 600 ms here) does not hold sound
// that its decoder conceals: it leaves as it comes, its gaps are not waited for and the resend
// that comes after its place is dropped. Unconcealed sound waits that target, as pictures do.
TEST_F(JitterBufferTest, ALossyRoadsTargetDoesNotHoldConcealedSound) {
  for (const bool conceals : {true, false}) {
    SCOPED_TRACE(conceals ? "concealed" : "unconcealed");
    mx_jbuf_stop(jb_);
    mx_jbuf_start(jb_);
    out_ = {};
    out_.now = &now_;
    jb_->conceals_audio = conceals;
    const int64_t start = now_;
    for (uint16_t k = 0; k < 40; ++k) {
      if (k % 10 != 5)  // every tenth lost on its way
        input(packet(static_cast<uint16_t>(300 + k), 100, 9000 + 10 * k, 600));
      for (int step = 0; step < 10; ++step) {
        now_ += 1;
        check();
      }
    }
    if (!conceals) {
      // Held their target: none has left in the 400 ms they took to come.
      EXPECT_TRUE(out_.seqs.empty());
      now_ += 1000;
      check();
      continue;
    }
    ASSERT_EQ(36u, out_.seqs.size());
    for (size_t i = 0; i < out_.seqs.size(); ++i) {
      // Out the moment it came, once the stream's first packet has waited the direct bound
      // (66 ms: the first seven had come by 70).
      const int64_t came = start + 10 * static_cast<int64_t>(out_.seqs[i] - 300);
      EXPECT_LE(out_.times[i] - std::max<int64_t>(came, start + 70), 1) << "seq " << out_.seqs[i];
    }
    // The resend of 305, come long after its place.
    input(packet(305, 100, 9050, 600));
    now_ += 700;
    check();
    EXPECT_EQ(36u, out_.seqs.size());
  }
}

// A stream's first packets wait their delay target (33 ms at the start), so packets sent before
// the first one to arrive still leave, in sequence order; one arriving after that is older than
// the last released and dropped. A gap behind the first packet is waited for like any other.
// Packets of other kinds are never held.
TEST_F(JitterBufferTest, StreamStartWaitsItsDelayTarget) {
  struct JbufArrival {
    int64_t at;  // ms after the first arrival
    uint16_t seq;
  };
  struct JbufRelease {
    uint16_t seq;
    int64_t at;
  };
  struct {
    const char* name;
    int32_t pt;
    std::vector<JbufArrival> arrivals;
    std::vector<JbufRelease> released;
  } cases[] = {
      {"in order", 102, {{0, 10}, {1, 11}, {2, 12}}, {{10, 33}, {11, 33}, {12, 33}}},
      {"reordered within the target",
       102,
       {{0, 12}, {5, 10}, {20, 11}},
       {{10, 33}, {11, 33}, {12, 33}}},
      {"a predecessor after the target", 102, {{0, 12}, {40, 11}}, {{12, 33}}},
      {"a gap behind the first packet", 102, {{0, 10}, {1, 12}}, {{10, 33}, {12, 2033}}},
      {"audio reordered", 100, {{0, 21}, {3, 20}}, {{20, 33}, {21, 33}}},
      {"other kinds at once", 94, {{0, 31}, {3, 30}, {4, 32}}, {{31, 0}, {32, 4}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_jbuf_stop(jb_);
    mx_jbuf_start(jb_);
    out_.seqs.clear();
    out_.times.clear();
    const int64_t t0 = now_;
    size_t next = 0;
    for (; now_ <= t0 + 2100; ++now_) {
      while (next < c.arrivals.size() && t0 + c.arrivals[next].at == now_)
        input(packet(c.arrivals[next++].seq, c.pt, 5000));
      check();
    }
    std::vector<uint32_t> seqs;
    std::vector<int64_t> times;
    for (const JbufRelease& r : c.released) {
      seqs.push_back(r.seq);
      times.push_back(t0 + r.at);
    }
    EXPECT_EQ(seqs, out_.seqs);
    EXPECT_EQ(times, out_.times);
    EXPECT_EQ(0, mx_jbuf_count(jb_));
    now_ += 100;
  }
}

// Buffered frames leave at their capture spacing divided by a speed factor: with more than 2000
// packets buffered it grows with the count (1.295 at 3900), but during the first 15 s it stays
// at the audio's 1.2. The next frame, 100 ms of capture later, leaves after 84 ms, or after
// 78 ms once the start-up period is over.
TEST_F(JitterBufferTest, StartUpKeepsTheSpeedFactor) {
  struct {
    const char* name;
    bool after_start_up;
    int64_t interval;
  } cases[] = {{"during start-up", false, 84}, {"after start-up", true, 78}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_jbuf_stop(jb_);
    mx_jbuf_start(jb_);
    out_.seqs.clear();
    uint16_t seq = 1000;
    uint32_t cap = 50000;
    // A delay target of 200 ms keeps the buffer out of direct-out.
    if (c.after_start_up) {
      input(packet(seq++, 100, cap, 200));
      now_ += 15001;
      check();
      ASSERT_FALSE(jb_->startup);
      ASSERT_EQ(1u, out_.seqs.size());
      cap += 100;
    }
    size_t before = out_.seqs.size();
    for (int f = 0; f < 40; ++f) {
      for (int i = 0; i < 100; ++i)
        input(packet(seq++, 100, cap + 100 * static_cast<uint32_t>(f), 200));
    }
    ASSERT_EQ(4000, mx_jbuf_count(jb_));
    int64_t limit = now_ + 1000;
    while (out_.seqs.size() == before && now_ < limit) {
      ++now_;
      check();
    }
    ASSERT_EQ(before + 100, out_.seqs.size());  // the first frame once due
    EXPECT_EQ(3900, mx_jbuf_count(jb_));
    int64_t released = now_;
    while (out_.seqs.size() == before + 100 && now_ < limit) {
      ++now_;
      check();
    }
    EXPECT_EQ(c.interval, now_ - released);
    EXPECT_EQ(before + 200, out_.seqs.size());
    now_ += 1000;
  }
}

// A frame whose FEC packets make up for a lost source packet is released without waiting; a
// frame without them waits for the lost one.
TEST_F(JitterBufferTest, SufficientFecSkipsTheGap) {
  struct JbufFecPkt {
    uint16_t offset;
    uint8_t frame, fec_index, fec_total;
  };
  struct {
    const char* name;
    std::vector<JbufFecPkt> packets;
    std::vector<uint16_t> released;
  } cases[] = {
      {"one FEC packet for four",
       {{0, 2, 0, 5}, {1, 2, 1, 5}, {2, 2, 2, 5}, {4, 2, 4, 5}},
       {0, 1, 2, 4}},
      {"no FEC", {{0, 2, 0, 4}, {1, 2, 1, 4}, {2, 2, 2, 4}, {4, 3, 0, 4}}, {0, 1, 2}},
  };
  uint8_t gop = 1;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_jbuf_stop(jb_);
    mx_jbuf_start(jb_);
    out_.seqs.clear();
    uint16_t base = static_cast<uint16_t>(gop * 100);
    for (const JbufFecPkt& f : c.packets) {
      mx_frame_packet* p = packet(static_cast<uint16_t>(base + f.offset), 102, 7000 + f.frame);
      p->gop_index = gop;
      p->frame_index = f.frame;
      p->fec_index = f.fec_index;
      p->fec_source_count = 4;
      p->fec_total = f.fec_total;
      input(p);
    }
    now_ += 33;  // the stream's start waits its delay target
    check();
    std::vector<uint32_t> want;
    for (uint16_t r : c.released)
      want.push_back(base + r);
    EXPECT_EQ(want, out_.seqs);
    ++gop;
    now_ += 10;
  }
}

TEST_F(JitterBufferTest, PacketsOlderThanTheLastReleasedAreDropped) {
  start_stream(packet(20, 102, 100));
  input(packet(21, 102, 100));
  input(packet(20, 102, 100));  // a late copy
  input(packet(19, 102, 100));
  now_ += 5000;
  check();
  EXPECT_EQ((std::vector<uint32_t>{20, 21}), out_.seqs);
  EXPECT_EQ(0, mx_jbuf_count(jb_));
}

// One sound packet far off its stream's numbering (forged, or a stray) costs only itself: it
// does not become the stream's place, so the packets after it leave as before instead of being
// dropped as older than it; it is dropped and counted. The same with or without the concealing
// decoder, going straight out or buffered; two such packets in a row are still strays.
TEST_F(JitterBufferTest, ASoundPacketFarOffItsNumberingCostsOnlyItself) {
  struct Case {
    const char* name;
    int32_t jump;  // its number less the one it follows
    int run;       // such packets in a row
  } const cases[] = {{"51 after", 51, 1},
                     {"1000 after", 1000, 1},
                     {"32767 after", 32767, 1},
                     {"32768 away", 32768, 1},
                     {"1000 before, captured after", -1000, 1},
                     {"two in a row, 1000 after", 1000, 2}};
  for (const Case& c : cases) {
    each_sound_way(c.name, [&](int64_t delay) {
      const uint64_t dropped = jb_->strays_dropped;
      std::vector<uint32_t> genuine;
      for (int k = 0; k < 60; ++k) {
        const auto seq = static_cast<uint16_t>(100 + k);
        genuine.push_back(seq);
        input(packet(seq, 100, static_cast<uint32_t>(5000 + 10 * k), delay));
        if (k == 20) {
          for (int i = 0; i < c.run; ++i)
            input(packet(static_cast<uint16_t>(seq + c.jump + i), 100, 5000 + 10 * 21, delay));
        }
        for (int ms = 0; ms < 10; ++ms, ++now_)
          check();
      }
      for (int ms = 0; ms < 300; ++ms, ++now_)
        check();
      EXPECT_EQ(genuine, out_.seqs);
      EXPECT_EQ(static_cast<uint64_t>(c.run), jb_->strays_dropped - dropped);
      EXPECT_EQ(0, mx_jbuf_count(jb_));
    });
  }
}

// A restart of the sender's numbering, forwards or backwards (its capture times going on), is
// followed: the packets of the new numbering are held aside only until the third of them comes,
// then all leave, in order, and so do those after them.
TEST_F(JitterBufferTest, ARestartOfTheSoundsNumberingIsFollowedAtItsThirdPacket) {
  const int32_t offsets[] = {5000, -5000, 30000, -200};
  for (const int32_t offset : offsets) {
    for (const int64_t delay : {20, 100}) {
      SCOPED_TRACE("numbers moved by " + std::to_string(offset) + ", target " +
                   std::to_string(delay));
      restart_for_sound(delay, true);
      const uint64_t dropped = jb_->strays_dropped;
      std::vector<uint32_t> sent;
      int64_t restarted_at = 0;
      for (int k = 0; k < 60; ++k) {
        const auto seq = static_cast<uint16_t>(100 + k + (k >= 30 ? offset : 0));
        sent.push_back(seq);
        if (k == 30)
          restarted_at = now_;
        input(packet(seq, 100, static_cast<uint32_t>(5000 + 10 * k), delay));
        for (int ms = 0; ms < 10; ++ms, ++now_)
          check();
      }
      for (int ms = 0; ms < 300; ++ms, ++now_)
        check();
      ASSERT_EQ(sent, out_.seqs);
      // The new numbering's first packet left with its third, 20 ms after it came (and its
      // delay target when buffered).
      EXPECT_LE(out_.times[30], restarted_at + 20 + delay);
      EXPECT_EQ(dropped, jb_->strays_dropped);
    }
  }
}

// Three forged sound packets numbered on from each other far from the stream, captured just
// after it, are taken for a restart of its numbering, and leave; the genuine packets that go on
// with the numbering it left undo it within 100 ms: each of them leaves (none dropped as older
// than the forged ones), in order, and so do those after them. Forged ones captured far ahead
// of the stream's clock, or copies captured with it, wait (a real restart so is followed once
// the old numbering has been silent 100 ms), and are dropped as the stream goes on.
TEST_F(JitterBufferTest, ARestartTheStreamGoesOnAgainstIsUndoneWithin100Ms) {
  struct Case {
    const char* name;
    int32_t renumber;  // the forged packets' numbers less those they follow
    uint32_t ahead;    // their capture times likewise (ms)
  } const cases[] = {{"1000 after, 10 s ahead", 1000, 10000},
                     {"60000 after, 600 s ahead", 60000, 600000},
                     {"5000 after, captured with them", 5000, 0},
                     {"5000 after, captured just after", 5000, 10},
                     {"1000 after, captured just after", 1000, 10}};
  for (const Case& c : cases) {
    for (const int64_t delay : {20, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(delay));
      restart_for_sound(delay, true);
      std::vector<uint32_t> expect;
      std::vector<int64_t> came;
      for (int k = 0; k < 60; ++k) {
        const auto seq = static_cast<uint16_t>(100 + k);
        const auto capture = static_cast<uint32_t>(5000 + 10 * k);
        expect.push_back(seq);
        came.push_back(now_);
        input(packet(seq, 100, capture, delay));
        if (k == 20) {
          for (int i = 0; i < 3; ++i) {
            const auto forged = static_cast<uint16_t>(seq + c.renumber + i);
            if (c.ahead == 10) {
              expect.push_back(forged);
              came.push_back(now_);
            }
            input(packet(forged, 100, capture + c.ahead + static_cast<uint32_t>(10 * i), delay));
          }
        }
        for (int ms = 0; ms < 10; ++ms, ++now_)
          check();
      }
      for (int ms = 0; ms < 300; ++ms, ++now_)
        check();
      ASSERT_EQ(expect, out_.seqs);
      for (size_t i = 21; i < expect.size(); ++i)
        EXPECT_LE(out_.times[i] - came[i], 100 + delay) << "packet " << expect[i];
      EXPECT_EQ(0, mx_jbuf_count(jb_));
    }
  }
  // A real restart of the numbering with the capture clock 5 s ahead, or anew 4 s behind: the
  // old numbering goes silent, the new one is followed within 100 ms and a packet.
  for (const int32_t moved : {5000, -4000}) {
    SCOPED_TRACE("a real restart, captured " + std::to_string(moved) + " ms on");
    restart_for_sound(20, true);
    std::vector<uint32_t> sent;
    int64_t restarted_at = 0;
    for (int k = 0; k < 60; ++k) {
      const bool anew = k >= 30;
      const auto seq = static_cast<uint16_t>(100 + k + (anew ? 5000 : 0));
      sent.push_back(seq);
      if (k == 30)
        restarted_at = now_;
      input(packet(seq, 100, static_cast<uint32_t>(5000 + 10 * k + (anew ? moved : 0)), 20));
      for (int ms = 0; ms < 10; ++ms, ++now_)
        check();
    }
    ASSERT_EQ(sent, out_.seqs);
    EXPECT_LE(out_.times[30], restarted_at + 100 + 10);
  }
}

// A sound packet numbered within the loss window after its stream, but captured far ahead of the
// stream's clock (so it came long before its time), takes only its own place: the packets of the
// gap before it still leave, and it is dropped; though it comes every half second. A packet
// after a real loss comes at its time and leaves at once.
TEST_F(JitterBufferTest, ASoundPacketFarAheadWithinTheLossWindowTakesOnlyItsOwnPlace) {
  struct Case {
    const char* name;
    int32_t renumber;  // its number less the one it follows
    uint32_t ahead;    // its capture time likewise (ms)
  } const cases[] = {{"50 after, 480 ms ahead", 50, 480},
                     {"10 after, 300 ms ahead", 10, 300},
                     {"2 after, 200 ms ahead", 2, 200}};
  for (const Case& c : cases) {
    each_sound_way(c.name, [&](int64_t delay) {
      const uint64_t dropped = jb_->strays_dropped;
      std::vector<uint32_t> genuine;
      uint64_t forged = 0;
      for (int k = 0; k < 200; ++k) {
        const auto seq = static_cast<uint16_t>(100 + k);
        const auto capture = static_cast<uint32_t>(5000 + 10 * k);
        genuine.push_back(seq);
        input(packet(seq, 100, capture, delay));
        if (k % 50 == 10) {
          ++forged;
          input(packet(static_cast<uint16_t>(seq + c.renumber), 100, capture + c.ahead, delay));
        }
        for (int ms = 0; ms < 10; ++ms, ++now_)
          check();
      }
      for (int ms = 0; ms < 300; ++ms, ++now_)
        check();
      EXPECT_EQ(genuine, out_.seqs);
      EXPECT_EQ(forged, jb_->strays_dropped - dropped);
      // A real loss of 30 packets: the one after it, come at its time, leaves.
      now_ += 300;
      out_.seqs.clear();
      out_.times.clear();
      const int64_t came = now_;
      input(packet(static_cast<uint16_t>(100 + 230), 100, 5000 + 10 * 230, delay));
      for (int ms = 0; ms <= delay; ++ms, ++now_)
        check();
      ASSERT_EQ(std::vector<uint32_t>{330}, out_.seqs);
      EXPECT_LE(out_.times[0] - came, delay);
      EXPECT_EQ(forged, jb_->strays_dropped - dropped);
    });
  }
}

// The sender's capture stamps step forward (its sound server's latency figure fell, or its
// capture caught up after a stall) and packets are lost soon after, or at the step itself, and
// two packets after it may come the other way round: the stream's clock follows the genuine
// stream at once, so every packet that came leaves, in order (concealed sound within its delay
// target and a packet), and none is dropped.
TEST_F(JitterBufferTest, AGenuineStreamWhoseStampsStepForwardPlaysOnThroughALoss) {
  struct Case {
    const char* name;
    uint32_t step;  // ms the stamps move forward at packet 50
    int lost_at;    // the first packet lost, after the step's
    int lost;       // packets lost in a row
    int swapped;    // which packet (0: the step's) comes after the next one (-1: none)
  } const cases[] = {{"150 ms, one lost 10 after", 150, 10, 1, -1},
                     {"355 ms, two lost 10 after", 355, 10, 2, -1},
                     {"150 ms, one lost just after", 150, 1, 1, -1},
                     {"355 ms, two lost just after", 355, 1, 2, -1},
                     {"355 ms, the step's packet lost", 355, 0, 1, -1},
                     {"150 ms, the step's packet and two after lost", 150, 0, 3, -1},
                     {"150 ms, the step's packet and three after lost", 150, 0, 4, -1},
                     {"355 ms, one lost 3 after", 355, 3, 1, -1},
                     {"630 ms, one lost 5 after", 630, 5, 1, -1},
                     {"355 ms, five lost 3 after", 355, 3, 5, -1},
                     {"355 ms, one lost just after, the two after it swapped", 355, 1, 1, 2},
                     {"150 ms, the step's packet lost, the two after it swapped", 150, 0, 1, 1},
                     {"355 ms, the step's packet swapped with the next", 355, 0, 0, 0},
                     {"355 ms, two lost just after, the two after them swapped", 355, 1, 2, 3}};
  constexpr int kStepAt = 50;
  for (const Case& c : cases) {
    each_sound_way(c.name, [&](int64_t delay) {
      const uint64_t dropped = jb_->strays_dropped;
      std::vector<uint32_t> sent;
      std::vector<int64_t> came;
      std::vector<int64_t> came_of(200, 0);
      for (int slot = 0; slot < 200; ++slot) {
        // The packet that comes in this slot.
        int k = slot;
        if (c.swapped >= 0 && slot - kStepAt == c.swapped)
          ++k;
        else if (c.swapped >= 0 && slot - kStepAt == c.swapped + 1)
          --k;
        const auto seq = static_cast<uint16_t>(100 + k);
        const bool lost = k >= kStepAt + c.lost_at && k < kStepAt + c.lost_at + c.lost;
        if (!lost) {
          came_of[static_cast<size_t>(k)] = now_;
          const uint32_t capture =
              5000 + 10 * static_cast<uint32_t>(k) + (k >= kStepAt ? c.step : 0);
          input(packet(seq, 100, capture, delay));
        }
        for (int ms = 0; ms < 10; ++ms, ++now_)
          check();
      }
      // Sound held for its gaps is paced by its capture times: it leaves the step's lead
      // behind within seconds.
      for (int ms = 0; ms < 5000; ++ms, ++now_)
        check();
      for (int k = 0; k < 200; ++k) {
        if (k < kStepAt + c.lost_at || k >= kStepAt + c.lost_at + c.lost) {
          sent.push_back(static_cast<uint32_t>(100 + k));
          came.push_back(came_of[static_cast<size_t>(k)]);
        }
      }
      ASSERT_EQ(sent.size(), out_.seqs.size())
          << sent.size() - out_.seqs.size() << " packets that came were dropped";
      ASSERT_EQ(sent, out_.seqs);
      for (size_t i = 0; jb_->conceals_audio && i < sent.size(); ++i)
        EXPECT_LE(out_.times[i] - came[i], delay + 10) << "packet " << sent[i];
      EXPECT_EQ(dropped, jb_->strays_dropped);
      EXPECT_EQ(0, mx_jbuf_count(jb_));
    });
  }
}

// Forged sound packets going on from one another (numbered one after the other, captured a
// packet apart) every half second, far ahead of the stream's clock or far behind it, with two
// genuine packets lost 50 ms after each run: a run after a gap longer than a short loss is
// dropped and costs nothing else; one after a short gap or numbered next is taken as the
// stream's stamps stepping and costs at most the genuine packets numbered up to its last. The
// stream's clock is not left off by any of them: every other genuine packet leaves, those after
// the loss too.
TEST_F(JitterBufferTest, ForgedPacketsGoingOnFromOneAnotherCostAtMostTheirOwnNumbers) {
  struct Case {
    const char* name;
    int32_t renumber;  // the first one's number less that of the genuine one it follows
    int64_t ahead;     // its capture time likewise (ms)
    int run;           // forged packets in a row
    int costs;         // genuine packets each run may cost at most
  } const cases[] = {{"a pair 50 after, 480 ms ahead", 50, 480, 2, 0},
                     {"a pair 10 after, 300 ms ahead", 10, 300, 2, 0},
                     {"a pair 7 after, 200 ms ahead", 7, 200, 2, 0},
                     {"a pair 5 after, 200 ms ahead", 5, 200, 2, 6},
                     {"a pair 2 after, 200 ms ahead", 2, 200, 2, 3},
                     {"a pair numbered next, 480 ms ahead", 1, 480, 2, 2},
                     {"three numbered next, 10 s ahead", 1, 10000, 3, 3},
                     {"one numbered next, 10 s behind", 1, -10000, 1, 1},
                     {"a pair numbered next, 10 s behind", 1, -10000, 2, 2}};
  for (const Case& c : cases) {
    each_sound_way(c.name, [&](int64_t delay) {
      // Sound held for its gaps leaves in the rhythm of its capture times, which a forged
      // packet released 10 s off holds up in the buffer for seconds: such runs are tried on
      // concealed sound only (the engine's).
      if (!jb_->conceals_audio && std::abs(c.ahead) >= 10000)
        return;
      const uint64_t dropped = jb_->strays_dropped;
      std::vector<std::pair<uint32_t, uint32_t>> genuine;  // number, capture
      std::vector<int> spared;                             // those no run may cost
      int runs = 0;
      for (int k = 0; k < 200; ++k) {
        const auto seq = static_cast<uint16_t>(100 + k);
        const auto capture = static_cast<uint32_t>(100000 + 10 * k);
        const int since = k % 50;
        if (since != 15 && since != 16) {  // lost on the road
          genuine.emplace_back(seq, capture);
          if (since <= 10 || since > 10 + c.costs)
            spared.push_back(static_cast<int>(genuine.size()) - 1);
          input(packet(seq, 100, capture, delay));
        }
        if (since == 10) {
          ++runs;
          for (int i = 0; i < c.run; ++i)
            input(packet(static_cast<uint16_t>(seq + c.renumber + i), 100,
                         static_cast<uint32_t>(capture + c.ahead + 10 * i), delay));
        }
        for (int ms = 0; ms < 10; ++ms, ++now_)
          check();
      }
      for (int ms = 0; ms < 5000; ++ms, ++now_)
        check();
      std::vector<bool> left(genuine.size(), false);
      for (size_t i = 0; i < out_.seqs.size(); ++i) {
        for (size_t g = 0; g < genuine.size(); ++g)
          left[g] = left[g] || (genuine[g] == std::make_pair(out_.seqs[i], out_.captures[i]));
      }
      int cost = 0;
      for (size_t g = 0; g < genuine.size(); ++g)
        cost += left[g] ? 0 : 1;
      EXPECT_LE(cost, runs * c.costs);
      for (const int g : spared)
        EXPECT_TRUE(left[static_cast<size_t>(g)]) << "genuine packet " << genuine[g].first;
      if (c.costs == 0)
        EXPECT_EQ(static_cast<uint64_t>(runs * c.run), jb_->strays_dropped - dropped);
      EXPECT_EQ(0, mx_jbuf_count(jb_));
    });
  }
}

// Packets go straight out while the delay target is at most 66 ms and no gap was waited for in
// the last 10 s; above that they wait in the buffer for their due time.
TEST_F(JitterBufferTest, DirectOutAgainstBuffering) {
  struct {
    const char* name;
    double target;
    bool direct;
  } cases[] = {{"60 ms", 60, true}, {"70 ms", 70, false}};
  uint16_t seq = 1;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_jbuf_stop(jb_);
    mx_jbuf_start(jb_);
    out_.seqs.clear();
    mx_jbuf_set_max_latency(jb_, c.target);
    start_stream(packet(seq++, 102, 9000, static_cast<int64_t>(c.target)));
    ASSERT_EQ(1u, out_.seqs.size());
    out_.seqs.clear();
    mx_frame_packet* p = packet(seq, 102, 9000, static_cast<int64_t>(c.target));
    input(p);
    EXPECT_EQ(static_cast<int64_t>(c.target), p->jitter_delay);
    EXPECT_EQ(c.direct ? 1u : 0u, out_.seqs.size());
    if (!c.direct) {
      now_ += static_cast<int64_t>(c.target) - 1;
      check();
      EXPECT_TRUE(out_.seqs.empty());
      now_ += 1;
      check();
      EXPECT_EQ(std::vector<uint32_t>{seq}, out_.seqs);
    }
    ++seq;
    now_ += 100;
  }
}

int64_t jbuf_test_hold_40(void*, mx_frame_packet*, int64_t) {
  return 40;
}

// A picture held back to its sound waits the hold even where its small delay target would let
// it out at once; the hold is the packet's own and does not move the buffer's delay target; a
// sound packet is never held.
TEST_F(JitterBufferTest, APictureHeldBackToItsSoundWaitsTheHold) {
  mx_jbuf_set_max_latency(jb_, 20);
  start_stream(packet(1, 102, 9000, 20));
  ASSERT_EQ(1u, out_.seqs.size());
  jb_->hooks.sync_hold = jbuf_test_hold_40;
  out_.seqs.clear();
  mx_frame_packet* p = packet(2, 102, 9033, 20);
  input(p);
  EXPECT_EQ(40, p->jitter_delay);
  EXPECT_EQ(20, p->av_hold);
  EXPECT_TRUE(out_.seqs.empty()) << "a held picture went out directly";
  now_ += 39;
  check();
  EXPECT_TRUE(out_.seqs.empty());
  now_ += 1;
  check();
  EXPECT_EQ(std::vector<uint32_t>{2}, out_.seqs);
  EXPECT_NEAR(20.0, jb_->max_latency, 1.0);
  mx_frame_packet* a = packet(3, 100, 9066, 20);
  input(a);
  EXPECT_EQ(0, a->av_hold);
}

// Direct-out mode (a packet of another kind turned it on) lets packets out at once, but not a
// picture held back to its sound: under load such pictures went out 60-70 ms before their sound
// for the mode's 20 s.
TEST_F(JitterBufferTest, AHeldPictureWaitsItsHoldInDirectOutModeToo) {
  mx_jbuf_set_max_latency(jb_, 20);
  start_stream(packet(1, 102, 9000, 20));
  input(packet(2, 94, 9010, 20));
  ASSERT_TRUE(jb_->direct_out);
  jb_->hooks.sync_hold = jbuf_test_hold_40;
  out_.seqs.clear();
  input(packet(3, 102, 9033, 20));
  EXPECT_TRUE(out_.seqs.empty()) << "a held picture went out directly";
  now_ += 39;
  check();
  EXPECT_TRUE(out_.seqs.empty());
  now_ += 1;
  check();
  EXPECT_EQ(std::vector<uint32_t>{3}, out_.seqs);
}

// A gap waited for turns direct-out off for 10 s: the next packets are buffered even with a
// small target, and go direct again once the 10 s have passed.
TEST_F(JitterBufferTest, WaitedGapBlocksDirectOutForTenSeconds) {
  start_stream(packet(1, 100, 0));
  int64_t held_at = now_;
  input(packet(3, 100, 0));  // held: audio waits 80 ms
  now_ += 80;
  check();
  ASSERT_EQ((std::vector<uint32_t>{1, 3}), out_.seqs);
  mx_jbuf_set_max_latency(jb_, 40);
  input(packet(4, 100, 20, 40));
  EXPECT_EQ(2u, out_.seqs.size());
  now_ += 40;
  check();
  EXPECT_EQ(3u, out_.seqs.size());
  now_ = held_at + 10001;
  input(packet(5, 100, 40, 40));
  EXPECT_EQ(4u, out_.seqs.size());
}

// Max latency follows the packets' targets up fast and down slowly, within 10 s.
TEST_F(JitterBufferTest, MaxLatencyFollowsTargets) {
  struct {
    int64_t delay;
    double want;
  } steps[] = {{100, 0.9 * 100 + 0.1 * 33},
               {50, 0.005 * 50 + 0.995 * (0.9 * 100 + 0.1 * 33)},
               {-1, 0.005 * 50 + 0.995 * (0.9 * 100 + 0.1 * 33)},
               {20000, 10000}};
  uint16_t seq = 1;
  for (auto& s : steps) {
    SCOPED_TRACE(s.delay);
    input(packet(seq++, 102, 0, s.delay));
    EXPECT_NEAR(s.want, jb_->max_latency, 1e-9);
  }
}

class JitterBufferCellTest : public mx_test::CoreTest {};

int32_t jbuf_test_keep(void* ctx, void* data) {
  static_cast<std::vector<void*>*>(ctx)->push_back(data);
  return 0;
}

int64_t g_jbuf_cell_now = 500000;
int64_t jbuf_cell_clock() {
  return g_jbuf_cell_now;
}

// The cell hands video on as the packet's message and other kinds as the packet.
TEST_F(JitterBufferCellTest, OutputForms) {
  ASSERT_EQ(0, mx_rtp_init());
  mx_transport_clock_set(jbuf_cell_clock);
  ASSERT_EQ(0, mx_cell_class_register(&mx_jitter_buffer_class));
  mx_cell* ch = nullptr;
  mx_cell* st = nullptr;
  mx_cell* ft = nullptr;
  mx_cell* jb = nullptr;
  ASSERT_EQ(0, mx_cell_create(root(), &ch, nullptr, "ch", nullptr));
  ASSERT_EQ(0, mx_cell_create(ch, &st, nullptr, "st", nullptr));
  ASSERT_EQ(0, mx_cell_create(st, &ft, nullptr, "ft", nullptr));
  ASSERT_EQ(0, mx_cell_create(ft, &jb, "jitter-buffer", "jitter-buffer", nullptr));
  ASSERT_EQ(0, mx_cell_cycle_start(jb));
  std::vector<void*> out;
  mx_signal_connect(jb->s_out, jbuf_test_keep, &out);
  mx_frame_packet* video = mx_frame_packet_alloc(kMxRtpMsgId);
  video->payload_type = 102;
  video->seq = 7;
  mx_frame_packet* other = mx_frame_packet_alloc(kMxRtpMsgId);
  other->payload_type = 94;
  other->seq = 50;
  EXPECT_EQ(0, mx_signal_emit(jb->s_in, video));
  // The stream's first packet leaves once its delay target has passed (no pool runs the loop).
  mx_jbuf_check(static_cast<mx_jitter_buffer*>(jb->priv), g_jbuf_cell_now + 33);
  EXPECT_EQ(0, mx_signal_emit(jb->s_in, other));
  EXPECT_EQ((std::vector<void*>{video->message, other}), out);
  mx_cell_cycle_stop(jb);
  mx_frame_packet_unref(video);
  mx_frame_packet_unref(other);
  mx_transport_clock_set(nullptr);
}

}  // namespace
