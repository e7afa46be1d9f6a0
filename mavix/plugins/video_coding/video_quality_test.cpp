#include "plugins/video_coding/video_quality.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "plugins/video_coding/h264_probe.h"

namespace {

TEST(VideoQuality, ScoreFromQpAndPictureSize) {
  struct Case {
    int32_t length, w, h;
    float qp;
    int32_t sub, score;
  };
  const Case cases[] = {
      {1000, 640, 480, 30, 2, 36},
      {1000, 1280, 720, 30, 2, 40},  // A is 92.16000366 in single
                                     // precision: the upper curve
      {1000, 160, 90, 50, 2, 5},
      {1000, 1920, 1080, 30, 7, 49},  // sub stream: its own curve, no
                                      // bonus for the size
      {1000, 640, 480, 5, 2, 47},     // QP clamped to 10
      {1000, 640, 480, 0, 2, 0},
      {1000, 640, 480, 52, 2, 0},
      {1000, 640, 480, 51.5f, 2, 0},
      {9, 640, 480, 30, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mx_video_quality_from_qp(c.length, c.w, c.h, c.qp, c.sub), c.score)
        << c.w << "x" << c.h << " qp " << c.qp << " sub " << c.sub;
}

TEST(VideoQuality, ScoreLoweredByDisplayTime) {
  struct Case {
    uint32_t score;
    int32_t interval, sub;
    uint32_t out;
  };
  const Case cases[] = {
      {40, 40, 2, 40},    // t = 50, weight 10, no cap
      {30, 1300, 2, 14},  // k = 2, weight 5, v = 15, low cap 1
      {40, 1300, 2, 5},   // weight 3, v = 12 under the high cap 20
      {40 | 30 << 8, 1300, 2, 14 << 8 | 5},
      {30 << 8, 1300, 2, 14 << 8},  // only a second score
      {33, 150, 7, 33},             // sub stream shown briefly: unchanged
      {0, 900, 2, 0},
      {50, 20000, 2, 5},  // long freeze: high cap 25
  };
  for (const Case& c : cases)
    EXPECT_EQ(mx_video_quality_on_display(c.score, c.interval, c.sub), c.out)
        << c.score << " at " << c.interval;
}

TEST(VideoQuality, Flags) {
  struct Case {
    uint32_t score;
    int32_t interval, w, h, sub;
    uint32_t flags;
  };
  const Case cases[] = {
      {20, 100, 640, 480, 2, 1},      {10, 300, 320, 240, 2, 7},
      {20, 100, 320, 240, 2, 2},      {40, 600, 1920, 1080, 7, 4},
      {40, 400, 1920, 1080, 7, 0},    {45 | 20 << 8, 100, 640, 480, 2, 1},
      {20, 100, 1280, 540, 7, 2 | 0}, {0, 100, 320, 240, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mx_video_quality_flags(c.score, c.interval, c.w, c.h, c.sub), c.flags)
        << c.score << " " << c.w << "x" << c.h;
}

TEST(VideoQuality, WindowScoreIsTheMeanOfTheWorstFrames) {
  std::vector<uint32_t> few(6, 30);
  EXPECT_EQ(mx_video_quality_window(few.data(), 6, 2), 5u);
  std::vector<uint32_t> few_two(6, 30 | 30 << 8);
  EXPECT_EQ(mx_video_quality_window(few_two.data(), 6, 2), 1285u);
  std::vector<uint32_t> few_high(6, 30 << 8);
  EXPECT_EQ(mx_video_quality_window(few_high.data(), 6, 2), 1280u);
  std::vector<uint32_t> zeros(10, 0);
  EXPECT_EQ(mx_video_quality_window(zeros.data(), 10, 2), 0u);

  std::vector<uint32_t> ten = {100, 20, 90, 40, 10, 80, 30, 70, 50, 60};
  EXPECT_EQ(mx_video_quality_window(ten.data(), 10, 2), 30u);
  std::vector<uint32_t> two;
  for (uint32_t i = 1; i <= 10; ++i)
    two.push_back(i * 10 | (110 - i * 10) << 8);
  EXPECT_EQ(mx_video_quality_window(two.data(), 10, 2), 30u << 8 | 30u);
  // Sub stream: every frame counts; small scores count as 5.
  std::vector<uint32_t> sub = {5, 0, 0, 3};
  EXPECT_EQ(mx_video_quality_window(sub.data(), 4, 7), 5u);
  std::vector<uint32_t> sub_high = {60, 70, 80, 90};
  EXPECT_EQ(mx_video_quality_window(sub_high.data(), 4, 7), 50u);
  std::vector<uint32_t> sparse = {0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  EXPECT_EQ(mx_video_quality_window(sparse.data(), 10, 2), 0u);  // the worst half is empty
}

TEST(VideoQuality, FlagMajority) {
  std::vector<uint32_t> few(7, 7);
  EXPECT_EQ(mx_video_quality_flag_majority(few.data(), 7, 2), 4u);
  EXPECT_EQ(mx_video_quality_flag_majority(few.data(), 3, 7), 4u);
  std::vector<uint32_t> eight = {1, 1 | 4, 1 | 2, 1 | 2 | 4, 4, 4, 2, 0};
  EXPECT_EQ(mx_video_quality_flag_majority(eight.data(), 8, 2), 1u | 4u);
  EXPECT_EQ(mx_video_quality_flag_majority(eight.data(), 4, 7), 1u | 2u | 4u);
}

TEST(VideoQuality, QpFromStreamRefusesEmptyInput) {
  auto ctx = std::make_unique<mx_h264_probe_ctx>();
  ctx->slice_qp = 27;
  const uint8_t none[] = {0, 0, 1};
  EXPECT_EQ(mx_video_qp_from_stream(nullptr, 10, ctx.get()), -1);
  EXPECT_EQ(mx_video_qp_from_stream(none, 0, ctx.get()), -1);
  EXPECT_EQ(mx_video_qp_from_stream(none, 3, nullptr), -1);
  // No slice in it: the earlier frame's QP stays.
  const uint8_t filler[] = {0, 0, 0, 1, 0x0c, 0xff, 0xff, 0x80, 0, 0, 1, 0x09, 0x10};
  EXPECT_EQ(mx_video_qp_from_stream(filler, sizeof filler, ctx.get()), 27);
  mx_h264_probe_ctx_clear(ctx.get());
}

}  // namespace
