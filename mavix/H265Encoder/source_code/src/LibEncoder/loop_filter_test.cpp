// The in-loop filters of the encoder on prepared pictures and units: the deblocking order and
// boundary strengths, the SAO decision, its sao() bins, and the SAO application against the
// standard's sample rules applied to an unfiltered copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LibCommon/kernel_tables.h"
#include "LibCommon/yuv_buffer.h"
#include "LibUtil/mem_pool.h"
#include "cabac_engine.h"
#include "ctu_deblock.h"
#include "ctu_work_area.h"
#include "sao_filter.h"

namespace h265_codec {
namespace {

MinUnitInfo LfUnit(bool inter, bool coded, int qp, uint16_t extra = 0) {
  MinUnitInfo u;
  u.SetMarks(static_cast<uint16_t>((inter ? MinUnitInfo::kInter : 0) |
                                   (coded ? MinUnitInfo::kCoded : 0) | extra),
             qp);
  if (inter) {
    u.refIdx = 0;
    u.interDir = 1;
  }
  return u;
}

TEST(LoopFilterDeblock, BoundaryStrengthOfPreparedRecords) {
  struct Case {
    const char* name;
    MinUnitInfo p, q;
    bool transformEdge;
    int expect;
  };
  MinUnitInfo mv3 = LfUnit(true, false, 30), mv4 = LfUnit(true, false, 30);
  mv3.mv[0] = 3;
  mv4.mv[1] = -4;
  MinUnitInfo otherRef = LfUnit(true, false, 30);
  otherRef.refIdx = 1;
  const Case cases[] = {
      {"intra on either side", LfUnit(false, false, 30), LfUnit(true, false, 30), true, 2},
      {"palette counts as intra", LfUnit(true, false, 30),
       LfUnit(false, false, 30, MinUnitInfo::kPalette), false, 2},
      {"inter, same reference, vectors 3 apart", LfUnit(true, false, 30), mv3, true, 0},
      {"inter, same reference, vectors 4 apart", LfUnit(true, false, 30), mv4, true, 1},
      {"another reference", LfUnit(true, false, 30), otherRef, true, 1},
      {"residual across a transform edge", LfUnit(true, true, 30), LfUnit(true, false, 30), true,
       1},
      {"residual across a prediction edge only", LfUnit(true, true, 30), LfUnit(true, false, 30),
       false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BoundaryStrength(c.p, c.q, c.transformEdge), c.expect) << c.name;
}

// A picture of CTUs and one work area over it, the units set by hand.
struct LfPicture {
  MemPool pool;
  YuvBuffer pic, src;
  CtuWorkArea area;
  LfPicture(int w, int h) {
    InitEncoderKernels();
    EXPECT_TRUE(pic.Create(w, h, &pool, 16, 80, 72));
    EXPECT_TRUE(src.Create(w, h, &pool, 16, 0, 0));
    EXPECT_TRUE(area.Attach(&pool));
  }
  // Intra 8x8 CUs at the QP over the CTU and its left column and above row.
  void IntraUnits(int cx, int cy, int qp, uint16_t leftExtra = 0) {
    area.LoadSource(src, cx, cy);
    for (int uy = -1; uy < 16; ++uy)
      for (int ux = -1; ux < 17; ++ux) {
        uint16_t f = 0;
        if ((ux & 1) == 0)
          f |= MinUnitInfo::kTransformLeft | MinUnitInfo::kPredictionLeft;
        if ((uy & 1) == 0)
          f |= MinUnitInfo::kTransformTop | MinUnitInfo::kPredictionTop;
        area.Unit(ux, uy).SetMarks(static_cast<uint16_t>(f | (ux < 0 ? leftExtra : 0)), qp);
      }
  }
  uint8_t& Y(int x, int y) { return pic.Row(0, y)[x]; }
};

TEST(LoopFilterDeblock, PaletteSideUnchangedWhileItsNeighbourIsFiltered) {
  LfPicture lf(128, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x)
      lf.Y(x, y) = x < 64 ? 100 : 110;
  lf.IntraUnits(1, 0, 37, MinUnitInfo::kPalette);
  DeblockCtu(lf.area, &lf.pic, DeblockOffsets(), true);
  for (int y = 0; y < 64; ++y) {
    for (int x = 60; x < 64; ++x)
      ASSERT_EQ(lf.Y(x, y), 100) << x << "," << y;
    EXPECT_LT(lf.Y(64, y), 110) << y;  // the intra side is filtered
  }
}

TEST(LoopFilterDeblock, LastFourColumnsWaitForTheNextCtu) {
  LfPicture lf(128, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x)
      lf.Y(x, y) = y < 8 ? 100 : 110;
  // The first CTU of a row: its edge at row 8 is filtered but in its last four columns.
  lf.IntraUnits(0, 0, 37);
  DeblockCtu(lf.area, &lf.pic, DeblockOffsets(), false);
  for (int x = 0; x < 64; ++x)
    EXPECT_EQ(lf.Y(x, 8) != 110, x < 60) << x;
  // The last of the row: the deferred strip, then its own edges to its right border.
  lf.IntraUnits(1, 0, 37);
  DeblockCtu(lf.area, &lf.pic, DeblockOffsets(), true);
  for (int x = 0; x < 128; ++x)
    EXPECT_EQ(lf.Y(x, 8), lf.Y(0, 8)) << x;
}

TEST(LoopFilterDeblock, ChromaOnlyAtStrengthTwo) {
  LfPicture lf(64, 64);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < (c ? 32 : 64); ++y)
      for (int x = 0; x < (c ? 32 : 64); ++x)
        lf.pic.Row(c, y)[x] = static_cast<uint8_t>(x < (c ? 8 : 16) ? 90 : 110);
  // Inter units with residual everywhere: bS 1 at every transform edge, no chroma filtering.
  lf.area.LoadSource(lf.src, 0, 0);
  for (int uy = -1; uy < 16; ++uy)
    for (int ux = -1; ux < 17; ++ux)
      lf.area.Unit(ux, uy) = LfUnit(true, true, 45, MinUnitInfo::kTransformLeft);
  DeblockCtu(lf.area, &lf.pic, DeblockOffsets(), true);
  EXPECT_NE(lf.Y(16, 0), 110);
  EXPECT_EQ(lf.pic.Row(1, 0)[8], 110);
  EXPECT_EQ(lf.pic.Row(1, 0)[7], 90);
  // Intra: bS 2, chroma filtered on the 16-sample luma grid.
  lf.IntraUnits(0, 0, 45);
  DeblockCtu(lf.area, &lf.pic, DeblockOffsets(), true);
  EXPECT_NE(lf.pic.Row(1, 0)[8], 110);
  EXPECT_NE(lf.pic.Row(2, 0)[7], 90);
}

// --- SAO ---

struct SaoRig {
  MemPool pool;
  YuvBuffer pic, src;
  CtuWorkArea area;
  SaoPicture sp;
  int w, h;
  SaoRig(int width, int height) : w(width), h(height) {
    InitEncoderKernels();
    EXPECT_TRUE(pic.Create(w, h, &pool, 16, 80, 72));
    EXPECT_TRUE(src.Create(w, h, &pool, 16, 0, 0));
    EXPECT_TRUE(area.Attach(&pool));
    EXPECT_TRUE(sp.Create(w, h));
  }
  void Fill(uint32_t seed, int spread) {
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < (c ? h / 2 : h); ++y)
        for (int x = 0; x < (c ? w / 2 : w); ++x) {
          seed = seed * 1664525u + 1013904223u;
          const int v = 128 + static_cast<int>((seed >> 24) % (2 * spread + 1)) - spread;
          src.Row(c, y)[x] = static_cast<uint8_t>(v);
          pic.Row(c, y)[x] = static_cast<uint8_t>(v);
        }
  }
};

TEST(LoopFilterSao, LambdaAndAnExactReconstructionStaysOff) {
  EXPECT_EQ(SaoLambda(0), 1);
  EXPECT_EQ(SaoLambda(13), 1);
  // The table's 38 values fill QP 14 to 51 exactly: 2, 2, 3, 4, 5, 6 up to QP 19, then 8.
  EXPECT_EQ(SaoLambda(14), 2);
  EXPECT_EQ(SaoLambda(19), 6);
  EXPECT_EQ(SaoLambda(20), 8);
  EXPECT_EQ(SaoLambda(51), 5734);
  SaoRig rig(128, 64);
  rig.Fill(7, 40);
  SaoDecision f;
  for (int cx = 0; cx < 2; ++cx) {
    rig.area.LoadSource(rig.src, cx, 0);
    f.DecideCtuSao(&rig.sp, rig.area, rig.pic, 37);
    const SaoCtbParam& p = rig.sp.At(cx, 0);
    EXPECT_EQ(p.type[0], kSaoOff) << cx;
    EXPECT_EQ(p.type[1], kSaoOff) << cx;
  }
}

TEST(LoopFilterSao, BandsAndMergesOfRepeatedCtus) {
  SaoRig rig(192, 128);
  // The same CTU three times across and twice down; the reconstruction is the source less 3
  // (a band-offset case).
  for (int c = 0; c < 3; ++c) {
    const int s = c ? 32 : 64;
    for (int y = 0; y < 2 * s; ++y)
      for (int x = 0; x < 3 * s; ++x) {
        const int v = 200 + ((x % s) * 3 + (y % s) * 7) % 40;
        rig.src.Row(c, y)[x] = static_cast<uint8_t>(v);
        rig.pic.Row(c, y)[x] = static_cast<uint8_t>(v - 3);
      }
  }
  SaoDecision f;
  for (int cy = 0; cy < 2; ++cy)
    for (int cx = 0; cx < 3; ++cx) {
      rig.area.LoadSource(rig.src, cx, cy);
      f.DecideCtuSao(&rig.sp, rig.area, rig.pic, 22);
    }
  const SaoCtbParam& first = rig.sp.At(0, 0);
  EXPECT_EQ(first.type[0], kSaoBand);
  EXPECT_LE(first.bandPos[0], 27);
  EXPECT_EQ(first.mergeLeft + first.mergeUp, 0);
  for (int k = 0; k < 4; ++k)
    EXPECT_GE(first.offset[0][k], 0);
  for (int cy = 0; cy < 2; ++cy)
    for (int cx = 0; cx < 3; ++cx) {
      if (cx == 0 && cy == 0)
        continue;
      const SaoCtbParam& p = rig.sp.At(cx, cy);
      // Left first (the up flag costs one more flag), up in the first column.
      EXPECT_EQ(p.mergeLeft, cx > 0 ? 1 : 0) << cx << "," << cy;
      EXPECT_EQ(p.mergeUp, cx == 0 ? 1 : 0) << cx << "," << cy;
      EXPECT_EQ(p.type[0], kSaoBand) << cx << "," << cy;
      EXPECT_EQ(p.bandPos[0], first.bandPos[0]) << cx << "," << cy;
      EXPECT_EQ(std::memcmp(p.offset, first.offset, sizeof(p.offset)), 0) << cx << "," << cy;
    }
}

TEST(LoopFilterSao, LowLastRowIsOnlyMergedOrOff) {
  struct Case {
    int height;
    bool evaluated;
  };
  for (const Case& c : {Case{1080, true}, Case{1040, false}}) {
    SaoRig rig(64, c.height);
    for (int cc = 0; cc < 3; ++cc)
      for (int y = 0; y < (cc ? c.height / 2 : c.height); ++y)
        for (int x = 0; x < (cc ? 32 : 64); ++x) {
          rig.src.Row(cc, y)[x] = 150;
          rig.pic.Row(cc, y)[x] = 144;
        }
    SaoDecision f;
    const int last = rig.sp.CtuRows() - 1;
    rig.area.LoadSource(rig.src, 0, last);
    f.DecideCtuSao(&rig.sp, rig.area, rig.pic, 30);
    const SaoCtbParam& p = rig.sp.At(0, last);
    if (c.evaluated) {
      EXPECT_NE(p.type[0], kSaoOff) << c.height;
    } else {
      // The CTU above is off (never decided): merge up into off.
      EXPECT_EQ(p.type[0], kSaoOff) << c.height;
      EXPECT_EQ(p.type[1], kSaoOff) << c.height;
      EXPECT_EQ(p.mergeUp, 1) << c.height;
    }
  }
}

std::vector<CabacBinRecorder::Bin> SaoBins(const SaoCtbParam& p, int cx, int cy) {
  CabacBinRecorder rec;
  WriteSao(&rec, p, cx, cy);
  return rec.Bins();
}

TEST(LoopFilterSao, SyntaxBins) {
  // Column 0, row 0: no merge flags at all; luma band, chroma off.
  SaoCtbParam band;
  band.type[0] = kSaoBand;
  band.bandPos[0] = 27;
  const int8_t o[4] = {2, 0, -1, 7};
  std::memcpy(band.offset[0], o, 4);
  auto bins = SaoBins(band, 0, 0);
  ASSERT_EQ(bins.size(), 11u);
  EXPECT_EQ(bins[0].slot, kCtxSaoType);
  EXPECT_EQ(bins[0].value, 1u);
  EXPECT_EQ(bins[1].value, 0u);                  // band: "10"
  const uint32_t tu[4] = {0x6, 0x0, 0x2, 0x7F};  // 110, 0, 10, 1111111
  const int tuLen[4] = {3, 1, 2, 7};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bins[2 + i].value, tu[i]) << i;
    EXPECT_EQ(bins[2 + i].count, tuLen[i]) << i;
  }
  // Signs of the three non-zero offsets, then the 5-bit position.
  EXPECT_EQ(bins[6].value, 0u);
  EXPECT_EQ(bins[7].value, 1u);
  EXPECT_EQ(bins[8].value, 0u);
  EXPECT_EQ(bins[9].value, 27u);
  EXPECT_EQ(bins[9].count, 5);
  EXPECT_EQ(bins[10].slot, kCtxSaoType);  // chroma off
  EXPECT_EQ(bins[10].value, 0u);

  // Column 1, row 1 merged left: one flag and nothing else.
  SaoCtbParam merged = band;
  merged.mergeLeft = 1;
  bins = SaoBins(merged, 1, 1);
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins[0].slot, kCtxSaoMerge);
  EXPECT_EQ(bins[0].value, 1u);
  // Column 0, row 1 merged up: the up flag only.
  merged.mergeLeft = 0;
  merged.mergeUp = 1;
  bins = SaoBins(merged, 0, 1);
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins[0].slot, kCtxSaoMerge);

  // Edge offsets: the class for luma and Cb, none for Cr; no signs.
  SaoCtbParam edge;
  edge.type[0] = kSaoEdgeVer;
  edge.type[1] = kSaoEdgeHor;
  bins = SaoBins(edge, 1, 0);
  // merge left, luma type (2) + 4 offsets + class, Cb type (2) + 4 + class, Cr 4 offsets.
  ASSERT_EQ(bins.size(), 1u + 7 + 7 + 4);
  EXPECT_EQ(bins[0].slot, kCtxSaoMerge);
  EXPECT_EQ(bins[2].value, 1u);  // edge: "11"
  EXPECT_EQ(bins[7].value, 1u);  // luma class 1
  EXPECT_EQ(bins[7].count, 2);
  EXPECT_EQ(bins[14].value, 0u);  // Cb class 0
  EXPECT_EQ(bins[14].count, 2);
  for (size_t i = 15; i < bins.size(); ++i)
    EXPECT_EQ(bins[i].count, 1) << i;  // Cr: offsets only
}

int LfSign(int v) {
  return (v > 0) - (v < 0);
}

// The standard's SAO of a whole picture from an unfiltered copy.
void ReferenceSao(const YuvBuffer& in, YuvBuffer* out, SaoPicture& sp, int w, int h) {
  for (int c = 0; c < 3; ++c) {
    const int pw = c ? w / 2 : w, ph = c ? h / 2 : h, s = c ? 32 : 64;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        const SaoCtbParam& p = sp.At(x / s, y / s);
        const int t = p.type[c ? 1 : 0];
        const int v = in.Row(c, y)[x];
        int nv = v;
        if (t == kSaoBand) {
          const int k = (v >> 3) - p.bandPos[c];
          if (k >= 0 && k < 4)
            nv = v + p.offset[c][k];
        } else if (t == kSaoEdgeHor || t == kSaoEdgeVer) {
          const int dx = t == kSaoEdgeHor ? 1 : 0, dy = 1 - dx;
          if (x - dx >= 0 && x + dx < pw && y - dy >= 0 && y + dy < ph) {
            const int a = in.Row(c, y - dy)[x - dx], b = in.Row(c, y + dy)[x + dx];
            const int k = 2 + LfSign(v - a) + LfSign(v - b);
            const int o5[5] = {p.offset[c][0], p.offset[c][1], 0, p.offset[c][2], p.offset[c][3]};
            nv = v + o5[k];
          }
        }
        out->Row(c, y)[x] = static_cast<uint8_t>(std::clamp(nv, 0, 255));
      }
  }
}

TEST(LoopFilterSao, ApplicationBehindEqualsTheStandardOnTheWholePicture) {
  struct Case {
    int w, h;
    int types;  // 0 random, 1 every CTU edge class 0, 2 every CTU edge class 1
  };
  const Case cases[] = {{128, 128, 1}, {128, 128, 2}, {200, 136, 0}, {64, 64, 0},
                        {8, 8, 0},     {64, 200, 0},  {320, 64, 0},  {136, 72, 0}};
  uint32_t seed = 84;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round) {
      SaoRig rig(c.w, c.h);
      rig.Fill(static_cast<uint32_t>(round * 31 + c.w), round == 0 ? 3 : 60);
      for (int cy = 0; cy < rig.sp.CtuRows(); ++cy)
        for (int cx = 0; cx < rig.sp.CtuCols(); ++cx) {
          SaoCtbParam& p = rig.sp.At(cx, cy);
          p = SaoCtbParam();
          static const int8_t kTypes[4] = {kSaoOff, kSaoEdgeHor, kSaoEdgeVer, kSaoBand};
          for (int ch = 0; ch < 2; ++ch)
            p.type[ch] = c.types ? static_cast<int8_t>(c.types - 1) : kTypes[next(4)];
          for (int cc = 0; cc < 3; ++cc) {
            p.bandPos[cc] = static_cast<uint8_t>(next(29));
            for (int k = 0; k < 4; ++k) {
              const int m = next(8);
              const bool band = p.type[cc ? 1 : 0] == kSaoBand;
              p.offset[cc][k] = static_cast<int8_t>(band ? (next(2) ? m : -m) : (k < 2 ? m : -m));
            }
          }
        }
      YuvBuffer before, expect;
      ASSERT_TRUE(before.Create(c.w, c.h, &rig.pool, 16, 0, 0));
      ASSERT_TRUE(expect.Create(c.w, c.h, &rig.pool, 16, 0, 0));
      for (int cc = 0; cc < 3; ++cc)
        for (int y = 0; y < (cc ? c.h / 2 : c.h); ++y)
          std::memcpy(before.Row(cc, y), rig.pic.Row(cc, y),
                      static_cast<size_t>(cc ? c.w / 2 : c.w));
      ReferenceSao(before, &expect, rig.sp, c.w, c.h);
      // The encoder's schedule: one filter per row task (its saved columns are its own).
      for (int cy = 0; cy < rig.sp.CtuRows(); ++cy) {
        CSaoApplyOffset f;
        for (int cx = 0; cx < rig.sp.CtuCols(); ++cx)
          f.ApplyBehind(&rig.sp, &rig.pic, cx, cy);
        // Every CTU once: the row above (and the last row at the end).
        const int expected =
            (cy > 0 ? rig.sp.CtuCols() : 0) + (cy == rig.sp.CtuRows() - 1 ? rig.sp.CtuCols() : 0);
        EXPECT_EQ(f.Applied(), expected) << c.w << "x" << c.h << " row " << cy;
      }
      for (int cc = 0; cc < 3; ++cc)
        for (int y = 0; y < (cc ? c.h / 2 : c.h); ++y)
          for (int x = 0; x < (cc ? c.w / 2 : c.w); ++x)
            ASSERT_EQ(rig.pic.Row(cc, y)[x], expect.Row(cc, y)[x])
                << c.w << "x" << c.h << " round " << round << " plane " << cc << " at " << x << ","
                << y;
    }
  }
}

TEST(LoopFilterSao, BandPosition27ChangesBands27To30Only) {
  SaoRig rig(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      rig.pic.Row(0, y)[x] = static_cast<uint8_t>((y * 64 + x) & 255);
  SaoCtbParam& p = rig.sp.At(0, 0);
  p = SaoCtbParam();
  p.type[0] = kSaoBand;
  p.bandPos[0] = 27;
  const int8_t o[4] = {-1, -1, -1, -1};
  std::memcpy(p.offset[0], o, 4);
  CSaoApplyOffset f;
  f.ApplyBehind(&rig.sp, &rig.pic, 0, 0);
  EXPECT_EQ(f.Applied(), 1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int v = (y * 64 + x) & 255, band = v >> 3;
      ASSERT_EQ(rig.pic.Row(0, y)[x], band >= 27 && band <= 30 ? v - 1 : v) << v;
    }
}

}  // namespace
}  // namespace h265_codec
