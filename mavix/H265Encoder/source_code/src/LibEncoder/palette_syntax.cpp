#include "palette_syntax.h"

#include <cstdio>
#include <cstdlib>

#include "cabac_engine.h"

namespace h265_codec {

namespace {

// Inconsistent input from the palette decision would write a stream no decoder reads alike;
// it stops the process, as the other writer checks do.
void PaletteCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "palette syntax: %s\n", what);
    std::abort();
  }
}

bool SameSample(const PaletteCu& cu, int a, int b) {
  if (cu.escapeMark[a] || cu.escapeMark[b])
    return cu.escapeMark[a] && cu.escapeMark[b];
  return cu.index[a] == cu.index[b];
}

// The index a sample codes: escape samples take the largest index.
int CodedIndex(const PaletteCu& cu, int raster) {
  return cu.escapeMark[raster] ? cu.MaxIndex() : cu.index[raster];
}

int SignificantBits(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

void BypassString(PaletteBinSink* sink, uint32_t bins, int numBins) {
  while (numBins > 16) {
    numBins -= 16;
    sink->Bypass((bins >> numBins) & 0xFFFF, 16);
  }
  if (numBins > 0)
    sink->Bypass(bins & ((1u << numBins) - 1), numBins);
}

// coeff_abs_level_remaining binarisation with Rice parameter k.
void WriteRemaining(PaletteBinSink* sink, uint32_t value, int k) {
  if (value < (3u << k)) {
    const int ones = static_cast<int>(value >> k);
    BypassString(sink, (1u << (ones + 1)) - 2, ones + 1);
    BypassString(sink, value & ((1u << k) - 1), k);
    return;
  }
  uint32_t v = value - (3u << k);
  int len = k;
  while (v >= (1u << len)) {
    v -= 1u << len;
    ++len;
  }
  const int prefix = 3 + len + 1 - k;
  BypassString(sink, (1u << prefix) - 2, prefix);
  BypassString(sink, v, len);
}

struct IndexRun {
  int start;
  int length;  // samples - 1
  int type;
  uint32_t idc;  // the coded palette_idx_idc (index runs)
};

void EncodeRun(PaletteBinSink* sink, uint32_t value, uint32_t maxRun, int type, uint32_t idc) {
  const int cMax = SignificantBits(maxRun);
  const int prefix = SignificantBits(value);
  PaletteCheck(prefix <= cMax, "run prefix above its maximum");
  static const int kIndexInc[5] = {0, 3, 3, 4, 4};
  static const int kCopyInc[5] = {5, 6, 6, 7, 7};
  for (int b = 0; b < cMax && b <= prefix; ++b) {
    const int bin = b < prefix ? 1 : 0;
    if (b < 5) {
      int inc = type ? kCopyInc[b] : kIndexInc[b];
      if (!type && b == 0)
        inc = idc < 1 ? 0 : (idc < 3 ? 1 : 2);
      sink->Bin(kCtxPaletteRunPrefix + inc, bin);
    } else {
      sink->Bypass(static_cast<uint32_t>(bin), 1);
    }
  }
  if (prefix > 1) {
    const uint32_t base = 1u << (prefix - 1);
    if (prefix < cMax)
      BypassString(sink, value - base, prefix - 1);
    else
      WriteTruncBinCode(sink, value - base, maxRun - base + 1);
  }
}

}  // namespace

void WriteEpExGolomb(PaletteBinSink* sink, uint32_t value, int k) {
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
  BypassString(sink, bins, numBins);
  BypassString(sink, value, k);
}

void WriteTruncBinCode(PaletteBinSink* sink, uint32_t symbol, uint32_t numSymbols) {
  PaletteCheck(numSymbols > 0 && symbol < numSymbols, "truncated binary symbol out of range");
  const int k = SignificantBits(numSymbols) - 1;
  const uint32_t u = (1u << (k + 1)) - numSymbols;
  if (symbol < u)
    BypassString(sink, symbol, k);
  else
    BypassString(sink, symbol + u, k + 1);
}

void SegmentPaletteRuns(PaletteCu* cu) {
  const int n = cu->Size(), total = n * n;
  int p = 0;
  while (p < total) {
    int len = 0;
    int type = 0;
    if (p >= n) {
      while (p + len < total) {
        const int r = TraversePos(p + len, cu->log2Size);
        if (!SameSample(*cu, r, r - n))
          break;
        ++len;
      }
      if (len > 0)
        type = 1;
    }
    if (!type) {
      len = 1;
      while (p + len < total && SameSample(*cu, TraversePos(p + len, cu->log2Size),
                                           TraversePos(p + len - 1, cu->log2Size)))
        ++len;
    }
    cu->runLength[p] = static_cast<uint16_t>(len - 1);
    for (int i = 0; i < len; ++i)
      cu->runType[p + i] = static_cast<uint8_t>(type);
    p += len;
  }
}

void CodePaletteSyntax(const PaletteCu& cu, const PalettePredictor& pred, PaletteBinSink* sink) {
  PaletteCheck(cu.colorCount >= 0 && cu.colorCount <= kPaletteMaxSize, "palette size");
  PaletteCheck(cu.log2Size >= 3 && cu.log2Size <= 5, "palette CU size");
  // 1. Predictor reuse: each predictor entry takes the first CU entry of its colour not yet
  // taken (so a colour held twice in the predictor is not counted twice).
  bool taken[kPaletteMaxSize] = {};
  bool reused[kPalettePredictorMax] = {};
  int reusedCount = 0, lastReused = -1;
  for (int i = 0; i < pred.count && reusedCount < kPaletteMaxSize; ++i) {
    const PaletteEntry& e = pred.entries[i];
    for (int j = 0; j < cu.colorCount; ++j)
      if (!taken[j] && cu.palette[j].y == e.y && cu.palette[j].cb == e.cb &&
          cu.palette[j].cr == e.cr) {
        taken[j] = reused[i] = true;
        ++reusedCount;
        break;
      }
  }
  // The decoder lists the reused colours first: the CU palette must do the same.
  for (int j = 0; j < cu.colorCount; ++j)
    PaletteCheck(taken[j] == (j < reusedCount), "reused colours do not come first");
  if (pred.count > 0) {
    for (int i = 0; i < pred.count; ++i) {
      if (!reused[i])
        continue;
      const int skipped = i - lastReused - 1;
      WriteEpExGolomb(sink, skipped == 0 ? 0 : static_cast<uint32_t>(skipped) + 1, 0);
      lastReused = i;
    }
    if (reusedCount < kPaletteMaxSize && (reusedCount == 0 || lastReused != pred.count - 1))
      WriteEpExGolomb(sink, 1, 0);
  }
  // 2., 3. The new colours.
  if (reusedCount < kPaletteMaxSize)
    WriteEpExGolomb(sink, static_cast<uint32_t>(cu.colorCount - reusedCount), 0);
  for (int c = 0; c < 3; ++c)
    for (int j = reusedCount; j < cu.colorCount; ++j) {
      const PaletteEntry& e = cu.palette[j];
      BypassString(sink, c == 0 ? e.y : (c == 1 ? e.cb : e.cr), 8);
    }
  // 4. The escape flag.
  const bool escape = cu.EscapeFlag();
  if (cu.colorCount > 0)
    sink->Bypass(escape ? 1 : 0, 1);

  const int n = cu.Size(), total = n * n;
  const int maxIndex = cu.MaxIndex();
  IndexRun runs[PaletteCu::kMaxSamples];
  int runCount = 0, indexRuns = 0;
  int finalFlag = 0;
  if (maxIndex > 0) {
    // 5. The index runs and their indices.
    for (int p = 0; p < total; p += cu.runLength[p] + 1) {
      IndexRun& r = runs[runCount];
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
        if (runCount > 0) {
          const IndexRun& prev = runs[runCount - 1];
          const int ref = prev.type ? CodedIndex(cu, raster - n)
                                    : CodedIndex(cu, TraversePos(p - 1, cu.log2Size));
          PaletteCheck(idx != ref, "palette index equal to its reference");
          if (idx > ref)
            --idx;
        }
        r.idc = static_cast<uint32_t>(idx);
        ++indexRuns;
      }
      ++runCount;
    }
    WriteRemaining(sink, static_cast<uint32_t>(indexRuns - 1), 3 + ((maxIndex + 1) >> 3));
    bool first = true;
    for (int i = 0; i < runCount; ++i) {
      if (runs[i].type)
        continue;
      WriteTruncBinCode(sink, runs[i].idc, static_cast<uint32_t>(first ? maxIndex + 1 : maxIndex));
      first = false;
    }
    finalFlag = runs[runCount - 1].type;
    sink->Bin(kCtxCopyAboveFinalRun, finalFlag);
    sink->Bin(kCtxPaletteTranspose, 0);
  }
  // 6. The CU QP delta, before the escape values need the QP.
  if (escape && sink->WantsQpDelta())
    sink->QpDelta();
  // 7. The runs.
  int remaining = indexRuns;
  for (int i = 0; i < runCount; ++i) {
    const IndexRun& r = runs[i];
    const bool prevCopy = i > 0 && runs[i - 1].type;
    if (r.start >= n && r.start < total - 1 && remaining > 0 && !prevCopy) {
      sink->Bin(kCtxCopyAbove, r.type);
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
        EncodeRun(sink, static_cast<uint32_t>(r.length), static_cast<uint32_t>(maxRun), r.type,
                  r.idc);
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
          WriteEpExGolomb(sink, cu.escY[raster], 3);
        } else if (((raster & (n - 1)) & 1) == 0 && ((raster >> cu.log2Size) & 1) == 0) {
          WriteEpExGolomb(sink, c == 1 ? cu.escCb[raster] : cu.escCr[raster], 3);
        }
      }
  }
}

void UpdatePalettePredictor(const PaletteCu& cu, PalettePredictor* predictor) {
  PalettePredictor next;
  bool taken[kPaletteMaxSize] = {};
  bool reused[kPalettePredictorMax] = {};
  int reusedCount = 0;
  for (int i = 0; i < predictor->count && reusedCount < kPaletteMaxSize; ++i) {
    const PaletteEntry& e = predictor->entries[i];
    for (int j = 0; j < cu.colorCount; ++j)
      if (!taken[j] && cu.palette[j].y == e.y && cu.palette[j].cb == e.cb &&
          cu.palette[j].cr == e.cr) {
        taken[j] = reused[i] = true;
        ++reusedCount;
        break;
      }
  }
  for (int i = 0; i < predictor->count; ++i)
    if (reused[i])
      next.entries[next.count++] = predictor->entries[i];
  for (int j = 0; j < cu.colorCount; ++j)
    if (!taken[j])
      next.entries[next.count++] = cu.palette[j];
  PaletteCheck(next.count == cu.colorCount, "predictor update count");
  for (int i = 0; i < predictor->count && next.count < kPalettePredictorMax; ++i)
    if (!reused[i])
      next.entries[next.count++] = predictor->entries[i];
  for (int i = 0; i < next.count; ++i)
    next.entries[i].reuse = 0;
  *predictor = next;
}

namespace {
class CabacPaletteSink : public PaletteBinSink {
 public:
  CabacPaletteSink(CEncCabacEngine* e, void (*qpDelta)(void*), void* arg)
      : m_e(e), m_qpDelta(qpDelta), m_arg(arg) {}
  void Bin(int slot, int bin) override { m_e->EncodeBin(slot, bin); }
  void Bypass(uint32_t bins, int numBins) override { m_e->EncodeBinsBypass(bins, numBins); }
  bool WantsQpDelta() const override { return m_qpDelta != nullptr; }
  void QpDelta() override { m_qpDelta(m_arg); }

 private:
  CEncCabacEngine* m_e;
  void (*m_qpDelta)(void*);
  void* m_arg;
};
}  // namespace

void WritePaletteCoding(CEncCabacEngine* engine,
                        const PaletteCu& cu,
                        PalettePredictor* predictor,
                        void (*qpDelta)(void*),
                        void* qpDeltaArg) {
  CabacPaletteSink sink(engine, qpDelta, qpDeltaArg);
  CodePaletteSyntax(cu, *predictor, &sink);
  UpdatePalettePredictor(cu, predictor);
}

}  // namespace h265_codec
