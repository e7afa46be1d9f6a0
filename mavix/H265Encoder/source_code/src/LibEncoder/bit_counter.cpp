#include "bit_counter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "LibCommon/transform.h"
#include "cabac_engine.h"
#include "palette_syntax.h"

namespace h265_codec {

namespace {

struct FracBitsTable {
  uint32_t v[128];
  FracBitsTable() {
    // Probability of the least probable symbol in state p, as the standard's state machine
    // approximates it.
    const double alpha = std::pow(0.01875 / 0.5, 1.0 / 63);
    for (int p = 0; p < 64; ++p) {
      double lps = 0.5 * std::pow(alpha, p);
      if (p == 63)
        lps = 0.01875 / 2;
      v[(p << 1) | 0] = static_cast<uint32_t>(-std::log2(1 - lps) * kBitUnit + 0.5);
      v[(p << 1) | 1] = static_cast<uint32_t>(-std::log2(lps) * kBitUnit + 0.5);
    }
  }
};
const FracBitsTable kFrac;

// Prefix value of last_sig_coeff_x/y_prefix for a column or row.
int LastPrefix(int pos) {
  static const uint8_t kGroupIdx[32] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7,
                                        8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9};
  return kGroupIdx[pos];
}

}  // namespace

const uint32_t g_FracBits[128] = {
#define H265_FB(i) kFrac.v[i]
#define H265_FB4(i) H265_FB(i), H265_FB(i + 1), H265_FB(i + 2), H265_FB(i + 3)
#define H265_FB16(i) H265_FB4(i), H265_FB4(i + 4), H265_FB4(i + 8), H265_FB4(i + 12)
    H265_FB16(0),  H265_FB16(16), H265_FB16(32), H265_FB16(48),
    H265_FB16(64), H265_FB16(80), H265_FB16(96), H265_FB16(112),
#undef H265_FB16
#undef H265_FB4
#undef H265_FB
};

int RemainingLevelLength(uint32_t value, int k) {
  if (value < (3u << k))
    return static_cast<int>(value >> k) + 1 + k;
  uint32_t v = value - (3u << k);
  int len = k;
  while (v >= (1u << len)) {
    v -= 1u << len;
    ++len;
  }
  return (len - k + 3) + 1 + len;
}

uint32_t RoughCoeffBits(const int16_t* levels, int log2N, int scanIdx, int nonZero) {
  const uint16_t* scan = ScanOrder(log2N, scanIdx);
  const int N = 1 << log2N;
  uint32_t bits = 0;
  // DC only: the last position, a sign and the flags of one level.
  if (nonZero == 1 && levels[0] != 0) {
    const int a = std::abs(levels[0]);
    bits = 5;
    if (a >= 3)
      bits += static_cast<uint32_t>(RemainingLevelLength(static_cast<uint32_t>(a - 3), 0));
    return bits * kBitUnit;
  }
  int seen = 0, group = 0, lastPos = 0;
  const int groups = (N * N) >> 4;
  int lastGroup = 0;
  for (group = 0; group < groups && seen < nonZero; ++group) {
    int n = 0;
    int lastInGroup = -1;
    for (int i = 0; i < 16; ++i)
      if (levels[scan[group * 16 + i]] != 0) {
        ++n;
        lastInGroup = i;
      }
    seen += n;
    if (seen >= nonZero) {
      bits += static_cast<uint32_t>(lastInGroup);  // flags before the last coefficient
      lastPos = scan[group * 16 + lastInGroup];
      lastGroup = group;
    } else if (group == 0 || n > 0) {
      bits += 16;
    }
    if (n == 0)
      continue;
    bits += static_cast<uint32_t>((n < 8 ? n : 8) + 1);
    int k = 0, idx = 0;
    bool firstTwo = true;
    for (int i = 15; i >= 0; --i) {
      const int a = std::abs(levels[scan[group * 16 + i]]);
      if (!a)
        continue;
      const int base = idx < 8 ? (firstTwo ? 3 : 2) : 1;
      if (a >= base) {
        bits += static_cast<uint32_t>(RemainingLevelLength(static_cast<uint32_t>(a - base), k));
        if (a > (3 << k) && k < 4)
          ++k;
      }
      if (a >= 2)
        firstTwo = false;
      ++idx;
    }
  }
  const int px = LastPrefix(lastPos & (N - 1)), py = LastPrefix(lastPos >> log2N);
  const int maxPrefix = 2 * log2N - 1;
  bits += static_cast<uint32_t>(px + py + (px < maxPrefix) + (py < maxPrefix));
  if (px >= 4)
    bits += static_cast<uint32_t>((px - 2) >> 1);
  if (py >= 4)
    bits += static_cast<uint32_t>((py - 2) >> 1);
  bits += static_cast<uint32_t>(nonZero);
  if (lastGroup > 1)
    bits += static_cast<uint32_t>(lastGroup - 1);
  return bits * kBitUnit;
}

uint32_t CBitCounterRough::EncodeCoeffNxN(CoeffPriceRecord* rec) {
  if (!rec->priced) {
    if (rec->nonZero == 0) {
      rec->bits = 0;
    } else if (rec->dcOnly) {
      const uint32_t a = static_cast<uint32_t>(std::abs(rec->levels[0]));
      rec->bits =
          (5 + (a >= 3 ? static_cast<uint32_t>(RemainingLevelLength(a - 3, 0)) : 0)) * kBitUnit;
    } else {
      rec->bits = RoughCoeffBits(rec->levels, rec->log2N, rec->scanIdx, rec->nonZero);
    }
    rec->priced = true;
  }
  m_count.Add(rec->bits);
  return rec->bits;
}

uint32_t CBitCounterRough::CountIntraCuHeader(bool pSlice, bool paletteCoded, int log2, bool nxn) {
  uint32_t bits = 0;
  if (pSlice)
    bits += m_count.AddBin(kCtxSkip, 0) + m_count.AddBin(kCtxPredMode, 1);
  if (paletteCoded)
    bits += m_count.AddBin(kCtxPaletteMode, 0);
  if (log2 == 3)
    bits += m_count.AddBin(kCtxPartMode, nxn ? 0 : 1);
  return bits;
}

uint32_t CBitCounterRough::CountChromaMode() {
  return m_count.AddBin(kCtxChromaMode, 0);
}

uint32_t CBitCounterRough::CountCbfPair(bool cb, bool cr) {
  const uint32_t bits = m_count.AddBin(kCtxCbfChroma, cb ? 1 : 0);
  return bits + m_count.AddBin(kCtxCbfChroma, cr ? 1 : 0);
}

uint32_t CBitCounterRough::CountCbf(bool cbf, int component, int trafoDepth) {
  const int slot = component ? kCtxCbfChroma + trafoDepth : kCtxCbfLuma + (trafoDepth ? 0 : 1);
  return m_count.AddBin(slot, cbf ? 1 : 0);
}

uint32_t CBitCounterRough::CountBlock(CoeffPriceRecord* rec,
                                      bool cbf,
                                      int component,
                                      int trafoDepth) {
  uint32_t bits = CountCbf(cbf, component, trafoDepth);
  if (cbf)
    bits += EncodeCoeffNxN(rec);
  return bits;
}

uint32_t CBitCounterRough::CountTransformUnit(CoeffPriceRecord* const blocks[3],
                                              const bool cbf[3],
                                              bool inter) {
  uint32_t bits = CountCbfPair(cbf[1], cbf[2]);
  if (!inter || cbf[1] || cbf[2])
    bits += CountCbf(cbf[0], 0, 0);
  for (int c = 0; c < 3; ++c)
    if (cbf[c])
      bits += EncodeCoeffNxN(blocks[c]);
  return bits;
}

uint32_t CBitCounterRough::CountTransformTree(CoeffPriceRecord* const blocks[3],
                                              const bool cbf[3],
                                              bool root) {
  const bool any = cbf[0] || cbf[1] || cbf[2];
  uint32_t bits = root ? m_count.AddBin(kCtxRqtRootCbf, any ? 1 : 0) : 0;
  if (any)
    bits += CountTransformUnit(blocks, cbf, true);
  return bits;
}

uint32_t CBitCounterRough::CountPrevIntraLumaPredFlag(int flag) {
  m_count.Reset();
  m_count.AddBin(kCtxPrevIntraLuma, flag);
  return m_count.Accumulated() >> 15;
}

uint32_t CBitCounterRough::CountSplitFlag(int ctxInc, int flag, uint32_t lambda) {
  m_count.Reset();
  m_count.AddBin(kCtxSplitCu + ctxInc, flag);
  return (m_count.Accumulated() >> 15) * lambda;
}

uint32_t CBitCounterRough::SkipQpPenalty(int sliceQp) {
  if (sliceQp <= 9)
    return 5000;
  if (sliceQp <= 11)
    return 200;
  if (sliceQp == 12)
    return 100;
  if (sliceQp <= 14)
    return 50;
  return sliceQp == 15 ? 10 : 0;
}

namespace {
constexpr int kMergeCandidates = 5;
constexpr int kCtxMvdGreater0Slot = 190;
constexpr int kCtxMvdGreater1Slot = 191;
constexpr int kCtxRefIdxSlot = 192;
constexpr int kCtxMvpFlagSlot = 194;
}  // namespace

uint32_t CBitCounterRough::CountSkipCu(int ctxInc, int mergeIdx, uint32_t lambda, int sliceQp) {
  m_count.Reset();
  m_count.AddBin(kCtxSkip + ctxInc, 1);
  // merge_idx: truncated unary of cMax 4, its first bin context-coded.
  const int bins = std::min(mergeIdx + 1, kMergeCandidates - 1);
  m_count.AddBin(kCtxMergeIdx, mergeIdx > 0 ? 1 : 0);
  m_count.AddBypass(bins - 1);
  return (m_count.Accumulated() >> 15) * (lambda + SkipQpPenalty(sliceQp));
}

namespace {
void AddRefIdx(CCabacCounterRough* count, int refIdx, int activeRefs) {
  if (activeRefs <= 1)
    return;
  const int cMax = activeRefs - 1;
  for (int i = 0; i < std::min(refIdx + 1, cMax); ++i) {
    const int bin = i < refIdx ? 1 : 0;
    if (i < 2)
      count->AddBin(kCtxRefIdxSlot + i, bin);
    else
      count->AddBypass(1);
  }
}
}  // namespace

uint32_t CBitCounterRough::CountInterCuHeader(int skipCtxInc,
                                              int refIdx,
                                              int activeRefs,
                                              int mvdX,
                                              int mvdY,
                                              int mvpIdx) {
  m_count.Reset();
  m_count.AddBin(kCtxSkip + skipCtxInc, 0);
  m_count.AddBin(kCtxPredMode, 0);
  m_count.AddBin(kCtxPartMode, 1);
  m_count.AddBin(kCtxMergeFlag, 0);
  AddRefIdx(&m_count, refIdx, activeRefs);
  for (int d : {mvdX, mvdY}) {
    const uint32_t a = static_cast<uint32_t>(std::abs(d));
    m_count.AddBin(kCtxMvdGreater0Slot, a > 0);
    if (a > 0) {
      m_count.AddBin(kCtxMvdGreater1Slot, a > 1);
      int len = 1;  // the sign
      if (a > 1) {
        // abs_mvd_minus2 in first-order exp-Golomb.
        uint32_t v = a - 2;
        int k = 1;
        while (v >= (1u << k)) {
          v -= 1u << k;
          ++k;
          ++len;
        }
        len += 1 + k;
      }
      m_count.AddBypass(len);
    }
  }
  m_count.AddBin(kCtxMvpFlagSlot, mvpIdx);
  return m_count.Accumulated();
}

uint32_t CBitCounterRough::CountMvpFlag(int flag, uint32_t sqrtLambda) {
  m_count.Reset();
  m_count.AddBin(kCtxMvpFlagSlot, flag);
  return (m_count.Accumulated() >> 15) * sqrtLambda;
}

uint32_t CBitCounterRough::CountInterCuHeaderFloor(int skipCtxInc, int activeRefs) {
  // Each part's least price on its own: the parts add up in the accumulator.
  auto priced = [this](auto add) {
    m_count.Reset();
    const uint32_t from = m_count.Accumulated();
    add();
    return m_count.Accumulated() - from;
  };
  uint32_t ref = UINT32_MAX;
  for (int r = 0; r < std::max(1, activeRefs); ++r)
    ref = std::min(ref, priced([&] { AddRefIdx(&m_count, r, activeRefs); }));
  // A difference of 0; of 1 (greater1 0 and the sign); of 2 or more (greater1 1, the sign and
  // at least two bins of the exp-Golomb remainder).
  const uint32_t mvd =
      std::min({priced([&] { m_count.AddBin(kCtxMvdGreater0Slot, 0); }), priced([&] {
                  m_count.AddBin(kCtxMvdGreater0Slot, 1);
                  m_count.AddBin(kCtxMvdGreater1Slot, 0);
                  m_count.AddBypass(1);
                }),
                priced([&] {
                  m_count.AddBin(kCtxMvdGreater0Slot, 1);
                  m_count.AddBin(kCtxMvdGreater1Slot, 1);
                  m_count.AddBypass(3);
                })});
  const uint32_t mvp = std::min(priced([&] { m_count.AddBin(kCtxMvpFlagSlot, 0); }),
                                priced([&] { m_count.AddBin(kCtxMvpFlagSlot, 1); }));
  m_count.Reset();
  m_count.AddBin(kCtxSkip + skipCtxInc, 0);
  m_count.AddBin(kCtxPredMode, 0);
  m_count.AddBin(kCtxPartMode, 1);
  m_count.AddBin(kCtxMergeFlag, 0);
  return m_count.Accumulated() + ref + 2 * mvd + mvp;
}

uint32_t CBitCounterRough::CountRefIdx(int refIdx, int activeRefs, uint32_t sqrtLambda) {
  m_count.Reset();
  AddRefIdx(&m_count, refIdx, activeRefs);
  return (m_count.Accumulated() >> 15) * sqrtLambda;
}

void CBitCounterRough::FillIntraModeBits(uint32_t sqrtLambda, uint32_t modeCost[35]) {
  const uint32_t nonMpm = sqrtLambda * (CountPrevIntraLumaPredFlag(0) + 5);
  for (int m = 0; m < 35; ++m)
    modeCost[m] = nonMpm;
}

uint32_t CBitCounterRough::ComCountPLTMode(PaletteCu* cu, const PalettePredictor& predictor) {
  return m_count.ComCountPLTMode(cu, predictor);
}

}  // namespace h265_codec
