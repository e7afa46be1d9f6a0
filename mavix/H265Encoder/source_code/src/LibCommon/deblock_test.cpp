// Deblocking edge kernels: the decision and filter cases at their bounds, and every form of the
// table against the portable one on random edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "deblock_kernels.h"
#include "kernel_test_util.h"

namespace h265_codec {
namespace {

using testing::AllowedLevels;
using testing::LevelName;
using testing::Rng;

constexpr int kDbStride = 32;

// A 16x16 area whose vertical edge lies between columns 7 and 8 (P left, Q right); the
// horizontal form sees the same lines transposed.
struct DbArea {
  uint8_t buf[kDbStride * 16];
  uint8_t* Q(bool vertical) { return vertical ? buf + 4 * kDbStride + 8 : buf + 8 * kDbStride + 4; }
  // Line n, sample k (k >= 0 Q side, k < 0 P side).
  uint8_t& At(bool vertical, int n, int k) {
    return vertical ? buf[(4 + n) * kDbStride + 8 + k] : buf[(8 + k) * kDbStride + 4 + n];
  }
  // Every line the same profile p3..p0 q0..q3.
  void Fill(bool vertical, const int profile[8]) {
    std::memset(buf, 0, sizeof(buf));
    for (int n = 0; n < 4; ++n)
      for (int k = -4; k < 4; ++k)
        At(vertical, n, k) = static_cast<uint8_t>(profile[k + 4]);
  }
};

struct DbCase {
  const char* name;
  int profile[8];  // p3 p2 p1 p0 q0 q1 q2 q3
  int beta, tc, sides;
  bool chroma;
  int expect[8];  // line 0 after the kernel
};

TEST(Deblock, DecisionAndFilterBounds) {
  const DbCase cases[] = {
      // d = (|p2 - 2 p1 + p0| + |q2 - 2 q1 + q0|) over lines 0 and 3 = 2 x (4 + 4) = 16.
      {"d equal to beta leaves the segment",
       {60, 62, 60, 62, 70, 72, 70, 72},
       16,
       4,
       3,
       false,
       {60, 62, 60, 62, 70, 72, 70, 72}},
      {"d below beta filters",
       {60, 62, 60, 62, 70, 72, 70, 72},
       17,
       4,
       3,
       false,
       {60, 62, 60, 64, 68, 72, 70, 72}},
      // A flat area with a step: strong only while |p0 - q0| < (5 tc + 1) >> 1 = 5.
      {"step 4 below the strong bound: strong filter",
       {100, 100, 100, 100, 104, 104, 104, 104},
       64,
       2,
       3,
       false,
       {100, 101, 101, 102, 103, 103, 104, 104}},
      {"step 5 at the strong bound: normal filter",
       {100, 100, 100, 100, 105, 105, 105, 105},
       64,
       2,
       3,
       false,
       {100, 100, 101, 102, 103, 104, 105, 105}},
      {"side flags 0 leave both sides",
       {100, 100, 100, 100, 104, 104, 104, 104},
       64,
       2,
       0,
       false,
       {100, 100, 100, 100, 104, 104, 104, 104}},
      {"side flag 1 changes only Q",
       {100, 100, 100, 100, 104, 104, 104, 104},
       64,
       2,
       1,
       false,
       {100, 100, 100, 100, 103, 103, 104, 104}},
      {"side flag 2 changes only P",
       {100, 100, 100, 100, 104, 104, 104, 104},
       64,
       2,
       2,
       false,
       {100, 101, 101, 102, 104, 104, 104, 104}},
      // Normal filter: delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4, 9 for a step of 25 and 10
      // for 26 (tc 1).
      {"|delta| of 9 below 10 tc filters",
       {100, 100, 100, 100, 125, 125, 125, 125},
       64,
       1,
       3,
       false,
       {100, 100, 100, 101, 124, 125, 125, 125}},
      {"|delta| of exactly 10 tc leaves the line",
       {100, 100, 100, 100, 126, 126, 126, 126},
       64,
       1,
       3,
       false,
       {100, 100, 100, 100, 126, 126, 126, 126}},
      // Chroma: delta = ((q0 - p0) << 2) + p1 - q1 + 4) >> 3 = 4, clipped to tc 2.
      {"chroma delta clipped to tc",
       {0, 0, 50, 50, 60, 60, 0, 0},
       0,
       2,
       3,
       true,
       {0, 0, 50, 52, 58, 60, 0, 0}},
      {"chroma Q only", {0, 0, 50, 50, 60, 60, 0, 0}, 0, 2, 1, true, {0, 0, 50, 50, 58, 60, 0, 0}},
  };
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    for (const DbCase& c : cases) {
      for (int dir = 0; dir < 2; ++dir) {
        const bool vertical = dir == 0;
        DbArea a;
        a.Fill(vertical, c.profile);
        if (c.chroma)
          g_DeblockChromaFunction[dir](a.Q(vertical), kDbStride, c.tc, c.sides);
        else
          g_DeblockLumaFunction[dir](a.Q(vertical), kDbStride, c.beta, c.tc, c.sides);
        for (int k = -4; k < 4; ++k)
          EXPECT_EQ(a.At(vertical, 0, k), c.expect[k + 4])
              << LevelName(level) << " " << c.name << (vertical ? " vertical" : " horizontal")
              << " sample " << k;
        // Chroma filters two lines: the third stays as it was.
        if (c.chroma) {
          EXPECT_EQ(a.At(vertical, 2, 0), c.profile[4]) << c.name;
        }
      }
    }
  }
}

TEST(Deblock, EveryFormEqualsThePortableOne) {
  const std::vector<CpuFeatures> levels = AllowedLevels();
  Rng rng(84);
  for (int iter = 0; iter < 400; ++iter) {
    DbArea base;
    // Smooth areas with a step, so that every decision branch occurs.
    const int level0 = rng.Range(0, 255), noise = rng.Range(0, 6);
    const int step = (iter & 1) ? rng.Range(-120, 120) : rng.Range(-12, 12);
    for (int i = 0; i < kDbStride * 16; ++i) {
      const bool qSide = (i % kDbStride) >= 8;
      base.buf[i] = static_cast<uint8_t>(
          std::clamp(level0 + (qSide ? step : 0) + rng.Range(-noise, noise), 0, 255));
    }
    const int beta = rng.Range(0, 64), tc = rng.Range(0, 24), sides = rng.Range(0, 3);
    for (int dir = 0; dir < 2; ++dir) {
      DbArea ref = base;
      FillKernelTablesForLevel(levels.front());
      g_DeblockLumaFunction[dir](ref.Q(dir == 0), kDbStride, beta, tc, sides);
      DbArea refC = base;
      g_DeblockChromaFunction[dir](refC.Q(dir == 0), kDbStride, tc, sides);
      for (const CpuFeatures& level : levels) {
        FillKernelTablesForLevel(level);
        DbArea got = base;
        g_DeblockLumaFunction[dir](got.Q(dir == 0), kDbStride, beta, tc, sides);
        ASSERT_EQ(0, std::memcmp(got.buf, ref.buf, sizeof(got.buf)))
            << LevelName(level) << " luma dir " << dir << " iter " << iter;
        DbArea gotC = base;
        g_DeblockChromaFunction[dir](gotC.Q(dir == 0), kDbStride, tc, sides);
        ASSERT_EQ(0, std::memcmp(gotC.buf, refC.buf, sizeof(gotC.buf)))
            << LevelName(level) << " chroma dir " << dir << " iter " << iter;
      }
    }
  }
}

}  // namespace
}  // namespace h265_codec
