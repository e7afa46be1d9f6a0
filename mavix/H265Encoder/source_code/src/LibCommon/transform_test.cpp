// Transforms and quantisation against the standard's matrices and worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "kernel_test_util.h"
#include "transform.h"

namespace h265_codec {
namespace {

using testing::LevelName;
using testing::Rng;

// The standard's 4x4 DST-VII and 8-point DCT matrices, written out.
const int kDstRef[4][4] = {{29, 55, 74, 84},
                           {74, 74, 0, -74},
                           {84, -29, -74, 55},
                           {55, -84, 74, -29}};
const int kDct8Ref[8][8] = {
    {64, 64, 64, 64, 64, 64, 64, 64},     {89, 75, 50, 18, -18, -50, -75, -89},
    {83, 36, -36, -83, -83, -36, 36, 83}, {75, -18, -89, -50, 50, 89, 18, -75},
    {64, -64, -64, 64, 64, -64, -64, 64}, {50, -89, 18, 75, -75, -18, 89, -50},
    {36, -83, 83, -36, -36, 83, -83, 36}, {18, -50, 75, -89, 89, -75, 50, -18}};

// Matrix of table index t (0 = DST, else DCT of 4 << (t - 1)).
int Mat(int t, int k, int n) {
  if (t == 0)
    return kDstRef[k][n];
  const int size = 2 << t;
  return DctCoef32(k * (32 / size), n);
}

TEST(Transform, DctMatrixIsTheStandardOne) {
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 8; ++n)
      EXPECT_EQ(DctCoef32(k * 4, n), kDct8Ref[k][n]) << k << "," << n;
  // Every row of the 32-point matrix is the scaled cosine basis rounded to within 2, and rows
  // are orthogonal up to the rounding.
  for (int k = 1; k < 32; ++k)
    for (int n = 0; n < 32; ++n)
      EXPECT_LE(
          std::fabs(DctCoef32(k, n) - 64 * std::sqrt(2.0) * std::cos((2 * n + 1) * k * M_PI / 64)),
          2.0)
          << k << "," << n;
  for (int a = 0; a < 32; ++a)
    for (int b = a + 1; b < 32; ++b) {
      int dot = 0;
      for (int n = 0; n < 32; ++n)
        dot += DctCoef32(a, n) * DctCoef32(b, n);
      EXPECT_LT(std::abs(dot), 400) << a << "," << b;
    }
}

// The forward transform as two matrix products with the shifts of the two passes.
void ForwardRef(int t, const int16_t* res, int rs, int* coef) {
  const int n = t == 0 ? 4 : 2 << t;
  const int log2n = t == 0 ? 2 : t + 1;
  const int s1 = 2 * log2n - 2;
  std::vector<int> tmp(n * n);
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < n; ++k) {
      long long s = 0;
      for (int j = 0; j < n; ++j)
        s += static_cast<long long>(Mat(t, k, j)) * res[r * rs + j];
      tmp[k * n + r] = static_cast<int>((s + (1 << (s1 - 1))) >> s1);
    }
  for (int k = 0; k < n; ++k)
    for (int v = 0; v < n; ++v) {
      long long s = 0;
      for (int r = 0; r < n; ++r)
        s += static_cast<long long>(Mat(t, v, r)) * tmp[k * n + r];
      coef[v * n + k] = static_cast<int>((s + 64) >> 7);
    }
}

int Clip3(int lo, int hi, int v) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Inverse as the standard's two stages: columns (shift 7), rows (shift 12), then add.
void InverseRef(int t, const int16_t* coef, const uint8_t* pred, uint8_t* out) {
  const int n = t == 0 ? 4 : 2 << t;
  std::vector<int> g(n * n);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      long long e = 0;
      for (int k = 0; k < n; ++k)
        e += static_cast<long long>(Mat(t, k, y)) * coef[k * n + x];
      g[y * n + x] = Clip3(-32768, 32767, static_cast<int>((e + 64) >> 7));
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      long long r = 0;
      for (int k = 0; k < n; ++k)
        r += static_cast<long long>(Mat(t, k, x)) * g[y * n + k];
      int res = Clip3(-32768, 32767, static_cast<int>((r + 2048) >> 12));
      out[y * n + x] = static_cast<uint8_t>(Clip3(0, 255, pred[y * n + x] + res));
    }
}

TEST(Transform, EveryFormMatchesTheMatrixDefinition) {
  for (const CpuFeatures& level : testing::AllowedLevels()) {
    FillKernelTablesForLevel(level);
    Rng rng(11);
    for (int t = 0; t < 5; ++t) {
      const int n = t == 0 ? 4 : 2 << t;
      alignas(16) int16_t res[32 * 32], coef[32 * 32], scratch[32 * 32], work[32 * 32];
      alignas(16) uint8_t pred[32 * 32], recon[32 * 32], expect[32 * 32];
      int ref[32 * 32];
      for (int iter = 0; iter < 6; ++iter) {
        for (int i = 0; i < n * n; ++i) {
          res[i] = static_cast<int16_t>(iter == 0 ? 255 : iter == 1 ? -255 : rng.Range(-255, 255));
          pred[i] = static_cast<uint8_t>(rng.Next());
        }
        g_FwdTransformFunction[t](res, coef, n, n, scratch);
        ForwardRef(t, res, n, ref);
        for (int i = 0; i < n * n; ++i)
          ASSERT_EQ(coef[i], ref[i]) << LevelName(level) << " t" << t << " at " << i;
        // The inverse of arbitrary coefficients, including ones that saturate the stages.
        for (int i = 0; i < n * n; ++i)
          coef[i] = static_cast<int16_t>(iter < 3 ? coef[i] : rng.Next());
        InverseRef(t, coef, pred, expect);
        std::memcpy(work, coef, sizeof(work));
        g_InvTransformFunction[t](work, recon, pred, n, n, n, scratch);
        for (int i = 0; i < n * n; ++i)
          ASSERT_EQ(recon[i], expect[i]) << LevelName(level) << " t" << t << " at " << i;
      }
    }
  }
}

TEST(Transform, WorkedValues) {
  InitEncoderKernels();
  alignas(16) int16_t res[16], coef[16], scratch[16];
  // A flat residual of 1: DC 128 and nothing else.
  for (auto& r : res)
    r = 1;
  g_FwdTransformFunction[1](res, coef, 4, 4, scratch);
  EXPECT_EQ(coef[0], 128);
  for (int i = 1; i < 16; ++i)
    EXPECT_EQ(coef[i], 0) << i;
  // The same residual in an intra 4x4 luma block (DST) gives other coefficients.
  alignas(16) int16_t dst[16];
  for (int i = 0; i < 16; ++i)
    res[i] = static_cast<int16_t>(i * 7 - 50);
  g_FwdTransformFunction[0](res, dst, 4, 4, scratch);
  g_FwdTransformFunction[1](res, coef, 4, 4, scratch);
  EXPECT_NE(0, std::memcmp(dst, coef, sizeof(coef)));

  // De-quantising level 1 of a 32x32 block at QP 51.
  const QuantParams q51 = MakeQuantParams(51, true);
  EXPECT_EQ(q51.deScale, 14592);
  EXPECT_EQ(q51.qbitsBase, 29);
  alignas(16) int16_t levels[32 * 32] = {1};
  alignas(16) int16_t out[32 * 32];
  g_DeQuantFunction[3](levels, out, 32, q51.deScale, 1 << 3, 4);
  EXPECT_EQ(out[0], 912);
  EXPECT_EQ(out[1], 0);
}

TEST(Transform, ZeroResidualStaysZeroEverywhere) {
  InitEncoderKernels();
  for (int t = 0; t < 5; ++t) {
    const int n = t == 0 ? 4 : 2 << t;
    alignas(16) int16_t res[32 * 32] = {}, coef[32 * 32], scratch[32 * 32];
    alignas(16) int32_t rem[32 * 32];
    alignas(16) uint8_t pred[32 * 32], recon[32 * 32];
    for (int i = 0; i < n * n; ++i)
      pred[i] = static_cast<uint8_t>(i * 13);
    g_FwdTransformFunction[t](res, coef, n, n, scratch);
    const int qi = t == 0 ? 0 : t - 1;
    const QuantParams q = MakeQuantParams(30, false);
    const int shift = q.qbitsBase - (qi + 2);
    EXPECT_EQ(
        g_QuantFunction[qi](coef, coef, n, q.scale, q.roundingFactor << (shift - 9), shift, rem),
        0);
    g_InvTransformFunction[t](coef, recon, pred, n, n, n, scratch);
    EXPECT_EQ(0, std::memcmp(recon, pred, n * n)) << t;
  }
}

TEST(Quant, LevelsRemaindersAndSaturation) {
  InitEncoderKernels();
  struct Case {
    int coef, scale, add, shift, level, rem;
  } const kCases[] = {
      // QP 4, 4x4 intra: a = 1638400, level 3, remainder (1638400 - 3 << 19) >> 11.
      {100, 16384, 171 << 10, 19, 3, 32},
      {-100, 16384, 171 << 10, 19, -3, 32},
      // Rounded up: the remainder is negative.
      {120, 16384, 171 << 10, 19, 4, -64},
      {0, 26214, 85 << 10, 19, 0, 0},
      // The level leaves the 16-bit range and saturates.
      {32767, 26214, 0, 8, 32767, 154},
      {-32768, 26214, 0, 8, -32768, 0},
  };
  for (const Case& c : kCases) {
    for (int qi = 0; qi < 4; ++qi) {
      const int n = 4 << qi;
      alignas(16) int16_t coef[32 * 32] = {}, levels[32 * 32];
      alignas(16) int32_t rem[32 * 32];
      coef[n + 1] = static_cast<int16_t>(c.coef);
      const int nz = g_QuantFunction[qi](coef, levels, n, c.scale, c.add, c.shift, rem);
      EXPECT_EQ(levels[n + 1], c.level) << c.coef << " n" << n;
      EXPECT_EQ(rem[n + 1], c.rem) << c.coef << " n" << n;
      EXPECT_EQ(nz, c.level != 0 ? 1 : 0);
    }
  }
}

// Sign data hiding on quantised random blocks: the group parity carries the first sign.
TEST(SignHiding, ParityCarriesTheFirstSign) {
  InitEncoderKernels();
  Rng rng(12);
  int changed = 0;
  for (int iter = 0; iter < 300; ++iter) {
    const int log2n = 2 + iter % 4;
    const int n = 1 << log2n;
    const int scan = log2n <= 3 ? iter % 3 : kScanDiag;
    alignas(16) int16_t coef[32 * 32], levels[32 * 32], before[32 * 32];
    alignas(16) int32_t rem[32 * 32];
    for (int i = 0; i < n * n; ++i)
      coef[i] = static_cast<int16_t>(rng.Range(0, 3) == 0 ? rng.Range(-2000, 2000) : 0);
    const QuantParams q = MakeQuantParams(22 + iter % 10, iter & 1);
    const int shift = q.qbitsBase - log2n;
    int nz = g_QuantFunction[log2n - 2](coef, levels, n, q.scale, q.roundingFactor << (shift - 9),
                                        shift, rem);
    std::memcpy(before, levels, sizeof(levels));
    nz = SignDataHiding(levels, coef, n, rem, nz, log2n, scan);
    int count = 0;
    for (int i = 0; i < n * n; ++i)
      count += levels[i] != 0;
    EXPECT_EQ(nz, count);
    const uint16_t* order = ScanOrder(log2n, scan);
    for (int g = 0; g < n * n / 16; ++g) {
      int first = -1, last = -1, sum = 0, diffs = 0, diffSize = 0;
      for (int p = 0; p < 16; ++p) {
        const int blk = order[g * 16 + p];
        if (levels[blk]) {
          if (first < 0)
            first = p;
          last = p;
          sum += std::abs(levels[blk]);
        }
        if (levels[blk] != before[blk]) {
          ++diffs;
          diffSize = std::abs(levels[blk] - before[blk]);
        }
      }
      EXPECT_LE(diffs, 1);
      if (diffs) {
        EXPECT_EQ(diffSize, 1);
      }
      changed += diffs;
      if (first >= 0 && last - first >= 4) {
        EXPECT_EQ(levels[order[g * 16 + first]] < 0 ? 1 : 0, sum & 1) << "iter " << iter;
      }
    }
  }
  EXPECT_GT(changed, 50);  // the random blocks do exercise the change
}

TEST(SignHiding, ShortGroupsAndLoneFirstLevels) {
  const uint16_t* order = ScanOrder(2, kScanDiag);
  struct Case {
    const char* what;
    int levels[16];  // in scan order
    int rems[16];
    bool expectChange;
  } const kCases[] = {
      // First and last non-zero 3 apart: left alone although the parity mismatches.
      {"distance 3", {1, 0, 0, 2, 0}, {0}, false},
      // Distance 4, parity 1 vs sign 0: exactly one level changes; the lone first level of
      // magnitude 1 has the cheapest (negative) remainder but may not become 0.
      {"lone first", {1, 0, 0, 0, 2}, {-200, 0, 0, 0, -10}, true},
  };
  for (const Case& c : kCases) {
    alignas(16) int16_t levels[16] = {}, coef[16] = {};
    alignas(16) int32_t rem[16] = {};
    int nz = 0;
    for (int p = 0; p < 16; ++p) {
      levels[order[p]] = static_cast<int16_t>(c.levels[p]);
      coef[order[p]] = static_cast<int16_t>(c.levels[p] * 100);
      rem[order[p]] = c.rems[p];
      nz += c.levels[p] != 0;
    }
    int16_t before[16];
    std::memcpy(before, levels, sizeof(levels));
    SignDataHiding(levels, coef, 4, rem, nz, 2, kScanDiag);
    EXPECT_EQ(std::memcmp(before, levels, sizeof(levels)) != 0, c.expectChange) << c.what;
    EXPECT_NE(levels[order[0]], 0) << c.what;
  }
}

TEST(TransformSkip, ReconstructsCloseToTheSource) {
  InitEncoderKernels();
  Rng rng(13);
  for (int qp : {0, 4, 12}) {
    const QuantParams q = MakeQuantParams(qp, true);
    alignas(16) int16_t res[16], levels[16], scratch[16];
    alignas(16) int32_t rem[16];
    alignas(16) uint8_t pred[16], recon[16];
    int orig[16];
    for (int i = 0; i < 16; ++i) {
      pred[i] = static_cast<uint8_t>(rng.Range(60, 190));
      orig[i] = rng.Range(-60, 60);
      res[i] = static_cast<int16_t>(orig[i]);
    }
    TransformSkipQuant4x4(res, levels, 4, q.scale, q.qbitsBase, q.roundingFactor, rem);
    EXPECT_EQ(res[3], orig[3] * 32);  // the residual is shifted in place
    TransformSkipRecon4x4(levels, recon, pred, 4, 4, 4, scratch, q.deScale, q.deShiftAdjust);
    // Quantiser step at QP 12 is 4: the reconstruction error stays within half a step.
    const int tolerance = qp == 12 ? 2 : 1;
    for (int i = 0; i < 16; ++i)
      EXPECT_LE(std::abs(recon[i] - (pred[i] + orig[i])), tolerance) << "qp" << qp << " " << i;
  }
}

}  // namespace
}  // namespace h265_codec
