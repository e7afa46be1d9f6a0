// Interpolation and motion compensation against the standard's fractional sample equations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_test_util.h"

namespace h265_codec {
namespace {

using testing::AllowedLevels;
using testing::LevelName;
using testing::Rng;

// The standard's filter coefficients, written out.
const int kLuma[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                         {-1, 4, -10, 58, 17, -5, 1, 0},
                         {-1, 4, -11, 40, 40, -11, 4, -1},
                         {0, 1, -5, 17, 58, -10, 4, -1}};
const int kChroma[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
                           {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2}};

int Clip(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Uni-directional prediction sample of 8-bit video: the fractional sample process (shift1 0,
// shift2 6) followed by the default weighted prediction ((x + 32) >> 6).
int StandardSample(const uint8_t* ref, int stride, int x, int y, int fx, int fy, bool chroma) {
  const int taps = chroma ? 4 : 8;
  const int before = taps / 2 - 1;
  auto c = [&](int frac, int t) { return chroma ? kChroma[frac][t] : kLuma[frac][t]; };
  auto at = [&](int xx, int yy) { return static_cast<int>(ref[yy * stride + xx]); };
  int pred;
  if (fx == 0 && fy == 0) {
    pred = at(x, y) << 6;
  } else if (fy == 0) {
    pred = 0;
    for (int t = 0; t < taps; ++t)
      pred += c(fx, t) * at(x + t - before, y);
  } else if (fx == 0) {
    pred = 0;
    for (int t = 0; t < taps; ++t)
      pred += c(fy, t) * at(x, y + t - before);
  } else {
    pred = 0;
    for (int v = 0; v < taps; ++v) {
      int h = 0;
      for (int t = 0; t < taps; ++t)
        h += c(fx, t) * at(x + t - before, y + v - before);
      pred += c(fy, v) * h;
    }
    pred >>= 6;
  }
  return Clip((pred + 32) >> 6);
}

struct Picture {
  static constexpr int kStride = 128;
  alignas(16) uint8_t buf[kStride * 112];
  uint8_t* origin() { return buf + 8 * kStride + 16; }
};

TEST(MotionCompensation, MatchesTheStandardAtEveryFraction) {
  Picture pic;
  alignas(16) uint8_t out[64 * 64 + 64 * 40];
  alignas(16) int16_t scratch[80 * 80];
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    Rng rng(41);
    for (uint8_t& b : pic.buf)
      b = static_cast<uint8_t>(rng.Next());
    for (int chroma = 0; chroma < 2; ++chroma) {
      const int fracs = chroma ? 8 : 4;
      for (int log2 = chroma ? 2 : 3; log2 <= (chroma ? 5 : 6); ++log2) {
        const int n = 1 << log2;
        for (int fx = 0; fx < fracs; ++fx)
          for (int fy = 0; fy < fracs; ++fy) {
            const McSize size{log2, log2};
            const McFrac frac{fx, fy};
            const int entry = (fx ? 1 : 0) + (fy ? 2 : 0) + (chroma ? 4 : 0);
            const uint8_t* ref = pic.origin() + (fx + fy) % 5;  // any alignment
            g_McFunction[entry](out, out + 64 * 40, 64, ref, ref + 3, Picture::kStride, &size,
                                &frac, scratch);
            for (int plane = 0; plane < (chroma ? 2 : 1); ++plane)
              for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                  ASSERT_EQ(out[plane * 64 * 40 + y * 64 + x],
                            StandardSample(ref + 3 * plane, Picture::kStride, x, y, fx, fy, chroma))
                      << LevelName(level) << (chroma ? " chroma " : " luma ") << n << " frac " << fx
                      << "," << fy << " at " << x << "," << y << " plane " << plane;
          }
      }
    }
  }
}

TEST(Interpolation, ListedCases) {
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    SCOPED_TRACE(LevelName(level));
    Picture pic;
    alignas(16) uint8_t out[64 * 64];
    alignas(16) int16_t mid[80 * 80], scratch[80 * 80];
    // Half-sample position over a flat block, and over a 0/255 step.
    std::memset(pic.buf, 99, sizeof(pic.buf));
    g_InterpFunction[kInterpLumaHorPP](out, 64, pic.origin(), Picture::kStride, 16, 4, 2);
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(out[i], 99);
    for (int y = 0; y < 112; ++y)
      for (int x = 0; x < Picture::kStride; ++x)
        pic.buf[y * Picture::kStride + x] = x < 16 + 4 ? 0 : 255;
    g_InterpFunction[kInterpLumaHorPP](out, 64, pic.origin(), Picture::kStride, 8, 1, 2);
    const int kStep[8] = {0, 12, 0, 128, 255, 243, 255, 255};
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(out[x], kStep[x]) << x;

    // Fractions (2, 2): the vertical short-to-pixel filter of the horizontal pixel-to-short
    // filter, which differs from filtering to pixels twice.
    Rng rng(42);
    for (uint8_t& b : pic.buf)
      b = static_cast<uint8_t>(rng.Next());
    const McSize size{4, 4};
    const McFrac frac{2, 2};
    g_McFunction[3](out, nullptr, 64, pic.origin(), nullptr, Picture::kStride, &size, &frac,
                    scratch);
    g_InterpFunction[kInterpLumaHorPS](mid, 80, pic.origin() - 3 * Picture::kStride,
                                       Picture::kStride, 16, 16 + 7, 2);
    alignas(16) uint8_t twoPass[64 * 16], pelMid[80 * 23];
    g_InterpFunction[kInterpLumaVerSP](twoPass, 64, mid + 3 * 80, 80, 16, 16, 2);
    g_InterpFunction[kInterpLumaHorPP](pelMid, 80, pic.origin() - 3 * Picture::kStride,
                                       Picture::kStride, 16, 16 + 7, 2);
    alignas(16) uint8_t roundedTwice[64 * 16];
    g_InterpFunction[kInterpLumaVerPP](roundedTwice, 64, pelMid + 3 * 80, 80, 16, 16, 2);
    int differ = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(out[y * 64 + x], twoPass[y * 64 + x]);
        differ += out[y * 64 + x] != roundedTwice[y * 64 + x];
      }
    EXPECT_GT(differ, 0);

    // Both fractions zero copy the block, luma and both chroma planes.
    const McFrac zero{0, 0};
    const McSize chromaSize{3, 3};
    g_McFunction[4](out, out + 32 * 8, 32, pic.origin(), pic.origin() + 40, Picture::kStride,
                    &chromaSize, &zero, scratch);
    for (int y = 0; y < 8; ++y) {
      EXPECT_EQ(0, std::memcmp(out + y * 32, pic.origin() + y * Picture::kStride, 8));
      EXPECT_EQ(0, std::memcmp(out + 32 * 8 + y * 32, pic.origin() + 40 + y * Picture::kStride, 8));
    }

    // Pixels to intermediates and back: fraction 0 of the short-to-pixel filter, and the
    // average of two equal intermediates, return the pixel.
    for (int w = 0; w < 6; ++w) {
      const int width = 2 << w;
      g_PelToShortFunction[w](mid, pic.origin(), 80, Picture::kStride, 8);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(mid[y * 80 + x], 64 * pic.origin()[y * Picture::kStride + x] - 8192);
      g_AddAvgFunction[w](out, mid, mid, 64, 80, 8);
      for (int y = 0; y < 8; ++y)
        ASSERT_EQ(0, std::memcmp(out + y * 64, pic.origin() + y * Picture::kStride, width)) << w;
    }
    g_PelToShortFunction[5](mid, pic.origin() - 3 * Picture::kStride, 80, Picture::kStride, 23);
    for (int e : {kInterpLumaVerSP, kInterpChromaVerSP}) {
      g_InterpFunction[e](out, 64, mid + 3 * 80, 80, 16, 16, 0);
      for (int y = 0; y < 16; ++y)
        ASSERT_EQ(0, std::memcmp(out + y * 64, pic.origin() + y * Picture::kStride, 16)) << e;
    }
  }
}

}  // namespace
}  // namespace h265_codec
