#include "rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "LibCommon/kernel_tables.h"

namespace h265_codec {
namespace {

TEST(CEncRCBase, InitialQpFromTheBitsPerPixel) {
  const struct {
    int kbps, fps, w, h, qp;
  } cases[] = {
      {500, 15, 1280, 720, 40},  // 0.036 bits per pixel
      {24, 5, 320, 240, 37},     // low rate, 76800 pixels: 35 + 2
      {25, 5, 320, 240, 35},     // above 24499 bit/s: no + 2
      {24, 5, 160, 120, 35},     // fewer than 76800 pixels: - 2
      {24, 10, 320, 240, 40},    // above 9 fps: from the bits per pixel
      {330, 30, 320, 192, 28},   // 0.179 bits per pixel
      {200, 30, 320, 192, 36},   // 0.109
      {8000, 30, 320, 192, 26},
  };
  for (const auto& c : cases) {
    CEncRCBase rc;
    rc.Init(c.fps, 0, 51, c.w, c.h, 16, c.kbps, 1, 1, 1);
    EXPECT_EQ(rc.InitialQp(), c.qp)
        << c.kbps << " kbit/s " << c.fps << " fps " << c.w << "x" << c.h;
  }
}

TEST(CEncRCBase, PictureWeightsOfTheIntraPeriod) {
  CEncRCBase rc;
  rc.Init(30, 0, 51, 640, 360, 3, 1000, 1, 10, 6);
  EXPECT_DOUBLE_EQ(rc.KeyWeight(), 1.0);
  EXPECT_DOUBLE_EQ(rc.OtherWeight(), 1.0);
  rc.Init(30, 0, 51, 640, 360, 60, 1000, 1, 10, 6);
  EXPECT_DOUBLE_EQ(rc.KeyWeight(), 2.0);
  EXPECT_DOUBLE_EQ(rc.OtherWeight(), 58.0 / 59.0);
  // The rate-control GOP: the budget of one picture with the frame rate truncated.
  rc.SetRateControlGop(8, 1000, 25.9);
  EXPECT_DOUBLE_EQ(rc.KeyWeight(), 1.6);
  EXPECT_DOUBLE_EQ(rc.OtherWeight(), (8 - 1.6) / 7);
  EXPECT_DOUBLE_EQ(rc.BitsPerFrame(), 1000000.0 / 25);
}

// A picture whose budget is spent codes its simple CTUs one QP above the picture QP and the
// others at the picture QP; before that the QP follows the bits left.
TEST(CEncRCBase, SpentBudgetCodesSimpleCtusOneQpCoarser) {
  CEncRCBase rc;
  rc.Init(30, 0, 51, 256, 64, 16, 300, 1, 4, 1);
  rc.SetHistoryForTest(5, 30, 50.0, 5 * 10000.0);
  // Two simple CTUs and two complex ones.
  rc.SetComplexity({1000, 1000, 9000, 9000}, 20000);
  const int qp = rc.PictureQp(4);
  const double target = rc.PictureTarget();
  ASSERT_GT(target, 0);
  EXPECT_EQ(rc.CtuQp(0, 0, false), qp);  // nothing done yet
  rc.CtuDone(0, 0, static_cast<int64_t>(target) * 2, qp);
  EXPECT_EQ(rc.CtuQp(1, 0, false), qp + 1);
  rc.CtuDone(1, 0, 100, qp + 1);
  EXPECT_EQ(rc.CtuQp(2, 0, false), qp);
}

// With a budget barely touched the remaining CTUs get a finer QP, limited to 4 below.
TEST(CEncRCBase, UnspentBudgetLowersTheCtuQp) {
  CEncRCBase rc;
  rc.Init(30, 0, 51, 256, 64, 16, 300, 1, 4, 1);
  rc.SetHistoryForTest(5, 30, 50.0, 5 * 10000.0);
  rc.SetComplexity({5000, 5000, 5000, 5000}, 20000);
  const int qp = rc.PictureQp(4);
  rc.CtuDone(0, 0, 8, qp);
  const int next = rc.CtuQp(1, 0, false);
  EXPECT_LT(next, qp);
  EXPECT_GE(next, qp - 4);
}

// With wavefronts a CTU reads only its row to its left and, in the row k above, columns up to
// its own + k: a result further right changes nothing.
TEST(CEncRCBase, WavefrontCtuQpIgnoresCtusNotYetGuaranteed) {
  CEncRCBase rc;
  rc.Init(30, 0, 51, 512, 128, 16, 300, 1, 8, 2);
  rc.SetHistoryForTest(5, 30, 50.0, 5 * 10000.0);
  rc.SetComplexity(std::vector<int64_t>(16, 3000), 48000);
  const int qp = rc.PictureQp(4);
  for (int x = 0; x < 3; ++x)
    rc.CtuDone(x, 0, 100, qp);
  const int before = rc.CtuQp(1, 1, true);
  rc.CtuDone(3, 0, 1000000, qp);  // column 3 of the row above: beyond 1 + 1
  EXPECT_EQ(rc.CtuQp(1, 1, true), before);
  EXPECT_NE(rc.CtuQp(1, 1, false), before);  // without wavefronts the whole row counts
}

TEST(CEncRCBase, BucketDropsOnlyLaterKinds) {
  for (int presetCode : {1, 5}) {
    SCOPED_TRACE(presetCode);
    CEncRCBase rc;
    rc.Init(30, 0, 51, 320, 192, 16, 100, presetCode, 5, 3);
    rc.SetComplexity(std::vector<int64_t>(15, 1000), 15000);
    rc.PictureQp(0);
    // A key picture far over the bucket is kept (or, with preset code 5, coded again).
    const CEncRCBase::Outcome key = rc.PictureDone(0, 400000);
    EXPECT_EQ(key, presetCode == 5 ? CEncRCBase::Outcome::kRecode : CEncRCBase::Outcome::kKept);
    rc.SetComplexity(std::vector<int64_t>(15, 1000), 15000);
    rc.PictureQp(4);
    EXPECT_EQ(rc.PictureDone(4, 200000), CEncRCBase::Outcome::kDropped);
    EXPECT_EQ(rc.Drops(), 1);
  }
}

TEST(AnalysisCrossSearch, WalksToTheShiftInsideTheWindow) {
  InitEncoderKernels();
  // A smooth bowl (one best match) shifted by (3, -2) between reference and current.
  const int stride = 128;
  std::vector<uint8_t> ref(static_cast<size_t>(stride) * 128), cur(32 * 32);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < stride; ++x)
      ref[static_cast<size_t>(y) * stride + x] =
          static_cast<uint8_t>(std::min(255, ((x - 64) * (x - 64) + (y - 64) * (y - 64)) / 24));
  const int bx = 40, by = 40;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      cur[static_cast<size_t>(y) * 32 + x] =
          ref[static_cast<size_t>(by + y - 2) * stride + bx + x + 3];
  int mvx = 0, mvy = 0;
  const uint8_t* at = ref.data() + by * stride + bx;
  EXPECT_EQ(AnalysisCrossSearch(at, stride, cur.data(), 32, 32, -20, 20, -20, 20, &mvx, &mvy), 0u);
  EXPECT_EQ(mvx, 3);
  EXPECT_EQ(mvy, -2);
  // A window that ends before the shift holds the walk at its edge.
  mvx = mvy = 0;
  EXPECT_GT(AnalysisCrossSearch(at, stride, cur.data(), 32, 32, -20, 1, -20, 20, &mvx, &mvy), 0u);
  EXPECT_EQ(mvx, 1);
}

}  // namespace
}  // namespace h265_codec
