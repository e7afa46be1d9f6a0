#include "components/ulvix/opus_box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "components/ulvix/playout_buffer.h"

namespace ulvix {
namespace {

std::vector<int16_t> tone(int frames, double hz, int offset) {
  std::vector<int16_t> pcm;
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * (offset + i) / kRate));
    pcm.push_back(v);
    pcm.push_back(v);
  }
  return pcm;
}

// A tone through the low-delay encoder and back comes out as the same tone.
TEST(OpusBox, ToneSurvivesEncodeAndDecodeInTenAndTwentyMsFrames) {
  for (int frame_ms : {10, 20}) {
    OpusSend send;
    OpusReceive receive;
    ASSERT_TRUE(send.open(64, frame_ms));
    ASSERT_TRUE(receive.open());
    const int n = send.frame_samples();
    EXPECT_EQ(kRate / 1000 * frame_ms, n);
    std::vector<int16_t> sent, heard;
    for (int f = 0; f < 50; ++f) {
      std::vector<int16_t> pcm = tone(n, 660, f * n);
      std::vector<uint8_t> packet = send.encode(pcm.data(), n);
      ASSERT_FALSE(packet.empty());
      EXPECT_LT(packet.size(), 64000u / 8 * frame_ms / 1000 * 2);
      std::vector<int16_t> out;
      ASSERT_TRUE(receive.decode(packet.data(), static_cast<int>(packet.size()), &out));
      ASSERT_EQ(pcm.size(), out.size());
      sent.insert(sent.end(), pcm.begin(), pcm.end());
      heard.insert(heard.end(), out.begin(), out.end());
    }
    // The codec's own delay is a few ms: the best of the shifts up to 10 ms.
    double best = 0;
    for (int lag = 0; lag < kRate / 100; ++lag) {
      double sh = 0, ss = 0, hh = 0;
      for (size_t i = kRate / 10 * 2; i + 2 * lag < heard.size(); i += 2) {
        sh += static_cast<double>(sent[i]) * heard[i + 2 * lag];
        ss += static_cast<double>(sent[i]) * sent[i];
        hh += static_cast<double>(heard[i + 2 * lag]) * heard[i + 2 * lag];
      }
      if (ss > 0 && hh > 0)
        best = std::max(best, sh / std::sqrt(ss * hh));
    }
    EXPECT_GT(best, 0.95) << frame_ms << " ms frames";
  }
}

TEST(OpusBox, RefusesSettingsOpusDoesNotTake) {
  OpusSend send;
  EXPECT_FALSE(send.open(64, 15));
  EXPECT_FALSE(send.open(2, 20));
  EXPECT_FALSE(send.open(1000, 20));
  std::vector<int16_t> pcm(960 * 2);
  EXPECT_TRUE(send.encode(pcm.data(), 960).empty()) << "an encoder never opened";
  ASSERT_TRUE(send.open(32, 20));
  EXPECT_TRUE(send.encode(pcm.data(), 480).empty()) << "a frame of the wrong length";
}

// Packets from the network that are not whole Opus packets are refused and leave the decoder
// fit for the next good one.
TEST(OpusBox, MalformedAndTruncatedPacketsAreRefused) {
  OpusSend send;
  OpusReceive receive;
  ASSERT_TRUE(send.open(64, 20));
  ASSERT_TRUE(receive.open());
  std::vector<int16_t> pcm = tone(960, 440, 0);
  std::vector<uint8_t> good = send.encode(pcm.data(), 960);
  ASSERT_GT(good.size(), 4u);
  // Code 3 (a frame count byte follows) with the count cut off; code 2 whose first frame's
  // length runs past the end; a count of 0 frames; a code-1 packet of odd length (two equal
  // frames need an even payload).
  const uint8_t toc = good[0] & 0xFC;
  std::vector<std::vector<uint8_t>> bad = {
      {static_cast<uint8_t>(toc | 3)},
      {static_cast<uint8_t>(toc | 2), 250, 1, 2},
      {static_cast<uint8_t>(toc | 3), 0},
      {static_cast<uint8_t>(toc | 1), 1, 2, 3},
  };
  std::vector<int16_t> out = {1, 2, 3};
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(receive.decode(bad[i].data(), static_cast<int>(bad[i].size()), &out)) << i;
    EXPECT_EQ(3u, out.size()) << "a refused packet leaves the output alone";
  }
  EXPECT_FALSE(receive.decode(good.data(), 0, &out));
  EXPECT_FALSE(receive.decode(nullptr, 10, &out));
  ASSERT_TRUE(receive.decode(good.data(), static_cast<int>(good.size()), &out));
  EXPECT_EQ(960u * 2, out.size());
}

// The payload's check: a whole payload gives back its Opus packet; one cut anywhere, with a byte
// flipped anywhere, or too short to hold a check is refused.
TEST(OpusBox, PayloadsCutOrDamagedOnTheirWayFailTheirCheck) {
  OpusSend send;
  ASSERT_TRUE(send.open(64, 10));
  std::vector<int16_t> pcm = tone(480, 440, 0);
  const std::vector<uint8_t> opus = send.encode(pcm.data(), 480);
  ASSERT_FALSE(opus.empty());
  const std::vector<uint8_t> payload = with_check(opus);
  ASSERT_EQ(opus.size() + kCheckBytes, payload.size());
  EXPECT_EQ(static_cast<int>(opus.size()),
            checked_length(payload.data(), static_cast<int>(payload.size())));
  for (size_t cut = 0; cut < payload.size(); ++cut)
    EXPECT_EQ(-1, checked_length(payload.data(), static_cast<int>(cut))) << "cut to " << cut;
  for (size_t at = 0; at < payload.size(); ++at) {
    std::vector<uint8_t> bad = payload;
    bad[at] ^= 0xFF;
    EXPECT_EQ(-1, checked_length(bad.data(), static_cast<int>(bad.size()))) << "flipped " << at;
  }
  EXPECT_EQ(-1, checked_length(nullptr, 10));
  EXPECT_TRUE(with_check({}).empty());
}

// A cast of 4 s of two tones in 10 ms packets, one lost at 3 s: through the decoder and the playout
// (margin 10 ms, pulled every 10 ms), what was heard (left channel) beside what the same packets
// decode to with nothing lost, and the playout's counters.
struct LossRun {
  std::vector<int16_t> heard, clean;
  PlayoutBuffer::Counters counters;
  std::vector<SoundDecoder::Result> resend;  // what the decoder made of the lost one's resend
};

LossRun cast_with_a_loss(const std::function<int(int k)>& arrival, int resend_at) {
  constexpr int kTen = kRate / 100;
  constexpr int kLost = 300;
  OpusSend send;
  EXPECT_TRUE(send.open(64, 10));
  std::vector<std::vector<uint8_t>> packets;
  LossRun r;
  SoundDecoder clean;
  EXPECT_TRUE(clean.open());
  SoundDecoder::Decoded d;
  for (int k = 0; k < 400; ++k) {
    std::vector<int16_t> pcm = tone(kTen, 440, k * kTen), hi = tone(kTen, 1100, k * kTen);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(pcm[i] / 2 + hi[i] / 3);
    packets.push_back(send.encode(pcm.data(), kTen));
    EXPECT_EQ(SoundDecoder::kDecoded,
              clean.decode(packets.back().data(), static_cast<int>(packets.back().size()),
                           static_cast<uint32_t>(k * kTen), static_cast<uint16_t>(k), &d));
    for (size_t i = 0; i < d.pcm.size(); i += 2)
      r.clean.push_back(d.pcm[i]);
  }
  SoundDecoder dec;
  EXPECT_TRUE(dec.open());
  PlayoutBuffer b(10, 300, kRate, 2);
  b.conceal_with([&dec](int16_t* out, int frames) { return dec.conceal(out, frames); });
  const auto deliver = [&](int k, int t) {
    const SoundDecoder::Result res =
        dec.decode(packets[k].data(), static_cast<int>(packets[k].size()),
                   static_cast<uint32_t>(k * kTen), static_cast<uint16_t>(k), &d);
    if (k == kLost) {
      r.resend.push_back(res);
      return;
    }
    if (!d.concealed.empty())
      b.push(static_cast<uint32_t>(10 * k - d.concealed_ms), t, d.concealed, d.concealed_clock,
             true);
    b.push(static_cast<uint32_t>(10 * k), t, d.pcm, static_cast<int64_t>(k) * kTen);
  };
  std::vector<int16_t> out(kTen * 2);
  for (int k = 0, t = 0; t < 4000; ++t) {
    for (; k < 400 && arrival(k) <= t; ++k) {
      if (k != kLost)
        deliver(k, t);
    }
    if (t == resend_at)
      deliver(kLost, t);
    if (t % 10 == 0) {
      b.pull(t, out.data(), kTen);
      for (int i = 0; i < kTen; ++i)
        r.heard.push_back(out[2 * static_cast<size_t>(i)]);
    }
  }
  r.counters = b.counters();
  return r;
}

double rms(const std::vector<int16_t>& x, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = from; i < from + n; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// How far heard[at + i] is from clean[at - shift + i] over n samples, against the clean sound.
double mismatch(const LossRun& r, size_t at, size_t shift, size_t n) {
  double diff = 0;
  for (size_t i = 0; i < n; ++i) {
    const double e = static_cast<double>(r.heard[at + i]) - r.clean[at - shift + i];
    diff += e * e;
  }
  return std::sqrt(diff / static_cast<double>(n)) / rms(r.clean, at - shift, n);
}

// A packet lost on its way: where it was to play, the decoder's concealment plays, not silence:
// sound that goes on from what came before it and fades; the packet after it plays at its own
// time, so the delay does not move; the loss's resend, come after its place was played, is
// dropped. Where the packet after it also came late, the playback's own concealment fills the
// whole wait (one gap), and nothing is concealed twice.
TEST(OpusBox, ALostPacketIsConcealedAndTheSoundAfterItKeepsItsTime) {
  constexpr size_t kTen = kRate / 100;
  struct Case {
    const char* what;
    std::function<int(int k)> arrival;
    double gap_ms;
    size_t shift_after;  // samples the sound after the gap plays later than before it
  } const cases[] = {
      {"the packet after it on time", [](int k) { return 10 * k + 5; }, 10, 0},
      {"the packet after it 10 ms late", [](int k) { return k == 301 ? 3035 : 10 * k + 5; }, 20,
       kTen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LossRun r = cast_with_a_loss(c.arrival, 3045);
    // Frame k plays in the pull at 10k + 20 (due at 10k + 15): two frames after its capture.
    const size_t shift = 2 * kTen, lost = 302 * kTen, gap = static_cast<size_t>(c.gap_ms) * 48;
    EXPECT_LT(mismatch(r, 250 * kTen, shift, 50 * kTen), 0.01) << "before the loss";
    // The concealment: as loud as the sound nearly, going on from it, falling.
    EXPECT_GT(rms(r.heard, lost, gap), 0.5 * rms(r.clean, lost - shift, gap)) << "not silence";
    EXPECT_LT(std::abs(r.heard[lost] - r.heard[lost - 1]), 3000) << "no step into it";
    EXPECT_LT(mismatch(r, lost, shift, kTen / 4), 0.5) << "it continues the sound";
    EXPECT_LT(rms(r.heard, lost + gap - kTen / 4, kTen / 4), rms(r.heard, lost, kTen / 4))
        << "it fades";
    EXPECT_LT(std::abs(r.heard[lost + gap] - r.heard[lost + gap - 1]), 3000) << "no step out of it";
    // After it, the sound at its own time (later only by the late packet's lateness).
    EXPECT_LT(mismatch(r, lost + gap + 5 * kTen, shift + c.shift_after, 80 * kTen), 0.05);
    ASSERT_EQ(1u, r.resend.size());
    EXPECT_EQ(SoundDecoder::kTooLate, r.resend[0]);
    EXPECT_EQ(1, r.counters.inserts);
    EXPECT_NEAR(c.gap_ms, r.counters.inserted_ms, 0.05);
    EXPECT_NEAR(c.gap_ms, r.counters.concealed_ms, 0.05);
    EXPECT_NEAR(10, r.counters.missing_ms, 0.05);
    EXPECT_EQ(0, r.counters.skips);
  }
}

// 2 s of two tones in packets of `frame_ms`, and what each decodes to with nothing off.
struct ToneStream {
  int n = 0;  // samples a packet
  std::vector<std::vector<uint8_t>> packets;
  std::vector<std::vector<int16_t>> clean;
};

ToneStream tone_stream(int frame_ms) {
  ToneStream s;
  OpusSend send;
  EXPECT_TRUE(send.open(64, frame_ms));
  s.n = send.frame_samples();
  SoundDecoder dec;
  EXPECT_TRUE(dec.open());
  SoundDecoder::Decoded d;
  for (int k = 0; k < 2000 / frame_ms; ++k) {
    std::vector<int16_t> pcm = tone(s.n, 440, k * s.n), hi = tone(s.n, 1100, k * s.n);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(pcm[i] / 2 + hi[i] / 3);
    s.packets.push_back(send.encode(pcm.data(), s.n));
    EXPECT_EQ(SoundDecoder::kDecoded,
              dec.decode(s.packets.back().data(), static_cast<int>(s.packets.back().size()),
                         static_cast<uint32_t>(k * s.n), static_cast<uint16_t>(k), &d));
    s.clean.push_back(d.pcm);
  }
  return s;
}

SoundDecoder::Result decode_one(SoundDecoder& dec,
                                const std::vector<uint8_t>& packet,
                                uint32_t clock,
                                uint16_t seq,
                                SoundDecoder::Decoded* d) {
  return dec.decode(packet.data(), static_cast<int>(packet.size()), clock, seq, d);
}

// One packet far off the stream's clock (forged, or a stray) costs only itself: it is dropped
// as a stray, not taken as the stream's new place, and every packet after it decodes as it
// would have without it, on the same clock; so do two such packets in a row. A packet a little
// behind the stream yet numbered after it is no resend either; nor is one numbered next, or a
// few after, whose clock is further ahead than the packets numbered before it can have held.
TEST(OpusBox, APacketFarOffTheStreamsClockCostsOnlyItself) {
  struct Case {
    const char* name;
    int64_t off;       // its clock less the one it should have
    int run;           // such packets in a row
    int32_t renumber;  // its number less the one it should have
  } const cases[] = {{"2 s ahead", 2 * kRate, 1, 1000},
                     {"600 s ahead", 600LL * kRate, 1, 1000},
                     {"2^31 samples ahead", 1LL << 31, 1, 1000},
                     {"5 s behind", -5LL * kRate, 1, 1000},
                     {"0.3 s behind, numbered after", -3 * kRate / 10, 1, 1000},
                     {"two in a row, 2 s ahead", 2 * kRate, 2, 1000},
                     {"0.48 s ahead, numbered next", 48 * kRate / 100, 1, 0},
                     {"0.48 s ahead, numbered 3 after", 48 * kRate / 100, 1, 3},
                     {"0.1 s ahead, numbered next", kRate / 10, 1, 0}};
  for (const int frame_ms : {10, 20}) {
    const ToneStream s = tone_stream(frame_ms);
    const int at = 1000 / frame_ms;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(frame_ms) + " ms packets");
      SoundDecoder dec;
      ASSERT_TRUE(dec.open());
      SoundDecoder::Decoded d;
      for (int k = 0; k < static_cast<int>(s.packets.size()); ++k) {
        if (k == at) {
          // Copies of the packets to come, on a clock of their own, numbered far after them.
          for (int i = 0; i < c.run; ++i) {
            const auto clock = static_cast<uint32_t>((k + i) * s.n + c.off);
            EXPECT_EQ(SoundDecoder::kStray,
                      decode_one(dec, s.packets[k + i], clock,
                                 static_cast<uint16_t>(k + c.renumber + i), &d));
          }
        }
        ASSERT_EQ(SoundDecoder::kDecoded,
                  decode_one(dec, s.packets[k], static_cast<uint32_t>(k * s.n),
                             static_cast<uint16_t>(k), &d))
            << "packet " << k;
        EXPECT_TRUE(d.concealed.empty()) << "packet " << k;
        EXPECT_EQ(static_cast<int64_t>(k) * s.n, d.clock) << "packet " << k;
        EXPECT_EQ(s.clean[k], d.pcm) << "packet " << k;
      }
    }
  }
}

// A restart of the sender's clock, forwards or backwards, alone or with its numbering, is
// followed: the stream goes on from the third packet that agrees on the new clock (within
// 100 ms, 20 ms packets too), with no concealment in between, on a sound clock that goes on
// where it was (the two dropped packets' place left empty), and sounds as it should soon after.
TEST(OpusBox, ARestartOfTheSendersClockIsFollowedWithinAFewPackets) {
  struct Case {
    const char* name;
    int64_t off;       // the sender's clock from the restart on, less the old one's
    int32_t renumber;  // its numbering likewise
  } const cases[] = {{"5 s ahead", 5 * kRate, 0},
                     {"5 s behind", -5LL * kRate, 0},
                     {"0.3 s behind", -3 * kRate / 10, 0},
                     {"2^31 samples away", 1LL << 31, 0},
                     {"clock and numbering anew", -12345678, 31000}};
  for (const int frame_ms : {10, 20}) {
    const ToneStream s = tone_stream(frame_ms);
    const int at = 1000 / frame_ms;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(frame_ms) + " ms packets");
      SoundDecoder dec;
      ASSERT_TRUE(dec.open());
      SoundDecoder::Decoded d;
      int followed = -1;
      for (int k = 0; k < static_cast<int>(s.packets.size()); ++k) {
        const bool after = k >= at;
        const auto clock = static_cast<uint32_t>(k * s.n + (after ? c.off : 0));
        const auto seq = static_cast<uint16_t>(k + (after ? c.renumber : 0));
        const SoundDecoder::Result r = decode_one(dec, s.packets[k], clock, seq, &d);
        if (after && followed < 0 && r == SoundDecoder::kStray)
          continue;
        ASSERT_EQ(SoundDecoder::kDecoded, r) << "packet " << k;
        EXPECT_TRUE(d.concealed.empty()) << "packet " << k;
        EXPECT_EQ(static_cast<int64_t>(k) * s.n, d.clock) << "packet " << k;
        if (after && followed < 0) {
          followed = k;
          EXPECT_TRUE(d.restarted);
          EXPECT_EQ(static_cast<int32_t>(c.off), d.moved);
        } else {
          EXPECT_FALSE(d.restarted) << "packet " << k;
        }
        if (k >= at + 10) {
          double diff = 0, sum = 0;
          for (size_t i = 0; i < d.pcm.size(); ++i) {
            diff += std::pow(static_cast<double>(d.pcm[i]) - s.clean[k][i], 2);
            sum += std::pow(static_cast<double>(s.clean[k][i]), 2);
          }
          EXPECT_LT(std::sqrt(diff / sum), 0.05) << "packet " << k;
        }
      }
      EXPECT_EQ(at + SoundDecoder::kRestartRun - 1, followed);
      EXPECT_LT((followed - at) * frame_ms, 100);
    }
  }
}

// Hostile packets (any clock, any number, runs that agree, bytes that are no Opus) never move
// what is handed on backwards on the sound clock, nor overlap it: the playout after the decoder
// sees no step back, whatever comes. After each, the genuine stream, going on, is decoded again
// within three packets.
TEST(OpusBox, HostilePacketsNeverMoveTheSoundClockBack) {
  const ToneStream s = tone_stream(10);
  SoundDecoder dec;
  ASSERT_TRUE(dec.open());
  SoundDecoder::Decoded d;
  std::mt19937 rng(156);
  int64_t end = -1;  // the sound clock after what was handed on
  uint32_t clock = 0;
  uint16_t seq = 0;
  int k = 0, behind = 0;
  const auto handed = [&](SoundDecoder::Result r) {
    if (r != SoundDecoder::kDecoded)
      return;
    ASSERT_FALSE(d.pcm.empty());
    if (!d.concealed.empty()) {
      EXPECT_GE(d.concealed_clock, end);
      EXPECT_LE(d.concealed_clock + static_cast<int64_t>(d.concealed.size() / 2), d.clock);
    }
    if (end >= 0) {
      EXPECT_GE(d.clock, end);
    }
    end = d.clock + static_cast<int64_t>(d.pcm.size() / 2);
  };
  for (int round = 0; round < 300; ++round) {
    // Hostile: 1 to 4 packets.
    const int n = 1 + static_cast<int>(rng() % 4);
    const uint32_t base = rng();
    const auto bseq = static_cast<uint16_t>(rng());
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> p = s.packets[static_cast<size_t>(k % s.packets.size())];
      if (rng() % 3 == 0)
        p[rng() % p.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      if (rng() % 5 == 0)
        p.resize(1 + rng() % p.size());
      const bool agree = rng() % 2;
      const uint32_t c = agree ? base + static_cast<uint32_t>(i * s.n) : rng();
      const auto q = static_cast<uint16_t>(agree ? bseq + i : rng());
      handed(dec.decode(p.data(), static_cast<int>(p.size()), c, q, &d));
    }
    // The genuine stream goes on (the hostile ones may have been taken for a restart of it).
    int decoded_at = -1;
    for (int i = 0; i < 5; ++i, ++k) {
      clock += static_cast<uint32_t>(s.n);
      ++seq;
      const std::vector<uint8_t>& p = s.packets[static_cast<size_t>(k % s.packets.size())];
      const SoundDecoder::Result r =
          dec.decode(p.data(), static_cast<int>(p.size()), clock, seq, &d);
      handed(r);
      if (r == SoundDecoder::kDecoded && decoded_at < 0)
        decoded_at = i;
    }
    EXPECT_GE(decoded_at, 0) << "round " << round;
    EXPECT_LT(decoded_at, SoundDecoder::kRestartRun) << "round " << round;
    behind += decoded_at > 0;
  }
  // Most hostile packets cost the stream nothing: only runs that agree, as a restart would.
  EXPECT_LT(behind, 300 / 2);
}

}  // namespace
}  // namespace ulvix
