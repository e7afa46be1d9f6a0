// Rough bit counting for the mode decision: context-coded bins priced from the current context
// states without adapting them, residual blocks priced by a formula over their levels. Prices are
// in units of 1/32768 bit.
#pragma once

#include <cstdint>

namespace h265_codec {

struct PaletteCu;
struct PalettePredictor;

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

 private:
  uint32_t m_acc = 0;
  const uint8_t* m_ctx;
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
  void Reset() { m_count.Reset(); }
  uint32_t Accumulated() const { return m_count.Accumulated(); }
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
  // Makes the CU's run segmentation and adds the price of its palette syntax against the
  // predictor (one bit per bypass bin); returns the amount added.
  uint32_t ComCountPLTMode(PaletteCu* cu, const PalettePredictor& predictor);

 private:
  CCabacCounterRough m_count;
};

}  // namespace h265_codec
