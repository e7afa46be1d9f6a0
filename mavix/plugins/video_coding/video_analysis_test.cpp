// The video analysis: sizes and thresholds, small planes, the first and an identical frame, a
// moving picture, and the process's SIMD block sums against the portable definitions.
#include "plugins/video_coding/video_analysis.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> analysis_picture(int w, int h, int shift) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const int x = c + shift;
      p[static_cast<size_t>(r) * w + c] =
          static_cast<uint8_t>(((x / 24 + r / 16) % 2) * 120 + (x * 7 + r * 3) % 50);
    }
  return p;
}

TEST(VideoAnalysis, SizesAndThresholds) {
  struct Case {
    int w, h, aw, ah, thresh;
  } const cases[] = {
      {1280, 720, 640, 368, 34320},   // 78 x 44 blocks
      {1920, 1080, 480, 272, 18560},  // 2073600 pixels: a quarter
      {1, 100, 16, 112, 0},           // a shifted width of 0 keeps the full size
  };
  for (const Case& c : cases) {
    analyze_model* m = analyze_model_init(c.w, c.h, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(c.aw, m->aw) << c.w;
    EXPECT_EQ(c.ah, m->ah) << c.w;
    if (c.thresh) {
      EXPECT_EQ(c.thresh, analyze_model_get_thresh(m)) << c.w;
    }
    analyze_model_close(m);
  }
  EXPECT_EQ(0, analyze_model_get_thresh(nullptr));
}

TEST(VideoAnalysis, PlanesBelowTwentyFourAreNotVisited) {
  for (auto size : {std::pair<int, int>{30, 200}, {1, 100}, {200, 1}}) {
    analyze_model* m = analyze_model_init(size.first, size.second, 0);
    ASSERT_NE(m, nullptr);
    const std::vector<uint8_t> p = analysis_picture(size.first, size.second, 0);
    uint8_t* before = m->cur;
    EXPECT_EQ(0, analyze_model_frame(m, p.data(), size.first, size.first, size.second));
    EXPECT_EQ(0, analyze_model_get_icost(m));
    EXPECT_EQ(before, m->ref) << "the planes still swap";
    analyze_model_close(m);
  }
}

TEST(VideoAnalysis, FirstIdenticalAndMovingFrames) {
  constexpr int kW = 640, kH = 360;
  analyze_model* m = analyze_model_init(kW, kH, 0);
  ASSERT_NE(m, nullptr);
  const std::vector<uint8_t> a = analysis_picture(kW, kH, 0);
  const int32_t first = analyze_model_frame(m, a.data(), kW, kW, kH);
  EXPECT_GT(first, 0);
  EXPECT_EQ(first, analyze_model_get_icost(m)) << "no reference yet";
  const int32_t same = analyze_model_frame(m, a.data(), kW, kW, kH);
  EXPECT_EQ(analyze_model_get_thresh(m) * 4 / 10, same);
  EXPECT_EQ(0.0f, analyze_model_get_motion(m));
  const std::vector<uint8_t> b = analysis_picture(kW, kH, 8);
  const int32_t moved = analyze_model_frame(m, b.data(), kW, kW, kH);
  EXPECT_LT(moved, analyze_model_get_icost(m)) << "the motion search finds the shift";
  EXPECT_GT(analyze_model_get_motion(m), 0.0f);
  EXPECT_GT(analyze_model_get_hmotion(m), 0.0f);
  EXPECT_EQ(moved, analyze_model_frame(m, b.data(), kW, kW, kH - 2)) << "size mismatch";
  analyze_model_close(m);
}

TEST(VideoAnalysis, ChosenBlockSumsEqualThePortableOnes) {
  const analyze_primitives* fast = analyze_primitives_chosen();
  const analyze_primitives* ref = analyze_primitives_portable();
  ASSERT_NE(fast, nullptr);
  std::mt19937 rng(7);
  std::vector<uint8_t> plane(64 * 64);
  alignas(16) uint8_t block[8 * 16];
  alignas(16) uint8_t n[9 * 32];
  for (int round = 0; round < 200; ++round) {
    for (auto& v : plane)
      v = static_cast<uint8_t>(round % 3 == 0 ? (rng() % 2) * 255 : rng());
    for (auto& v : block)
      v = static_cast<uint8_t>(rng());
    for (auto& v : n)
      v = static_cast<uint8_t>(rng());
    const uint8_t* a = plane.data() + rng() % 40;
    EXPECT_EQ(ref->sad_8x8(block, 16, a, 64), fast->sad_8x8(block, 16, a, 64));
    const uint8_t* four[4] = {plane.data() + 1, plane.data() + 64 * 9 + 3, plane.data() + 17,
                              plane.data() + 64 * 30 + 30};
    int32_t x[4], y[4];
    ref->sad_x4_8x8(block, four, 64, x);
    fast->sad_x4_8x8(block, four, 64, y);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(x[i], y[i]);
    int32_t p[3], q[3];
    ref->intra_sad_x3_8x8(block, n, p);
    fast->intra_sad_x3_8x8(block, n, q);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(p[i], q[i]);
  }
  // The portable intra DC of flat neighbours predicts the flat value.
  std::fill(std::begin(n), std::end(n), uint8_t{100});
  std::fill(std::begin(block), std::end(block), uint8_t{100});
  int32_t flat[3];
  ref->intra_sad_x3_8x8(block, n, flat);
  EXPECT_EQ(0, flat[0]);
  EXPECT_EQ(0, flat[1]);
  EXPECT_EQ(0, flat[2]);
}

}  // namespace
