// The receive side's sound road past a stray packet: real Opus packets (with their check) in
// frame packets through the real jitter buffer with concealed audio, on a driven clock, into
// the real decoder. One forged packet among them (far off the stream's clock, its numbering or
// both) costs only itself; a restart of the sender's clock or numbering is followed within
// 100 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "components/ulvix/opus_box.h"
#include "core/mx_test_support.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_jitter_buffer.h"

namespace ulvix {
namespace {

constexpr int kTen = kRate / 100;  // samples of a 10 ms packet
using Forged = std::vector<mx_frame_packet*>;

// What the decoder made of each packet the jitter buffer let out.
struct StrayRoad {
  SoundDecoder dec;
  const int64_t* now = nullptr;
  struct Out {
    uint32_t seq;
    int64_t at;
    SoundDecoder::Result result;
    SoundDecoder::Decoded decoded;
  };
  std::vector<Out> outs;
};

void stray_road_emit(void* ctx, mx_frame_packet* p) {
  auto* road = static_cast<StrayRoad*>(ctx);
  StrayRoad::Out o{p->seq, *road->now, SoundDecoder::kMalformed, {}};
  const int n = checked_length(p->payload, p->payload_len);
  if (n > 0)
    o.result =
        road->dec.decode(p->payload, n, p->rtp_time, static_cast<uint16_t>(p->seq), &o.decoded);
  road->outs.push_back(std::move(o));
}

class StraySound : public mx_test::CoreTest {
 public:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    OpusSend send;
    ASSERT_TRUE(send.open(64, 10));
    SoundDecoder clean;
    ASSERT_TRUE(clean.open());
    SoundDecoder::Decoded d;
    for (int k = 0; k < 150; ++k) {
      std::vector<int16_t> pcm;
      for (int i = 0; i < kTen; ++i) {
        const double t = static_cast<double>(k * kTen + i) / kRate;
        const auto v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t) +
                                            4000 * std::sin(2 * M_PI * 1100 * t));
        pcm.push_back(v);
        pcm.push_back(v);
      }
      payloads_.push_back(with_check(send.encode(pcm.data(), kTen)));
      const int n =
          checked_length(payloads_.back().data(), static_cast<int>(payloads_.back().size()));
      ASSERT_EQ(SoundDecoder::kDecoded,
                clean.decode(payloads_.back().data(), n, static_cast<uint32_t>(k * kTen),
                             static_cast<uint16_t>(k), &d));
      clean_.push_back(d.pcm);
    }
  }
  void TearDown() override {
    for (mx_frame_packet* p : made_)
      mx_frame_packet_unref(p);
    mx_test::CoreTest::TearDown();
  }
  // Packet k's sound numbered `seq` at `clock`, captured 10 ms apart from 7000 ms (and
  // `captured_later` ms after that).
  mx_frame_packet* packet(int k,
                          uint16_t seq,
                          uint32_t clock,
                          int64_t delay,
                          uint32_t captured_later = 0) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->payload = payloads_[static_cast<size_t>(k)].data();
    p->payload_len = static_cast<int32_t>(payloads_[static_cast<size_t>(k)].size());
    p->seq = seq;
    p->rtp_time = clock;
    p->payload_type = 100;
    p->capture_time = static_cast<uint32_t>(7000 + 10 * k) + captured_later;
    p->jitter_delay = delay;
    p->ssrc = 0x11A1;
    made_.push_back(p);
    return p;
  }
  std::vector<std::vector<uint8_t>> payloads_;
  std::vector<std::vector<int16_t>> clean_;
  std::vector<mx_frame_packet*> made_;
};

// The sound road with the jitter buffer's delay target `delay` (20: straight out, 100:
// buffered): at 10 ms k come the packets `sent(k)` makes (packet k's and what follows it, if
// anything). The release loop runs every ms.
template <typename Send>
void run_road(StrayRoad* road, int64_t delay, Send sent) {
  int64_t now = 100000;
  road->now = &now;
  ASSERT_TRUE(road->dec.open());
  mx_jitter_buffer* jb = mx_jbuf_new();
  ASSERT_NE(nullptr, jb);
  jb->hooks.context = road;
  jb->hooks.emit = stray_road_emit;
  jb->conceals_audio = true;
  mx_jbuf_start(jb);
  mx_jbuf_set_max_latency(jb, static_cast<double>(delay));
  for (int k = 0; k < 150; ++k) {
    for (mx_frame_packet* f : sent(k))
      mx_jbuf_input(jb, f, now);
    for (int ms = 0; ms < 10; ++ms, ++now)
      mx_jbuf_check(jb, now);
  }
  for (int ms = 0; ms < 300; ++ms, ++now)
    mx_jbuf_check(jb, now);
  mx_jbuf_free(jb);
}

// The road of a stream numbered and clocked by its place, with what `forged(k)` makes after
// packet k.
template <typename Forge>
void run_genuine_road(StraySound* t, StrayRoad* road, int64_t delay, Forge forged) {
  run_road(road, delay, [&](int k) {
    Forged f{t->packet(k, static_cast<uint16_t>(k), static_cast<uint32_t>(k * kTen), delay)};
    for (mx_frame_packet* q : forged(k))
      f.push_back(q);
    return f;
  });
}

// One forged packet among the genuine ones, a copy of the sound to come numbered and clocked far
// off the stream (or taking the next number with a clock far off): the sound after it plays
// on, each genuine packet decoded as it would have been without it and on the same sound
// clock; only a packet whose number the forged one took goes, concealed.
TEST_F(StraySound, OneForgedPacketAmongTheRealOnesCostsOnlyItself) {
  struct Case {
    const char* name;
    int32_t renumber;  // the forged packet's number less the one it follows
    int64_t off;       // its clock less the stream's
  } const cases[] = {{"2 s ahead, the next number", 1, 2 * kRate},
                     {"600 s ahead, the next number", 1, 600LL * kRate},
                     {"2^31 samples ahead, the next number", 1, 1LL << 31},
                     {"numbered 1000 after", 1000, 0},
                     {"numbered 32768 away", 32768, 0},
                     {"numbered 1000 before", -1000, 0},
                     {"numbered 1000 after, 600 s ahead", 1000, 600LL * kRate},
                     {"0.48 s ahead, the next number", 1, 48 * kRate / 100}};
  constexpr int kAt = 50;
  for (const Case& c : cases) {
    for (const int64_t delay : {20, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(delay));
      StrayRoad road;
      run_genuine_road(this, &road, delay, [&](int k) {
        return k != kAt ? Forged{}
                        : Forged{packet(kAt + 1, static_cast<uint16_t>(kAt + c.renumber),
                                        static_cast<uint32_t>((kAt + 1) * kTen + c.off), delay)};
      });
      // Whose number the forged one took is dropped as sent twice.
      const int taken = c.renumber == 1 ? kAt + 1 : -1;
      int k = 0;
      for (const StrayRoad::Out& o : road.outs) {
        if (k == kAt + 1 && o.result == SoundDecoder::kStray)
          continue;  // the forged packet, dropped by the decoder
        if (k == taken)
          ++k;
        ASSERT_LT(k, 150);
        EXPECT_EQ(static_cast<uint32_t>(k), o.seq);
        ASSERT_EQ(SoundDecoder::kDecoded, o.result) << "packet " << k;
        EXPECT_EQ(static_cast<int64_t>(k) * kTen, o.decoded.clock) << "packet " << k;
        if (taken >= 0 && k == taken + 1) {
          EXPECT_EQ(10, o.decoded.concealed_ms) << "the taken one's place";
        } else {
          EXPECT_TRUE(o.decoded.concealed.empty()) << "packet " << k;
        }
        if (taken < 0) {
          EXPECT_EQ(clean_[static_cast<size_t>(k)], o.decoded.pcm) << "packet " << k;
        } else if (k > taken + 10) {
          // Past the concealment the decoder is back in step.
          double diff = 0, sum = 0;
          const std::vector<int16_t>& want = clean_[static_cast<size_t>(k)];
          ASSERT_EQ(want.size(), o.decoded.pcm.size());
          for (size_t i = 0; i < want.size(); ++i) {
            diff += std::pow(static_cast<double>(o.decoded.pcm[i]) - want[i], 2);
            sum += std::pow(static_cast<double>(want[i]), 2);
          }
          EXPECT_LT(std::sqrt(diff / sum), 0.05) << "packet " << k;
        }
        ++k;
      }
      EXPECT_EQ(150, k) << "the sound after the forged packet was dropped";
    }
  }
}

// Each of the 150 genuine packets (numbered and clocked by their place) was decoded, on its own
// place on the sound clock, with nothing concealed before it.
void expect_every_genuine_packet_in_place(const StrayRoad& road) {
  std::vector<int> decoded;
  for (const StrayRoad::Out& o : road.outs) {
    if (o.result != SoundDecoder::kDecoded)
      continue;
    decoded.push_back(static_cast<int>(o.seq));
    EXPECT_EQ(static_cast<int64_t>(o.seq) * kTen, o.decoded.clock) << "packet " << o.seq;
    EXPECT_TRUE(o.decoded.concealed.empty()) << "packet " << o.seq;
  }
  std::vector<int> all;
  for (int k = 0; k < 150; ++k)
    all.push_back(k);
  EXPECT_EQ(all, decoded);
}

// Every half second a forged packet numbered 50 after the one it follows, captured and clocked
// 480 ms after it (a copy of the sound to come, come half a second early): the gap before it is
// no loss, its packets are still to come. Each genuine packet is decoded on its own place on
// the sound clock, none concealed; the forged ones alone are dropped.
TEST_F(StraySound, AForgedPacketFarAheadEveryHalfSecondCostsOnlyItself) {
  for (const int64_t delay : {20, 100}) {
    SCOPED_TRACE("target " + std::to_string(delay));
    StrayRoad road;
    run_genuine_road(this, &road, delay, [&](int k) {
      return k % 50 != 10 || k + 48 >= 150
                 ? Forged{}
                 : Forged{packet(k + 48, static_cast<uint16_t>(k + 50),
                                 static_cast<uint32_t>((k + 48) * kTen), delay)};
    });
    expect_every_genuine_packet_in_place(road);
  }
}

// Three forged packets numbered on from each other far from the stream, their clock far ahead:
// captured far ahead too, or copies of a packet come (captured with it). They are no restart of
// the sender's numbering while the stream goes on: each genuine packet is decoded on its own
// place on the sound clock, none concealed; the forged ones never reach the decoder.
TEST_F(StraySound, AForgedTripleCostsOnlyItself) {
  struct Case {
    const char* name;
    int32_t renumber;         // the forged packets' numbers less the one they follow
    int64_t off;              // their clock likewise
    uint32_t captured_later;  // their capture time less that of the one they copy
  } const cases[] = {{"1000 after, 10 s ahead, captured so", 1000, 10 * kRate, 10000},
                     {"30000 after, 600 s ahead, captured so", 30000, 600LL * kRate, 600000},
                     {"copies 1000 after, clocked 10 s ahead", 1000, 10 * kRate, 0}};
  constexpr int kAt = 50;
  for (const Case& c : cases) {
    for (const int64_t delay : {20, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(delay));
      StrayRoad road;
      run_genuine_road(this, &road, delay, [&](int k) {
        Forged f;
        for (int i = 0; k == kAt && i < 3; ++i)
          f.push_back(packet(kAt, static_cast<uint16_t>(kAt + c.renumber + i),
                             static_cast<uint32_t>((kAt + i) * kTen + c.off), delay,
                             c.captured_later + static_cast<uint32_t>(10 * i)));
        return f;
      });
      EXPECT_TRUE(std::all_of(road.outs.begin(), road.outs.end(), [](const StrayRoad::Out& o) {
        return o.seq < 150;
      })) << "a forged packet reached the decoder";
      expect_every_genuine_packet_in_place(road);
    }
  }
}

// The sender's clock, its numbering or both restart at packet 50, forwards or backwards: the
// sound is decoded again from a packet that came at most 100 ms after the restart, and every
// packet after it too, on a sound clock without a step.
TEST_F(StraySound, ARestartOfTheSendersClockOrNumberingIsFollowedWithin100Ms) {
  struct Case {
    const char* name;
    int32_t renumber;
    int64_t off;
  } const cases[] = {
      {"clock 5 s ahead", 0, 5 * kRate},           {"clock 5 s behind", 0, -5LL * kRate},
      {"numbering 5000 after", 5000, 0},           {"numbering 5000 before", -5000, 0},
      {"both anew, behind", -20000, -7LL * kRate}, {"both anew, ahead", 20000, 3 * kRate}};
  constexpr int kAt = 50;
  for (const Case& c : cases) {
    for (const int64_t delay : {20, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(delay));
      StrayRoad road;
      run_road(&road, delay, [&](int k) {
        return Forged{packet(k, static_cast<uint16_t>(k + (k >= kAt ? c.renumber : 0)),
                             static_cast<uint32_t>(k * kTen + (k >= kAt ? c.off : 0)), delay)};
      });
      int first = -1;
      int64_t first_at = 0;
      std::vector<int> decoded;
      for (const StrayRoad::Out& o : road.outs) {
        if (o.result != SoundDecoder::kDecoded)
          continue;
        const auto k = static_cast<int>(o.decoded.clock / kTen);
        decoded.push_back(k);
        if (k >= kAt && first < 0) {
          first = k;
          first_at = o.at;
        }
      }
      ASSERT_GE(first, kAt);
      // Packet k came at 100000 + 10 k.
      EXPECT_LE(first_at - (100000 + 10 * kAt), 100 + delay) << "followed late";
      EXPECT_LE(first - kAt, SoundDecoder::kRestartRun - 1);
      std::vector<int> expect;
      for (int k = 0; k < 150; ++k) {
        if (k < kAt || k >= first)
          expect.push_back(k);
      }
      EXPECT_EQ(expect, decoded);
    }
  }
}

// The sender's capture stamps step forward at packet 50 (its sound server's latency figure
// fell), its sound clock going on, and packets are lost soon after or at the step (and the two
// after the loss come the other way round): every packet that came is decoded on its own place
// on the sound clock, nothing concealed but the lost ones.
TEST_F(StraySound, ASteppedCaptureClockWithALossPlaysOn) {
  struct Case {
    const char* name;
    uint32_t step;  // ms
    int lost_at;    // the first packet lost
    int lost;       // packets lost in a row
    bool swapped;   // the two after the loss come the other way round
  } const cases[] = {{"355 ms, the step's packet lost", 355, 50, 1, false},
                     {"150 ms, two lost just after", 150, 51, 2, false},
                     {"630 ms, one lost 10 after", 630, 60, 1, false},
                     {"355 ms, one lost just after, the two after it swapped", 355, 51, 1, true}};
  for (const Case& c : cases) {
    for (const int64_t delay : {20, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(delay));
      StrayRoad road;
      const int after = c.lost_at + c.lost;
      run_road(&road, delay, [&](int slot) {
        const int k = !c.swapped          ? slot
                      : slot == after     ? after + 1
                      : slot == after + 1 ? after
                                          : slot;
        if (k >= c.lost_at && k < after)
          return Forged{};
        return Forged{packet(k, static_cast<uint16_t>(k), static_cast<uint32_t>(k * kTen), delay,
                             k >= 50 ? c.step : 0)};
      });
      std::vector<int> expect;
      for (int k = 0; k < 150; ++k) {
        if (k < c.lost_at || k >= c.lost_at + c.lost)
          expect.push_back(k);
      }
      std::vector<int> decoded;
      for (const StrayRoad::Out& o : road.outs) {
        ASSERT_EQ(SoundDecoder::kDecoded, o.result) << "packet " << o.seq;
        decoded.push_back(static_cast<int>(o.seq));
        EXPECT_EQ(static_cast<int64_t>(o.seq) * kTen, o.decoded.clock) << "packet " << o.seq;
        const int concealed = o.seq == static_cast<uint32_t>(after) ? 10 * c.lost : 0;
        EXPECT_EQ(concealed, o.decoded.concealed_ms) << "packet " << o.seq;
      }
      EXPECT_EQ(expect, decoded);
    }
  }
}

}  // namespace
}  // namespace ulvix
