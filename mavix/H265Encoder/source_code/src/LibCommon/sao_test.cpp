// SAO kernels against the standard's sample equations, and every form against the portable one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_test_util.h"
#include "sao_kernels.h"

namespace h265_codec {
namespace {

using testing::AllowedLevels;
using testing::LevelName;
using testing::Rng;

constexpr int kStride = 112;
constexpr int kRows = 80;

struct Area {
  alignas(16) uint8_t buf[kStride * kRows];
  uint8_t* origin() { return buf + 8 * kStride + 16; }
  void Random(Rng& rng, int spread) {
    // Smooth content with small steps, so that every edge category occurs.
    for (int i = 0; i < kStride * kRows; ++i)
      buf[i] = static_cast<uint8_t>(spread >= 256 ? rng.Next() : 128 + rng.Range(-spread, spread));
  }
};

int Sign(int v) {
  return (v > 0) - (v < 0);
}
int Clip(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The standard's edge offset for one sample: edgeIdx from the two neighbours, then the
// remapping of categories 0..2 and SaoOffsetVal.
int StandardEdge(int c, int a, int b, const int8_t* offsets4) {
  int edgeIdx = 2 + Sign(c - a) + Sign(c - b);
  if (edgeIdx == 0 || edgeIdx == 1 || edgeIdx == 2)
    edgeIdx = (edgeIdx == 2) ? 0 : edgeIdx + 1;
  const int val[5] = {0, offsets4[0], offsets4[1], offsets4[2], offsets4[3]};
  return Clip(c + val[edgeIdx]);
}

TEST(Sao, EdgeAndBandFollowTheStandard) {
  Rng rng(51);
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    for (int e = 1; e <= 3; ++e) {
      const int w = 8 << e;
      for (int iter = 0; iter < 6; ++iter) {
        Area area;
        area.Random(rng, iter < 3 ? 3 : 256);
        const int8_t o4[4] = {
            static_cast<int8_t>(rng.Range(0, 7)), static_cast<int8_t>(rng.Range(0, 7)),
            static_cast<int8_t>(-rng.Range(0, 7)), static_cast<int8_t>(-rng.Range(0, 7))};
        const int8_t o5[5] = {o4[0], o4[1], 0, o4[2], o4[3]};
        const int rows = 1 + iter * 11;
        const Area before = area;
        auto at = [&](const Area& a, int x, int y) {
          return static_cast<int>(a.buf[(8 + y) * kStride + 16 + x]);
        };
        // Class 0 with its left neighbour from the picture.
        g_SaoEdgeHorFunction[e](o5, area.origin(), kStride, rows);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(at(area, x, y), StandardEdge(at(before, x, y), at(before, x - 1, y),
                                                   at(before, x + 1, y), o4))
                << LevelName(level) << " class 0 w" << w << " at " << x << "," << y;
        // Class 1 with the row above from the picture.
        area = before;
        g_SaoEdgeVerFunction[e](o5, area.origin(), kStride, rows, nullptr, false);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(at(area, x, y), StandardEdge(at(before, x, y), at(before, x, y - 1),
                                                   at(before, x, y + 1), o4))
                << LevelName(level) << " class 1 w" << w << " at " << x << "," << y;
        // Band offset.
        area = before;
        const int8_t b4[4] = {
            static_cast<int8_t>(rng.Range(-7, 7)), static_cast<int8_t>(rng.Range(-7, 7)),
            static_cast<int8_t>(rng.Range(-7, 7)), static_cast<int8_t>(rng.Range(-7, 7))};
        const int pos = iter == 0 ? 28 : rng.Range(0, 27);
        g_SaoBandFunction[e](b4, area.origin(), kStride, rows, pos);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < w; ++x) {
            const int c = at(before, x, y);
            const int k = (c >> 3) - pos;
            ASSERT_EQ(at(area, x, y), k >= 0 && k < 4 ? Clip(c + b4[k]) : c)
                << LevelName(level) << " band w" << w;
          }
        // Nothing outside the strip changes.
        for (int y = -8; y < kRows - 8; ++y)
          for (int x = -16; x < kStride - 16; ++x)
            if (y < 0 || y >= rows || x < 0 || x >= w) {
              ASSERT_EQ(at(area, x, y), at(before, x, y));
            }
      }
    }
  }
}

TEST(Sao, LeftColumnVariantsAndSavedRow) {
  Rng rng(52);
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    for (int e = 1; e <= 3; ++e) {
      const int w = 8 << e;
      Area area;
      area.Random(rng, 2);
      const int8_t o4[4] = {5, 3, -3, -5};
      const int8_t o5[5] = {5, 3, 0, -3, -5};
      const Area before = area;
      auto at = [&](const Area& a, int x, int y) {
        return static_cast<int>(a.buf[(8 + y) * kStride + 16 + x]);
      };
      uint8_t saved[64], savedRow[64];
      for (int i = 0; i < 64; ++i)
        saved[i] = static_cast<uint8_t>(rng.Range(120, 136)),
        savedRow[i] = static_cast<uint8_t>(rng.Range(120, 136));
      g_SaoEdgeHorNoLeftFunction[e](o5, area.origin(), kStride, 64);
      for (int y = 0; y < 64; ++y) {
        ASSERT_EQ(at(area, 0, y), at(before, 0, y)) << "the first column stays";
        for (int x = 1; x < w; ++x)
          ASSERT_EQ(at(area, x, y),
                    StandardEdge(at(before, x, y), at(before, x - 1, y), at(before, x + 1, y), o4));
      }
      area = before;
      g_SaoEdgeHorSavedLeftFunction[e](o5, area.origin(), kStride, 64, saved);
      for (int y = 0; y < 64; ++y)
        ASSERT_EQ(at(area, 0, y), StandardEdge(at(before, 0, y), saved[y], at(before, 1, y), o4))
            << LevelName(level) << " saved left, row " << y;
      area = before;
      g_SaoEdgeVerFunction[e](o5, area.origin(), kStride, 1, savedRow, true);
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(at(area, x, 0), StandardEdge(at(before, x, 0), savedRow[x], at(before, x, 1), o4))
            << LevelName(level) << " saved row, column " << x;
    }
  }
}

TEST(Sao, StatisticsCountAndSum) {
  Rng rng(53);
  Area src, rec;
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    src.Random(rng, 256);
    rec.Random(rng, 256);
    for (int comp = 0; comp < 2; ++comp) {
      const int row1 = comp ? 30 : 60, col1 = comp ? 29 : 61;
      SaoStats st;
      g_SaoStatFunction[comp](src.origin(), kStride, rec.origin(), kStride, 1, row1, 1, col1, &st);
      SaoStats expect;
      std::memset(&expect, 0, sizeof(expect));
      int totalCount = 0;
      for (int y = 1; y < row1; ++y)
        for (int x = 1; x < col1; ++x) {
          const uint8_t* r = rec.origin() + y * kStride + x;
          const int d = src.origin()[y * kStride + x] - r[0];
          expect.band[r[0] / 8] += d * 4096 + 1;
          expect.pair[2 + Sign(r[0] - r[-1]) + Sign(r[0] - r[1])]
                     [2 + Sign(r[0] - r[-kStride]) + Sign(r[0] - r[kStride])] += d * 4096 + 1;
          ++totalCount;
        }
      int counted = 0;
      for (int b = 0; b < 32; ++b) {
        EXPECT_EQ(st.band[b], expect.band[b]) << LevelName(level) << " band " << b;
        counted += SaoStatCount(st.band[b]);
      }
      EXPECT_EQ(counted, totalCount);
      for (int h = 0; h < 5; ++h)
        for (int v = 0; v < 5; ++v)
          EXPECT_EQ(st.pair[h][v], expect.pair[h][v]) << LevelName(level) << " " << h << v;
    }
  }
  // Splitting a word: count in the low 12 bits, the signed sum above.
  EXPECT_EQ(SaoStatCount(-255 * 4096 * 3 + 3), 3);
  EXPECT_EQ(SaoStatSum(-255 * 4096 * 3 + 3), -765);
  EXPECT_EQ(SaoStatSum(7 * 4096 + 1), 7);
}

TEST(Sao, EveryFormMatchesPortable) {
  Rng rng(54);
  for (const CpuFeatures& level : AllowedLevels()) {
    for (int e = 1; e <= 3; ++e) {
      for (int iter = 0; iter < 8; ++iter) {
        Area area;
        area.Random(rng, iter & 1 ? 256 : 2);
        if (iter == 2)
          std::memset(area.buf, 255, sizeof(area.buf));
        if (iter == 4)
          for (int i = 0; i < kStride * kRows; ++i)
            area.buf[i] = (i & 1) ? 255 : 0;
        int8_t o5[5] = {7, 7, 0, -7, -7};
        if (iter > 4)
          for (int k : {0, 1, 3, 4})
            o5[k] = static_cast<int8_t>(rng.Range(-7, 7));
        uint8_t saved[64];
        for (auto& s : saved)
          s = static_cast<uint8_t>(rng.Next());
        const int rows = 1 + rng.Range(0, 63);
        const int pos = rng.Range(0, 28);
        const int8_t b4[4] = {o5[0], o5[1], o5[3], o5[4]};
        std::vector<std::vector<uint8_t>> results[2];
        for (int form = 0; form < 2; ++form) {
          FillKernelTablesForLevel(form ? level : testing::PortableFeatures());
          for (int k = 0; k < 6; ++k) {
            Area a = area;
            switch (k) {
              case 0:
                g_SaoBandFunction[e](b4, a.origin(), kStride, rows, pos);
                break;
              case 1:
                g_SaoEdgeHorFunction[e](o5, a.origin(), kStride, rows);
                break;
              case 2:
                g_SaoEdgeHorNoLeftFunction[e](o5, a.origin(), kStride, rows);
                break;
              case 3:
                g_SaoEdgeHorSavedLeftFunction[e](o5, a.origin(), kStride, rows, saved);
                break;
              case 4:
                g_SaoEdgeVerFunction[e](o5, a.origin(), kStride, rows, saved, true);
                break;
              default:
                g_SaoEdgeVerFunction[e](o5, a.origin(), kStride, rows, saved, false);
                break;
            }
            results[form].emplace_back(a.buf, a.buf + sizeof(a.buf));
          }
        }
        for (int k = 0; k < 6; ++k)
          ASSERT_EQ(results[0][k], results[1][k])
              << LevelName(level) << " kernel " << k << " width " << (8 << e) << " iter " << iter;
      }
    }
  }
}

}  // namespace
}  // namespace h265_codec
