#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "LibCommon/transform.h"
#include "bit_counter.h"

namespace h265_codec {
namespace {

TEST(RoughBitCounter, StatePricesFollowTheProbabilities) {
  // State 0 is equiprobable: one bit either way. Higher states make the MPS cheaper and the LPS
  // dearer, monotonically.
  EXPECT_NEAR(g_FracBits[0] / double(kBitUnit), 1.0, 0.01);
  EXPECT_NEAR(g_FracBits[1] / double(kBitUnit), 1.0, 0.01);
  for (int p = 1; p < 63; ++p) {
    EXPECT_LT(g_FracBits[p << 1], g_FracBits[(p - 1) << 1]) << p;
    EXPECT_GT(g_FracBits[(p << 1) | 1], g_FracBits[((p - 1) << 1) | 1]) << p;
  }
  // BinPrice indexes by state XOR bin: the MPS of a state with valMps 1 is a one-bin.
  const uint8_t ctx[1] = {static_cast<uint8_t>((40 << 1) | 1)};
  EXPECT_EQ(BinPrice(ctx, 0, 1), g_FracBits[40 << 1]);
  EXPECT_EQ(BinPrice(ctx, 0, 0), g_FracBits[(40 << 1) | 1]);
}

TEST(RoughBitCounter, RemainingLevelLengths) {
  struct Case {
    uint32_t v;
    int k, len;
  };
  // Below 3 x 2^k a unary prefix and k bits; from there an escape of three ones and an
  // Exp-Golomb-like tail.
  const Case cases[] = {{0, 0, 1}, {2, 0, 3}, {3, 0, 4}, {4, 0, 6},  {5, 0, 6},  {6, 0, 8},
                        {0, 1, 2}, {5, 1, 4}, {6, 1, 5}, {11, 2, 5}, {12, 2, 6}, {100, 4, 12}};
  for (const Case& c : cases)
    EXPECT_EQ(RemainingLevelLength(c.v, c.k), c.len) << c.v << " k=" << c.k;
}

TEST(RoughBitCounter, BlockPrices) {
  struct Case {
    const char* name;
    int log2;
    std::vector<std::pair<int, int>> levels;  // raster position, level
    uint32_t bits;
  };
  const Case cases[] = {
      // DC only: 5 bits, and the remaining-level code from 3 on.
      {"dc 1", 2, {{0, 1}}, 5},
      {"dc -2", 3, {{0, -2}}, 5},
      {"dc 3", 4, {{0, 3}}, 6},
      {"dc 7", 5, {{0, 7}}, 5 + 6},
      // One level 1 at raster 1 of a 4x4 block (scan position 2): 2 flags before it, 2 level
      // flags, last position x prefix 1 (2 bits), y prefix 0 (1 bit), one sign.
      {"ac 1", 2, {{1, 1}}, 2 + 2 + 3 + 1},
  };
  for (const Case& c : cases) {
    const int N = 1 << c.log2;
    std::vector<int16_t> lv(N * N, 0);
    for (auto [pos, v] : c.levels)
      lv[pos] = static_cast<int16_t>(v);
    EXPECT_EQ(RoughCoeffBits(lv.data(), c.log2, kScanDiag, static_cast<int>(c.levels.size())),
              c.bits * kBitUnit)
        << c.name;
  }
  // More and larger levels never cost less.
  std::vector<int16_t> a(64, 0), b(64, 0);
  a[0] = 4;
  a[9] = 1;
  b[0] = 4;
  b[9] = 1;
  b[63] = 2;
  EXPECT_GT(RoughCoeffBits(b.data(), 3, kScanDiag, 3), RoughCoeffBits(a.data(), 3, kScanDiag, 2));
}

}  // namespace
}  // namespace h265_codec

namespace h265_codec {
namespace {

// The counter's accumulator and the per-block cache: a priced record gives its cached price
// without reading the levels until it is cleared.
TEST(RoughBitCounter, AccumulatorAndPerBlockCache) {
  uint8_t ctx[196] = {};
  ctx[5] = 40 << 1;
  CBitCounterRough counter(ctx);
  counter.ResetBits();
  EXPECT_EQ(counter.GetBits(), kBitUnit / 2);
  EXPECT_EQ(counter.AddBin(5, 0), g_FracBits[(40 << 1)]);
  EXPECT_EQ(counter.AddBypass(3), 3 * kBitUnit);
  EXPECT_EQ(counter.GetBits(), kBitUnit / 2 + g_FracBits[40 << 1] + 3 * kBitUnit);

  std::vector<int16_t> lv(64, 0);
  lv[0] = 4;
  lv[9] = -2;
  lv[27] = 1;
  CoeffPriceRecord rec;
  rec.levels = lv.data();
  rec.log2N = 3;
  rec.scanIdx = kScanDiag;
  rec.nonZero = 3;
  counter.ResetBits();
  const uint32_t first = counter.EncodeCoeffNxN(&rec);
  EXPECT_EQ(first, RoughCoeffBits(lv.data(), 3, kScanDiag, 3));
  EXPECT_TRUE(rec.priced);
  // The levels change but the record is still priced: the cached value, added again.
  lv[40] = 30;
  EXPECT_EQ(counter.EncodeCoeffNxN(&rec), first);
  EXPECT_EQ(counter.GetBits(), kBitUnit / 2 + 2 * first);
  // Cleared, the block is priced from its levels again.
  rec.priced = false;
  rec.nonZero = 4;
  EXPECT_EQ(counter.EncodeCoeffNxN(&rec), RoughCoeffBits(lv.data(), 3, kScanDiag, 4));
  EXPECT_NE(rec.bits, first);
}

// The header and coded-block-flag prices read the slots the writer codes those flags in: each
// slot holds a state of its own, so a wrong slot gives a wrong price.
TEST(RoughBitCounter, CountRoutinesPriceTheWritersSlots) {
  uint8_t ctx[196];
  for (int i = 0; i < 196; ++i)
    ctx[i] = static_cast<uint8_t>((i * 37) & 127);
  const auto price = [&](int slot, int bin) { return g_FracBits[(ctx[slot] ^ bin) & 127]; };
  CBitCounterRough counter(ctx);
  counter.ResetBits();
  uint32_t added = 0;
  const struct {
    bool cbf;
    int component, depth, slot;
  } cbfs[] = {{true, 0, 0, 14}, {false, 0, 1, 13}, {true, 1, 0, 18}, {false, 2, 0, 18}};
  for (const auto& c : cbfs) {
    const uint32_t p = counter.CountCbf(c.cbf, c.component, c.depth);
    EXPECT_EQ(p, price(c.slot, c.cbf)) << c.component << " depth " << c.depth;
    added += p;
  }
  EXPECT_EQ(counter.CountCbfPair(true, false), price(18, 1) + price(18, 0));
  added += price(18, 1) + price(18, 0);
  const struct {
    bool pSlice, palette;
    int log2;
    bool nxn;
    uint32_t bits;
  } headers[] = {
      {false, false, 4, false, 0},
      {true, false, 4, false, price(178, 0) + price(184, 1)},
      {false, true, 4, false, price(167, 0)},
      {false, false, 3, true, price(3, 0)},
      {true, true, 3, false, price(178, 0) + price(184, 1) + price(167, 0) + price(3, 1)},
  };
  for (const auto& h : headers) {
    EXPECT_EQ(counter.CountIntraCuHeader(h.pSlice, h.palette, h.log2, h.nxn), h.bits)
        << h.pSlice << h.palette << " " << h.log2 << h.nxn;
    added += h.bits;
  }
  EXPECT_EQ(counter.CountChromaMode(), price(8, 0));
  added += price(8, 0);
  EXPECT_EQ(counter.GetBits(), kBitUnit / 2 + added);
}

// The single-element routines reset first and round to whole bits (half a bit added before the
// shift), then scale by lambda, lambda plus the low-QP penalty, or sqrt-lambda.
TEST(RoughBitCounter, SingleElementRoutinesRoundThenScale) {
  uint8_t ctx[196];
  for (int i = 0; i < 196; ++i)
    ctx[i] = static_cast<uint8_t>((i * 53 + 11) & 127);
  const auto price = [&](int slot, int bin) { return g_FracBits[(ctx[slot] ^ bin) & 127]; };
  const auto whole = [](uint32_t frac) { return (frac + kBitUnit / 2) >> 15; };
  CBitCounterRough counter(ctx);
  counter.ResetBits();
  counter.CountCbf(true, 0, 0);  // something in the accumulator, which the routines drop
  for (int flag : {0, 1}) {
    EXPECT_EQ(counter.CountPrevIntraLumaPredFlag(flag), whole(price(7, flag)));
    EXPECT_EQ(counter.GetBits(), kBitUnit / 2 + price(7, flag));
    for (int inc : {0, 2})
      EXPECT_EQ(counter.CountSplitFlag(inc, flag, 57), whole(price(inc, flag)) * 57);
    EXPECT_EQ(counter.CountMvpFlag(flag, 9), whole(price(194, flag)) * 9);
  }
  // merge_idx: first bin in slot 183, then one bit a bin, no terminating bin for index 4.
  const struct {
    int qp, inc, idx;
    uint32_t bins;  // bypass bins after the first
  } skips[] = {{30, 0, 0, 0}, {30, 1, 1, 1}, {16, 2, 3, 3}, {9, 0, 4, 3}, {15, 1, 2, 2}};
  for (const auto& s : skips) {
    const uint32_t frac = price(178 + s.inc, 1) + price(183, s.idx > 0) + s.bins * kBitUnit;
    EXPECT_EQ(counter.CountSkipCu(s.inc, s.idx, 40, s.qp),
              whole(frac) * (40 + CBitCounterRough::SkipQpPenalty(s.qp)))
        << s.qp << " " << s.idx;
  }
  // ref_idx_l0: nothing with one reference; truncated unary of cMax refs - 1, two context bins.
  const struct {
    int idx, refs;
    uint32_t frac;
  } refs[] = {{0, 1, 0},
              {0, 2, price(192, 0)},
              {1, 2, price(192, 1)},
              {1, 3, price(192, 1) + price(193, 0)},
              {2, 3, price(192, 1) + price(193, 1)},
              {2, 4, price(192, 1) + price(193, 1) + kBitUnit},
              {3, 4, price(192, 1) + price(193, 1) + kBitUnit}};
  for (const auto& r : refs)
    EXPECT_EQ(counter.CountRefIdx(r.idx, r.refs, 11), whole(r.frac) * 11) << r.idx << "/" << r.refs;
  // The AMVP header: flags, reference index, each difference's greater0/greater1 flags, its
  // first-order exp-Golomb remainder and sign, the predictor flag; the accumulator with its half
  // bit.
  const struct {
    int mvdX, mvdY, refIdx, refsActive, mvp;
    uint32_t bypass;
  } headers[] = {{0, 0, 0, 1, 0, 0},
                 {1, 0, 0, 1, 1, 1},
                 {-2, 3, 1, 2, 0, 2 + 2 + 2},
                 {6, 0, 0, 1, 0, 1 + 4},
                 {-40, 1, 0, 1, 1, 1 + 10 + 1}};
  for (const auto& h : headers) {
    uint32_t frac = price(178 + 1, 0) + price(184, 0) + price(3, 1) + price(182, 0);
    if (h.refsActive > 1)
      frac += price(192, h.refIdx > 0);
    for (int d : {h.mvdX, h.mvdY}) {
      frac += price(190, d != 0);
      if (d != 0)
        frac += price(191, std::abs(d) > 1);
    }
    frac += price(194, h.mvp) + h.bypass * kBitUnit;
    EXPECT_EQ(counter.CountInterCuHeader(1, h.refIdx, h.refsActive, h.mvdX, h.mvdY, h.mvp),
              kBitUnit / 2 + frac)
        << h.mvdX << "," << h.mvdY;
  }
  uint32_t costs[35];
  counter.FillIntraModeBits(13, costs);
  for (uint32_t c : costs)
    EXPECT_EQ(c, 13 * (whole(price(7, 0)) + 5));
}

// The AMVP header's floor is the least header of any reference index, vector difference and
// predictor flag: never above one (a skip it is weighed against could hide a cheaper AMVP CU),
// and met by one (it cannot be below every header either). Context stores that favour the
// flags' 0s, their 1s, and neither.
TEST(RoughBitCounter, InterHeaderFloorIsTheLeastHeader) {
  const struct {
    const char* name;
    int mul, add;
  } stores[] = {
      {"mixed", 53, 11}, {"ones likely", 0, 124}, {"zeros likely", 0, 1}, {"stepped", 29, 3}};
  for (const auto& st : stores) {
    uint8_t ctx[196];
    for (int i = 0; i < 196; ++i)
      ctx[i] = static_cast<uint8_t>((i * st.mul + st.add) & 127);
    CBitCounterRough counter(ctx);
    for (int refs = 1; refs <= 4; ++refs)
      for (int inc = 0; inc < 3; ++inc) {
        SCOPED_TRACE(testing::Message() << st.name << " refs " << refs << " inc " << inc);
        uint32_t least = UINT32_MAX;
        for (int r = 0; r < refs; ++r)
          for (int mx = -4; mx <= 4; ++mx)
            for (int my = -4; my <= 4; ++my)
              for (int mvp : {0, 1})
                least = std::min(least, counter.CountInterCuHeader(inc, r, refs, mx, my, mvp));
        EXPECT_EQ(counter.CountInterCuHeaderFloor(inc, refs), least);
      }
  }
}

// The transform routines add the flags the writer codes and the levels of the coded blocks only:
// an inter CU's cbf_luma is inferred when both chroma flags are 0, rqt_root_cbf comes first.
TEST(RoughBitCounter, TransformTreeFlagsAndLevels) {
  uint8_t ctx[196];
  for (int i = 0; i < 196; ++i)
    ctx[i] = static_cast<uint8_t>((i * 29 + 3) & 127);
  const auto price = [&](int slot, int bin) { return g_FracBits[(ctx[slot] ^ bin) & 127]; };
  int16_t levels[3][16] = {};
  levels[0][0] = 4;
  levels[0][5] = -1;
  levels[1][0] = 1;
  levels[2][3] = 2;
  CoeffPriceRecord recs[3];
  uint32_t levelBits[3];
  for (int c = 0; c < 3; ++c) {
    recs[c].levels = levels[c];
    recs[c].log2N = 2;
    recs[c].nonZero = c == 0 ? 2 : 1;
    recs[c].dcOnly = c == 1;
    levelBits[c] = c == 1 ? 5 * kBitUnit : RoughCoeffBits(levels[c], 2, 0, recs[c].nonZero);
  }
  CoeffPriceRecord* const blocks[3] = {&recs[0], &recs[1], &recs[2]};
  CBitCounterRough counter(ctx);
  const struct {
    bool cbf[3];
  } cases[] = {{{false, false, false}},
               {{true, false, false}},
               {{false, true, false}},
               {{true, false, true}},
               {{true, true, true}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.cbf[0]) + std::to_string(k.cbf[1]) + std::to_string(k.cbf[2]));
    uint32_t levelsAdded = 0;
    for (int c = 0; c < 3; ++c)
      levelsAdded += k.cbf[c] ? levelBits[c] : 0;
    const uint32_t chroma = price(18, k.cbf[1]) + price(18, k.cbf[2]);
    for (bool inter : {false, true}) {
      for (CoeffPriceRecord& r : recs)
        r.priced = false;
      const bool lumaCoded = !inter || k.cbf[1] || k.cbf[2];
      EXPECT_EQ(counter.CountTransformUnit(blocks, k.cbf, inter),
                chroma + (lumaCoded ? price(14, k.cbf[0]) : 0) + levelsAdded)
          << inter;
    }
    const bool any = k.cbf[0] || k.cbf[1] || k.cbf[2];
    for (bool root : {false, true}) {
      for (CoeffPriceRecord& r : recs)
        r.priced = false;
      const uint32_t unit =
          any ? chroma + (k.cbf[1] || k.cbf[2] ? price(14, k.cbf[0]) : 0) + levelsAdded : 0;
      EXPECT_EQ(counter.CountTransformTree(blocks, k.cbf, root),
                (root ? price(181, any) : 0) + unit)
          << root;
    }
  }
  // One block: its flag at the depth's slot, its levels only when the flag is set.
  for (CoeffPriceRecord& r : recs)
    r.priced = false;
  EXPECT_EQ(counter.CountBlock(&recs[0], true, 0, 1), price(13, 1) + levelBits[0]);
  EXPECT_EQ(counter.CountBlock(&recs[2], false, 2, 0), price(18, 0));
  EXPECT_FALSE(recs[2].priced);
}

TEST(RoughBitCounter, DcOnlyRecords) {
  struct Case {
    int16_t dc;
    uint32_t bits;
  } const cases[] = {{1, 5},
                     {-2, 5},
                     {3, 5 + static_cast<uint32_t>(RemainingLevelLength(0, 0))},
                     {-40, 5 + static_cast<uint32_t>(RemainingLevelLength(37, 0))}};
  CBitCounterRough counter;
  for (const Case& c : cases) {
    int16_t lv[16] = {c.dc};
    CoeffPriceRecord rec;
    rec.levels = lv;
    rec.nonZero = 1;
    rec.dcOnly = true;
    EXPECT_EQ(counter.EncodeCoeffNxN(&rec), c.bits * kBitUnit) << c.dc;
  }
  // No levels, no price.
  CoeffPriceRecord none;
  EXPECT_EQ(counter.EncodeCoeffNxN(&none), 0u);
}

}  // namespace
}  // namespace h265_codec
