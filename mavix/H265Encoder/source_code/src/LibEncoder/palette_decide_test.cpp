#include "palette_decide.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LibUtil/mem_pool.h"
#include "enc_config.h"

namespace h265_codec {
namespace {

// A CU's planes: luma n x n, chroma n/2 x n/2, filled by the callers.
struct PdBlock {
  int n;
  std::vector<uint8_t> y, cb, cr;
  explicit PdBlock(int log2)
      : n(1 << log2),
        y(static_cast<size_t>(n) * n, 0),
        cb(static_cast<size_t>(n) * n / 4, 128),
        cr(static_cast<size_t>(n) * n / 4, 128) {}
  PaletteSource Source() const {
    PaletteSource s;
    s.y = y.data();
    s.cb = cb.data();
    s.cr = cr.data();
    s.yStride = n;
    s.cStride = n / 2;
    int log2 = 0;
    while ((1 << log2) < n)
      ++log2;
    s.log2 = log2;
    return s;
  }
};

struct PdDecider {
  MemPool pool;
  PaletteDecider d;
  PdDecider() { EXPECT_EQ(d.Create(&pool), 0u); }
};

TEST(PaletteDecide, ErrorLimitFollowsTheQp) {
  EXPECT_EQ(PaletteDecider::ErrorLimit(22), 5);
  EXPECT_EQ(PaletteDecider::ErrorLimit(37), 30);
  EXPECT_EQ(PaletteDecider::ErrorLimit(4), 1);
}

// 66 distinct (Y, Cb) pairs in a 16x16 CU are palette-codable, 67 are not, and a refused CU
// leaves the counters clean for the next one.
TEST(PaletteDecide, SixtySixDistinctPairsAreTheLimit) {
  PdDecider pd;
  for (int distinct : {66, 67, 66}) {
    SCOPED_TRACE(distinct);
    PdBlock b(4);
    for (size_t i = 0; i < b.y.size(); ++i)
      b.y[i] = static_cast<uint8_t>(3 * (static_cast<int>(i) % distinct));
    PalettePredictor pred;
    auto cu = std::make_unique<PaletteCu>();
    EXPECT_EQ(pd.d.DerivePalette(b.Source(), 22, &pred, cu.get()), distinct <= 66);
  }
}

// Two colours within T (counts 100 and 60): the one counted 60 stands for both.
TEST(PaletteDecide, NearColoursKeepTheLessFrequent) {
  PdDecider pd;
  PdBlock b(4);
  for (size_t i = 0; i < b.y.size(); ++i)
    b.y[i] = i < 100 ? 100 : (i < 160 ? 101 : 200);
  PalettePredictor pred;
  auto cu = std::make_unique<PaletteCu>();
  ASSERT_TRUE(pd.d.DerivePalette(b.Source(), 22, &pred, cu.get()));
  bool has100 = false, has101 = false, has200 = false;
  for (int i = 0; i < cu->iColorCount; ++i) {
    has100 |= cu->palette[i].y == 100;
    has101 |= cu->palette[i].y == 101;
    has200 |= cu->palette[i].y == 200;
  }
  EXPECT_FALSE(has100);
  EXPECT_TRUE(has101);
  EXPECT_TRUE(has200);
  // Every sample then maps within the error limit: no escape.
  MapToPalette(b.Source(), 22, 22, cu.get());
  EXPECT_FALSE(cu->escape);
}

// Two kept colours within E/3 of one predictor entry both collapse onto it: the palette is that
// entry alone, marked reused in the predictor.
TEST(PaletteDecide, ColoursCollapseOntoAPredictorEntry) {
  PdDecider pd;
  PdBlock b(4);
  for (size_t i = 0; i < b.y.size(); ++i)
    b.y[i] = i % 2 ? 100 : 116;
  PalettePredictor pred;
  pred.count = 2;
  pred.entries[0] = {50, 128, 128, 0};
  pred.entries[1] = {108, 128, 128, 0};
  auto cu = std::make_unique<PaletteCu>();
  ASSERT_TRUE(pd.d.DerivePalette(b.Source(), 37, &pred, cu.get()));
  ASSERT_EQ(cu->iColorCount, 1);
  EXPECT_EQ(cu->palette[0].y, 108);
  EXPECT_EQ(pred.entries[1].reuse, 1);
  EXPECT_EQ(pred.entries[0].reuse, 0);
}

TEST(PaletteDecide, SamplesOnTheEntriesMapWithoutDistortion) {
  PdBlock b(3);
  for (size_t i = 0; i < b.y.size(); ++i)
    b.y[i] = static_cast<uint8_t>(i % 3 == 0 ? 10 : 240);
  auto cu = std::make_unique<PaletteCu>();
  cu->iColorCount = 2;
  cu->palette[0] = {10, 128, 128, 0};
  cu->palette[1] = {240, 128, 128, 0};
  EXPECT_EQ(MapToPalette(b.Source(), 30, 29, cu.get()), 0u);
  EXPECT_FALSE(cu->escape);
  uint8_t y[64], cb[16], cr[16];
  ReconstructPaletteLuma(*cu, 30, y, 8);
  ReconstructPaletteChroma(*cu, 29, cb, cr, 4);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(y[i], b.y[static_cast<size_t>(i)]) << i;
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(cb[i], 128);
}

// A sample far from every entry is an escape; its rebuild is the de-quantised value, clipped
// (at QP 0 the quantised 255 is 408). At QP 51 the threshold (456) is beyond any difference.
TEST(PaletteDecide, FarSampleIsEscapedAndClipped) {
  for (int qp : {0, 22, 37}) {
    SCOPED_TRACE(qp);
    PdBlock b(3);
    b.y[9] = 255;
    b.y[18] = 250;
    // Half a de-quantisation step or so.
    const int tol = qp <= 22 ? 4 : 32;
    auto cu = std::make_unique<PaletteCu>();
    cu->iColorCount = 1;
    cu->palette[0] = {0, 128, 128, 0};
    MapToPalette(b.Source(), qp, qp, cu.get());
    EXPECT_TRUE(cu->escape);
    EXPECT_TRUE(cu->escapeMark[9]);
    EXPECT_TRUE(cu->escapeMark[18]);
    if (qp == 0) {
      EXPECT_EQ(cu->escY[9], 408);
    }
    uint8_t y[64];
    ReconstructPaletteLuma(*cu, qp, y, 8);
    EXPECT_NEAR(y[9], 255, tol);
    EXPECT_NEAR(y[18], 250, tol);
    EXPECT_FALSE(cu->escapeMark[0]);
    // Sample 18 is the top-left of its chroma group: its Cb and Cr are escape values too.
    uint8_t cb[16], cr[16];
    ReconstructPaletteChroma(*cu, qp, cb, cr, 4);
    EXPECT_NEAR(cb[5], 128, tol);
    EXPECT_EQ(cb[0], 128);  // a palette sample's group
  }
}

TEST(PaletteDecide, NothingEscapesAtQp51) {
  PdBlock b(3);
  b.y[9] = 255;
  auto cu = std::make_unique<PaletteCu>();
  cu->iColorCount = 1;
  cu->palette[0] = {0, 128, 128, 0};
  EXPECT_EQ(MapToPalette(b.Source(), 51, 51, cu.get()), 255u);
  EXPECT_FALSE(cu->escape);
}

// With no colours every sample is an escape and counts 32767.
TEST(PaletteDecide, EmptyPaletteEscapesEverySample) {
  PdBlock b(3);
  auto cu = std::make_unique<PaletteCu>();
  cu->iColorCount = 0;
  EXPECT_EQ(MapToPalette(b.Source(), 27, 27, cu.get()), 64u * 32767u);
  for (int i = 0; i < 64; ++i)
    EXPECT_TRUE(cu->escapeMark[i]) << i;
  EXPECT_TRUE(cu->EscapeFlag());
}

// The decider's buffers come from the pool; a failed allocation keeps none.
TEST(PaletteDecide, FailedAllocationReportsOutOfMemory) {
  for (int nth : {1, 2, 3, 4}) {
    MemPool pool;
    PaletteDecider d;
    pool.Failures().Arm(nth);
    EXPECT_EQ(d.Create(&pool), kErrAlloc) << nth;
    EXPECT_FALSE(d.Ready());
  }
}

}  // namespace
}  // namespace h265_codec
