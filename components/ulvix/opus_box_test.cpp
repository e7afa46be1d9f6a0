#include "components/ulvix/opus_box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

}  // namespace
}  // namespace ulvix
