#include "platform/ulvix/playout_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace ulvix {
namespace {

constexpr int kRateHz = 48000;
constexpr int kFrame = 960;  // 20 ms

std::vector<int16_t> frame_of(int16_t value) {
  return std::vector<int16_t>(kFrame * 2, value);
}

// Frames wait for their capture time plus the least delay seen plus the margin, then play in
// order without gaps.
TEST(PlayoutBuffer, FramesPlayAtCapturePlusLeastDelayPlusMargin) {
  PlayoutBuffer b(40, 300, kRateHz, 2);
  EXPECT_EQ(-1, b.delay_ms());
  // The sender's clock is 1,000,000 ms behind ours; the trip takes 5 ms, once 25.
  b.push(1000, 1000000 + 1000 + 25, frame_of(1));
  b.push(1020, 1000000 + 1020 + 5, frame_of(2));
  EXPECT_EQ(1000000 + 5 + 40, b.delay_ms());
  std::vector<int16_t> out(kFrame * 2);
  // The first frame, slow as it came, is due by the least delay: at 1000 + 1000000 + 5 + 40.
  EXPECT_FALSE(b.pull(1000000 + 1044, out.data(), kFrame));
  EXPECT_EQ(0, out[0]);
  EXPECT_TRUE(b.pull(1000000 + 1045, out.data(), kFrame));
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(1, out.back());
  EXPECT_TRUE(b.pull(1000000 + 1065, out.data(), kFrame));
  EXPECT_EQ(2, out[0]);
  // An underrun plays silence, and the next frame waits for its own due time.
  EXPECT_FALSE(b.pull(1000000 + 1085, out.data(), kFrame));
  b.push(1100, 1000000 + 1105, frame_of(3));
  EXPECT_FALSE(b.pull(1000000 + 1140, out.data(), kFrame));
  EXPECT_TRUE(b.pull(1000000 + 1145, out.data(), kFrame));
  EXPECT_EQ(3, out[0]);
}

TEST(PlayoutBuffer, HoldsNoMoreThanItsBoundAndDropsStaleFrames) {
  PlayoutBuffer b(40, 100, kRateHz, 2);
  for (int i = 0; i < 20; ++i)
    b.push(static_cast<uint32_t>(i * 20), i * 20 + 5, frame_of(static_cast<int16_t>(i)));
  EXPECT_LE(b.held_ms(), 100);
  std::vector<int16_t> out(kFrame * 2);
  // Long after their due times the held frames are stale: nothing plays out of step.
  EXPECT_FALSE(b.pull(5000, out.data(), kFrame));
  EXPECT_EQ(0, b.held_ms());
}

// A burst of late frames does not leave the delay behind: what plays more than 15 ms after its
// due time is skipped a frame at a time, the newest frame is never skipped.
TEST(PlayoutBuffer, PlayingLateSkipsBackToTheDueTime) {
  PlayoutBuffer b(30, 300, kRateHz, 2);
  b.push(0, 5, frame_of(1));   // the least delay: 5 ms, so due at capture + 35
  for (int i = 1; i < 6; ++i)  // then five frames held up 100 ms on the way
    b.push(static_cast<uint32_t>(i * 20), i * 20 + 105, frame_of(static_cast<int16_t>(i + 1)));
  std::vector<int16_t> out(kFrame * 2);
  // At 135 the frames captured at 0..80 are all more than 15 ms late; the one of 100 is due.
  ASSERT_TRUE(b.pull(135, out.data(), kFrame));
  EXPECT_EQ(6, out[0]);
  // On time, nothing is skipped.
  b.push(120, 125, frame_of(7));
  ASSERT_TRUE(b.pull(155, out.data(), kFrame));
  EXPECT_EQ(7, out[0]);
}

TEST(PlayoutBuffer, PartialPullsKeepTheSamplesInOrder) {
  PlayoutBuffer b(0, 300, kRateHz, 2);
  std::vector<int16_t> f(kFrame * 2);
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = static_cast<int16_t>(i / 2);
  b.push(0, 0, f);
  std::vector<int16_t> out(480 * 2);
  ASSERT_TRUE(b.pull(0, out.data(), 480));
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(479, out.back());
  ASSERT_TRUE(b.pull(10, out.data(), 480));
  EXPECT_EQ(480, out[0]);
  EXPECT_EQ(959, out.back());
  // A frame of a channel count that does not divide is not taken.
  b.push(40, 40, std::vector<int16_t>(3, 7));
  EXPECT_EQ(0, b.held_ms());
}

}  // namespace
}  // namespace ulvix
