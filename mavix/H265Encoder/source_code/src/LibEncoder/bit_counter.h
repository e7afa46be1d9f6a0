// Rough bit counting for the mode decision: context-coded bins priced from the current context
// states without adapting them, residual blocks priced by a formula over their levels. Prices are
// in units of 1/32768 bit.
#pragma once

#include <cstdint>

#include "sbac_common.h"

namespace h265_codec {

constexpr uint32_t kBitUnit = 32768;

// Price of coding bin in a context of state s: g_FracBits[s ^ bin].
extern const uint32_t g_FracBits[128];

inline uint32_t BinPrice(const uint8_t* ctx, int slot, int bin) {
  return g_FracBits[(ctx[slot] ^ bin) & 127];
}

// Length of the coeff_abs_level_remaining code of value with Rice parameter k.
int RemainingLevelLength(uint32_t value, int k);

// Price of residual_coding() of a block without the context machinery: levels in raster order
// (stride 1 << log2N), nonZero their count (> 0).
uint32_t RoughCoeffBits(const int16_t* levels, int log2N, int scanIdx, int nonZero);

// The pricing record of one coded block component and the cache of its price. Whoever codes the
// block anew fills the record again and clears `priced`.
struct CoeffPriceRecord {
  const int16_t* levels = nullptr;  // raster order, stride 1 << log2N
  int log2N = 2;
  int scanIdx = 0;
  int nonZero = 0;
  bool dcOnly = false;  // the only non-zero level is the DC
  bool priced = false;
  uint32_t bits = 0;  // the cached price
};

// The counting side's root: an accumulator of prices read from a context store it never
// changes.
class CCabacCounterRough {
 public:
  explicit CCabacCounterRough(const uint8_t* contexts = nullptr) : m_ctx(contexts) {}

  void SetContexts(const uint8_t* contexts) { m_ctx = contexts; }
  const uint8_t* Contexts() const { return m_ctx; }
  // Half a bit, so that a shift right by 15 rounds to the nearest bit.
  void Reset() { m_acc = kBitUnit / 2; }
  uint32_t Accumulated() const { return m_acc; }
  void Add(uint32_t price) { m_acc += price; }
  uint32_t AddBin(int slot, int bin) {
    const uint32_t p = BinPrice(m_ctx, slot, bin);
    m_acc += p;
    return p;
  }
  uint32_t AddBypass(int count) {
    const uint32_t p = static_cast<uint32_t>(count) * kBitUnit;
    m_acc += p;
    return p;
  }
  // The bin sink of the shared syntax routines (CSbacCommon): bins priced, not coded.
  void EncodeBin(int slot, int bin) { AddBin(slot, bin); }
  void EncodeBinsBypass(uint32_t /*bins*/, int numBins) { AddBypass(numBins); }

 private:
  uint32_t m_acc = 0;
  const uint8_t* m_ctx;
};

// The counting object: the shared syntax routines over the counting root.
template <class Counter>
class CBitCounterCommon : public CSbacCommon<Counter> {
 public:
  using CSbacCommon<Counter>::CSbacCommon;
  virtual ~CBitCounterCommon() = default;
};

// What a residual block is given to: the rough counter prices it, the syntax writer codes it
// with its own engine.
class CSbacSink {
 public:
  virtual ~CSbacSink() = default;
  // Adds the price of the block's levels and returns it.
  virtual uint32_t EncodeCoeffNxN(CoeffPriceRecord* rec) = 0;
};

// The rough counter of the mode decision, over its counting object.
class CBitCounterRough : public CSbacSink {
 public:
  explicit CBitCounterRough(const uint8_t* contexts = nullptr) : m_count(contexts) {}

  void SetContexts(const uint8_t* contexts) { m_count.SetContexts(contexts); }
  // The accumulator reset to half a bit (so that a shift right by 15 rounds), and read.
  void ResetBits() { m_count.Reset(); }
  uint32_t GetBits() const { return m_count.Accumulated(); }
  uint32_t AddBin(int slot, int bin) { return m_count.AddBin(slot, bin); }
  uint32_t AddBypass(int count) { return m_count.AddBypass(count); }
  // A priced record gives its cached price without reading the levels.
  uint32_t EncodeCoeffNxN(CoeffPriceRecord* rec) override;
  // The flags ahead of an intra CU's modes: cu_skip_flag 0 and pred_mode_flag 1 in P slices,
  // palette_mode_flag 0 where palettes may be coded, part_mode of an 8x8 CU. Adds them and
  // returns the amount added, as the other Count routines do.
  uint32_t CountIntraCuHeader(bool pSlice, bool paletteCoded, int log2, bool nxn);
  // intra_chroma_pred_mode 4 (chroma takes the luma mode).
  uint32_t CountChromaMode();
  // cbf_cb and cbf_cr of a transform unit at depth 0.
  uint32_t CountCbfPair(bool cb, bool cr);
  // One coded block flag: of luma (component 0) at transform depth trafoDepth, or of chroma.
  uint32_t CountCbf(bool cbf, int component, int trafoDepth);
  // The routines that price one syntax element on its own: each resets the accumulator to half
  // a bit first, so that its shift right by 15 rounds to the nearest whole bit.
  // prev_intra_luma_pred_flag, in whole bits.
  uint32_t CountPrevIntraLumaPredFlag(int flag);
  // split_cu_flag with its context increment, times lambda.
  uint32_t CountSplitFlag(int ctxInc, int flag, uint32_t lambda);
  // cu_skip_flag 1 (with its context increment) and merge_idx of a skipped CU, times lambda plus
  // the penalty of a low slice QP (SkipQpPenalty).
  uint32_t CountSkipCu(int ctxInc, int mergeIdx, uint32_t lambda, int sliceQp);
  // The header of a 2Nx2N AMVP CU: cu_skip_flag 0, pred_mode_flag 0, part_mode, merge_flag 0,
  // ref_idx_l0 (of activeRefs references), the vector difference and mvp_l0_flag; returns the
  // accumulator (fractional bits, half a bit included).
  uint32_t CountInterCuHeader(int skipCtxInc,
                              int refIdx,
                              int activeRefs,
                              int mvdX,
                              int mvdY,
                              int mvpIdx);
  // The least CountInterCuHeader can give at this context increment and number of references,
  // whatever the reference index, vector differences and predictor flag.
  uint32_t CountInterCuHeaderFloor(int skipCtxInc, int activeRefs);
  // mvp_l0_flag, and ref_idx_l0 of activeRefs references, times sqrt-lambda.
  uint32_t CountMvpFlag(int flag, uint32_t sqrtLambda);
  uint32_t CountRefIdx(int refIdx, int activeRefs, uint32_t sqrtLambda);
  // The signalling costs of the 35 intra modes before the CU's MPMs are known: each the non-MPM
  // cost, sqrt-lambda x (the whole bits of prev_intra_luma_pred_flag 0 + 5).
  void FillIntraModeBits(uint32_t sqrtLambda, uint32_t modeCost[35]);
  // The penalty of CountSkipCu, where a skip would otherwise win over a coded residual that the
  // low QP makes cheap: 5000 up to QP 9, 200 at 10 and 11, 100 at 12, 50 at 13 and 14,
  // 10 at 15, none from 16.
  static uint32_t SkipQpPenalty(int sliceQp);
  // One block's coded block flag (of luma, component 0, at transform depth trafoDepth, or of
  // chroma) and, when it is set, its levels; returns the amount added.
  uint32_t CountBlock(CoeffPriceRecord* rec, bool cbf, int component, int trafoDepth);
  // The transform unit of a CU coded as one transform block of its own size (blocks Y, Cb, Cr
  // with their coded flags): cbf_cb and cbf_cr, cbf_luma (inferred for an inter CU whose chroma
  // flags are 0), the levels of the coded blocks; returns the amount added.
  uint32_t CountTransformUnit(CoeffPriceRecord* const blocks[3], const bool cbf[3], bool inter);
  // The transform tree of an inter CU of one such unit: rqt_root_cbf when root, then the unit
  // when any block is coded; returns the amount added.
  uint32_t CountTransformTree(CoeffPriceRecord* const blocks[3], const bool cbf[3], bool root);
  // Makes the CU's run segmentation and adds the price of its palette syntax against the
  // predictor (one bit per bypass bin); returns the amount added.
  uint32_t ComCountPLTMode(PaletteCu* cu, const PalettePredictor& predictor);

 private:
  CBitCounterCommon<CCabacCounterRough> m_count;
};

}  // namespace h265_codec
