// The syntax-level routines that the CTU's syntax writer and the rough bit counter share, over
// the bin sink they code into: the arithmetic coder (CEncCabacEngine), the recorder that keeps a
// CTU's bins for later (CabacBinRecorder) or the counting object of the mode decision
// (CCabacCounterRough). The sink provides EncodeBin(slot, bin) and EncodeBinsBypass(bins,
// numBins); the routines here build the bin strings of the bypass codes and walk
// palette_coding().
#pragma once

#include <cstdint>

#include "palette_syntax.h"

namespace h265_codec {

template <class Engine>
class CSbacCommon : public Engine {
 public:
  using Engine::Engine;

  // The k-th order exp-Golomb code of value as bypass bins (at most 32).
  void WriteEpExGolomb(uint32_t value, int k);
  // The truncated binary code of symbol among numSymbols.
  void WriteTruncBinCode(uint32_t symbol, uint32_t numSymbols);
  // palette_run_prefix and palette_run_suffix of a run value (samples - 1) under maxRun; type 0
  // an index run whose palette_idx_idc is idc, 1 a copy-above run.
  void EncodeRun(uint32_t value, uint32_t maxRun, int type, uint32_t idc);
  // palette_coding() of the CU against the predictor, from its run segmentation. qpDelta() is
  // called where the CU QP delta goes (before the escape values) when wantsQpDelta and the CU
  // has escapes.
  template <class QpDelta>
  void EncodePLTMode(const PaletteCu& cu,
                     const PalettePredictor& predictor,
                     bool wantsQpDelta,
                     QpDelta&& qpDelta);
  void EncodePLTMode(const PaletteCu& cu, const PalettePredictor& predictor) {
    EncodePLTMode(cu, predictor, false, [] {});
  }
  // The counting sink's form: makes the CU's run segmentation and adds the price of its
  // palette syntax (the CU QP delta of a CU with escapes is not priced); returns the amount
  // added.
  uint32_t ComCountPLTMode(PaletteCu* cu, const PalettePredictor& predictor) {
    const uint32_t before = this->Accumulated();
    SegmentPaletteRuns(cu);
    EncodePLTMode(*cu, predictor);
    return this->Accumulated() - before;
  }

 protected:
  // numBins bins of bins, the most significant first, in strings of at most 16.
  void EncodeBypassString(uint32_t bins, int numBins);
  // The coeff_abs_level_remaining binarisation of value with Rice parameter k.
  void WriteRemaining(uint32_t value, int k);

 private:
  struct IndexRun {
    int start;
    int length;  // samples - 1
    int type;
    uint32_t idc;  // the coded palette_idx_idc (index runs)
  };
  // num_palette_indices_minus1, the palette_idx_idc values, the final-run and transpose flags
  // (runs and their count filled in); returns the number of index runs.
  int EncodePLTIndex(const PaletteCu& cu, IndexRun* runs, int* runCount);
};

namespace sbac_detail {

inline int SignificantBits(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The index a sample codes: escape samples take the largest index.
inline int CodedIndex(const PaletteCu& cu, int raster) {
  return cu.escapeMark[raster] ? cu.MaxIndex() : cu.index[raster];
}

}  // namespace sbac_detail

template <class Engine>
void CSbacCommon<Engine>::EncodeBypassString(uint32_t bins, int numBins) {
  while (numBins > 16) {
    numBins -= 16;
    this->EncodeBinsBypass((bins >> numBins) & 0xFFFF, 16);
  }
  if (numBins > 0)
    this->EncodeBinsBypass(bins & ((1u << numBins) - 1), numBins);
}

template <class Engine>
void CSbacCommon<Engine>::WriteRemaining(uint32_t value, int k) {
  if (value < (3u << k)) {
    const int ones = static_cast<int>(value >> k);
    EncodeBypassString((1u << (ones + 1)) - 2, ones + 1);
    EncodeBypassString(value & ((1u << k) - 1), k);
    return;
  }
  uint32_t v = value - (3u << k);
  int len = k;
  while (v >= (1u << len)) {
    v -= 1u << len;
    ++len;
  }
  const int prefix = 3 + len + 1 - k;
  EncodeBypassString((1u << prefix) - 2, prefix);
  EncodeBypassString(v, len);
}

template <class Engine>
void CSbacCommon<Engine>::WriteEpExGolomb(uint32_t value, int k) {
  uint32_t bins = 0;
  int numBins = 0;
  while (value >= (1u << k)) {
    bins = (bins << 1) | 1;
    ++numBins;
    value -= 1u << k;
    ++k;
  }
  bins <<= 1;
  ++numBins;
  PaletteCheck(numBins + k <= 32, "exp-Golomb code longer than 32 bins");
  EncodeBypassString(bins, numBins);
  EncodeBypassString(value, k);
}

template <class Engine>
void CSbacCommon<Engine>::WriteTruncBinCode(uint32_t symbol, uint32_t numSymbols) {
  PaletteCheck(numSymbols > 0 && symbol < numSymbols, "truncated binary symbol out of range");
  const int k = sbac_detail::SignificantBits(numSymbols) - 1;
  const uint32_t u = (1u << (k + 1)) - numSymbols;
  if (symbol < u)
    EncodeBypassString(symbol, k);
  else
    EncodeBypassString(symbol + u, k + 1);
}

template <class Engine>
void CSbacCommon<Engine>::EncodeRun(uint32_t value, uint32_t maxRun, int type, uint32_t idc) {
  const int cMax = sbac_detail::SignificantBits(maxRun);
  const int prefix = sbac_detail::SignificantBits(value);
  PaletteCheck(prefix <= cMax, "run prefix above its maximum");
  static const int kIndexInc[5] = {0, 3, 3, 4, 4};
  static const int kCopyInc[5] = {5, 6, 6, 7, 7};
  for (int b = 0; b < cMax && b <= prefix; ++b) {
    const int bin = b < prefix ? 1 : 0;
    if (b < 5) {
      int inc = type ? kCopyInc[b] : kIndexInc[b];
      if (!type && b == 0)
        inc = idc < 1 ? 0 : (idc < 3 ? 1 : 2);
      this->EncodeBin(kCtxPaletteRunPrefix + inc, bin);
    } else {
      this->EncodeBinsBypass(static_cast<uint32_t>(bin), 1);
    }
  }
  if (prefix > 1) {
    const uint32_t base = 1u << (prefix - 1);
    if (prefix < cMax)
      EncodeBypassString(value - base, prefix - 1);
    else
      WriteTruncBinCode(value - base, maxRun - base + 1);
  }
}

template <class Engine>
int CSbacCommon<Engine>::EncodePLTIndex(const PaletteCu& cu, IndexRun* runs, int* runCount) {
  using sbac_detail::CodedIndex;
  const int n = cu.Size(), total = n * n;
  const int maxIndex = cu.MaxIndex();
  int count = 0, indexRuns = 0;
  for (int p = 0; p < total; p += cu.runLength[p] + 1) {
    IndexRun& r = runs[count];
    r.start = p;
    r.length = cu.runLength[p];
    r.type = cu.runType[p];
    r.idc = 0;
    PaletteCheck(p + r.length < total, "run beyond the CU");
    PaletteCheck(!r.type || p >= n, "copy-above run in the first row");
    if (!r.type) {
      const int raster = TraversePos(p, cu.log2Size);
      int idx = CodedIndex(cu, raster);
      PaletteCheck(idx <= maxIndex, "palette index beyond the palette");
      if (count > 0) {
        const IndexRun& prev = runs[count - 1];
        const int ref = prev.type ? CodedIndex(cu, raster - n)
                                  : CodedIndex(cu, TraversePos(p - 1, cu.log2Size));
        PaletteCheck(idx != ref, "palette index equal to its reference");
        if (idx > ref)
          --idx;
      }
      r.idc = static_cast<uint32_t>(idx);
      ++indexRuns;
    }
    ++count;
  }
  WriteRemaining(static_cast<uint32_t>(indexRuns - 1), 3 + ((maxIndex + 1) >> 3));
  bool first = true;
  for (int i = 0; i < count; ++i) {
    if (runs[i].type)
      continue;
    WriteTruncBinCode(runs[i].idc, static_cast<uint32_t>(first ? maxIndex + 1 : maxIndex));
    first = false;
  }
  this->EncodeBin(kCtxCopyAboveFinalRun, runs[count - 1].type);
  this->EncodeBin(kCtxPaletteTranspose, 0);
  *runCount = count;
  return indexRuns;
}

template <class Engine>
template <class QpDelta>
void CSbacCommon<Engine>::EncodePLTMode(const PaletteCu& cu,
                                        const PalettePredictor& pred,
                                        bool wantsQpDelta,
                                        QpDelta&& qpDelta) {
  PaletteCheck(cu.iColorCount >= 0 && cu.iColorCount <= kPaletteMaxSize, "palette size");
  PaletteCheck(cu.log2Size >= 3 && cu.log2Size <= 5, "palette CU size");
  // 1. Predictor reuse: each predictor entry takes the first CU entry of its colour not yet
  // taken (so a colour held twice in the predictor is not counted twice).
  bool taken[kPaletteMaxSize] = {};
  bool reused[kPalettePredictorMax] = {};
  int reusedCount = 0, lastReused = -1;
  for (int i = 0; i < pred.count && reusedCount < kPaletteMaxSize; ++i) {
    const PaletteEntry& e = pred.entries[i];
    for (int j = 0; j < cu.iColorCount; ++j)
      if (!taken[j] && cu.palette[j].y == e.y && cu.palette[j].cb == e.cb &&
          cu.palette[j].cr == e.cr) {
        taken[j] = reused[i] = true;
        ++reusedCount;
        break;
      }
  }
  // The decoder lists the reused colours first: the CU palette must do the same.
  for (int j = 0; j < cu.iColorCount; ++j)
    PaletteCheck(taken[j] == (j < reusedCount), "reused colours do not come first");
  if (pred.count > 0) {
    for (int i = 0; i < pred.count; ++i) {
      if (!reused[i])
        continue;
      const int skipped = i - lastReused - 1;
      WriteEpExGolomb(skipped == 0 ? 0 : static_cast<uint32_t>(skipped) + 1, 0);
      lastReused = i;
    }
    if (reusedCount < kPaletteMaxSize && (reusedCount == 0 || lastReused != pred.count - 1))
      WriteEpExGolomb(1, 0);
  }
  // 2., 3. The new colours.
  if (reusedCount < kPaletteMaxSize)
    WriteEpExGolomb(static_cast<uint32_t>(cu.iColorCount - reusedCount), 0);
  for (int c = 0; c < 3; ++c)
    for (int j = reusedCount; j < cu.iColorCount; ++j) {
      const PaletteEntry& e = cu.palette[j];
      EncodeBypassString(c == 0 ? e.y : (c == 1 ? e.cb : e.cr), 8);
    }
  // 4. The escape flag.
  const bool escape = cu.EscapeFlag();
  if (cu.iColorCount > 0)
    this->EncodeBinsBypass(escape ? 1 : 0, 1);

  const int n = cu.Size(), total = n * n;
  IndexRun runs[PaletteCu::kMaxSamples];
  int runCount = 0, indexRuns = 0;
  int finalFlag = 0;
  // 5. The index runs and their indices.
  if (cu.MaxIndex() > 0) {
    indexRuns = EncodePLTIndex(cu, runs, &runCount);
    finalFlag = runs[runCount - 1].type;
  }
  // 6. The CU QP delta, before the escape values need the QP.
  if (escape && wantsQpDelta)
    qpDelta();
  // 7. The runs.
  int remaining = indexRuns;
  for (int i = 0; i < runCount; ++i) {
    const IndexRun& r = runs[i];
    const bool prevCopy = i > 0 && runs[i - 1].type;
    if (r.start >= n && r.start < total - 1 && remaining > 0 && !prevCopy) {
      this->EncodeBin(kCtxCopyAbove, r.type);
    } else {
      // The decoder infers the type here: check that it infers this one.
      const int inferred = (r.start >= n && !prevCopy && remaining == 0) ? 1 : 0;
      PaletteCheck(inferred == r.type, "run type the decoder cannot infer");
    }
    if (!r.type)
      --remaining;
    if (i + 1 < runCount) {
      const int maxRun = total - r.start - 1 - remaining - finalFlag;
      PaletteCheck(maxRun >= 0 && r.length <= maxRun, "run longer than the samples left");
      if (maxRun > 0)
        EncodeRun(static_cast<uint32_t>(r.length), static_cast<uint32_t>(maxRun), r.type, r.idc);
    } else {
      PaletteCheck(r.start + r.length == total - 1 && remaining == 0, "last run not to the end");
    }
  }
  // 8. The escape values: Y of every escape sample, then Cb and Cr of those at even x and y.
  if (escape) {
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < total; ++p) {
        const int raster = TraversePos(p, cu.log2Size);
        if (!cu.escapeMark[raster])
          continue;
        if (c == 0) {
          WriteEpExGolomb(cu.escY[raster], 3);
        } else if (((raster & (n - 1)) & 1) == 0 && ((raster >> cu.log2Size) & 1) == 0) {
          WriteEpExGolomb(c == 1 ? cu.escCb[raster] : cu.escCr[raster], 3);
        }
      }
  }
}

}  // namespace h265_codec
