// The palette syntax: the recorded bins are read back by a parser that follows the standard's
// palette_coding() syntax and its derivations, and must give back the CU's palette, index map
// and escape values; plus the cases of the run segmentation, the predictor update and pricing.
#include "palette_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bit_counter.h"
#include "sbac_common.h"

namespace h265_codec {
namespace {

struct PalBin {
  int slot;  // -1 for a bypass bin
  int bin;
};

class PalBins {
 public:
  void EncodeBin(int slot, int bin) { bins.push_back({slot, bin}); }
  void EncodeBinsBypass(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
      bins.push_back({-1, static_cast<int>((v >> i) & 1)});
  }
  std::vector<PalBin> bins;
  int qpDeltaAt = -1;
};

// palette_coding() into a list of bins, with the place of the CU QP delta.
class PalRecorder : public CSbacCommon<PalBins> {
 public:
  void Code(const PaletteCu& cu, const PalettePredictor& pred) {
    EncodePLTMode(cu, pred, true, [this] { qpDeltaAt = static_cast<int>(bins.size()); });
  }
};

// Reads the bins back as a decoder would.
class PalParser {
 public:
  PalParser(const std::vector<PalBin>& bins, int log2, const PalettePredictor& pred)
      : m_bins(bins), m_log2(log2), m_pred(pred) {}

  struct Result {
    std::vector<PaletteEntry> palette;
    bool escape = false;
    std::vector<int> index;               // raster; -1 for escape samples
    std::vector<int> escY, escCb, escCr;  // raster, -1 where none is coded
    bool ok = true;
  };

  Result Parse() {
    Result r;
    const int n = 1 << m_log2, total = n * n;
    std::vector<bool> reuse(static_cast<size_t>(m_pred.count), false);
    int predicted = 0;
    for (int i = 0; i < m_pred.count && predicted < kPaletteMaxSize; ++i) {
      const uint32_t run = ExpGolomb(0);
      if (run == 1)
        break;
      if (run > 1)
        i += static_cast<int>(run) - 1;
      if (i >= m_pred.count) {
        r.ok = false;
        return r;
      }
      reuse[static_cast<size_t>(i)] = true;
      ++predicted;
    }
    for (int i = 0; i < m_pred.count; ++i)
      if (reuse[static_cast<size_t>(i)])
        r.palette.push_back(m_pred.entries[i]);
    const int signalled = predicted < kPaletteMaxSize ? static_cast<int>(ExpGolomb(0)) : 0;
    std::vector<PaletteEntry> fresh(static_cast<size_t>(signalled));
    for (auto& e : fresh)
      e.y = static_cast<uint8_t>(Bypass(8));
    for (auto& e : fresh)
      e.cb = static_cast<uint8_t>(Bypass(8));
    for (auto& e : fresh)
      e.cr = static_cast<uint8_t>(Bypass(8));
    r.palette.insert(r.palette.end(), fresh.begin(), fresh.end());
    const int size = static_cast<int>(r.palette.size());
    r.escape = size ? Bypass(1) != 0 : true;
    const int maxIndex = size + (r.escape ? 1 : 0) - 1;
    std::vector<uint32_t> idcs;
    int finalFlag = 0;
    if (maxIndex > 0) {
      const uint32_t count = Remaining(3 + ((maxIndex + 1) >> 3)) + 1;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t symbols = static_cast<uint32_t>(i == 0 ? maxIndex + 1 : maxIndex);
        idcs.push_back(symbols > 1 ? TruncBin(symbols) : 0);
      }
      finalFlag = Ctx(kCtxCopyAboveFinalRun);
      if (Ctx(kCtxPaletteTranspose) != 0)
        r.ok = false;
    }
    std::vector<int> map(static_cast<size_t>(total), 0), copyFlag(static_cast<size_t>(total), 0);
    int remaining = static_cast<int>(idcs.size());
    for (int pos = 0; pos < total && r.ok;) {
      const int rc = TraversePos(pos, m_log2);
      const int prevRc = pos > 0 ? TraversePos(pos - 1, m_log2) : -1;
      int copy = 0;
      if (maxIndex > 0 && pos >= n && !copyFlag[static_cast<size_t>(prevRc)]) {
        if (remaining > 0 && pos < total - 1)
          copy = Ctx(kCtxCopyAbove);
        else if (pos == total - 1 && remaining > 0)
          copy = 0;
        else
          copy = 1;
      }
      uint32_t idc = 0;
      if (!copy) {
        if (remaining <= 0 && maxIndex > 0) {
          r.ok = false;
          break;
        }
        if (maxIndex > 0)
          idc = idcs[idcs.size() - static_cast<size_t>(remaining)];
      }
      int runMinus1 = total - pos - 1;
      if (maxIndex > 0) {
        if (!copy)
          --remaining;
        if (remaining > 0 || copy != finalFlag) {
          const int maxRunMinus1 = total - pos - 1 - remaining - finalFlag;
          runMinus1 = maxRunMinus1 > 0 ? Run(static_cast<uint32_t>(maxRunMinus1), copy, idc) : 0;
        }
      }
      int value = static_cast<int>(idc);
      if (!copy && pos > 0) {
        const int ref = copyFlag[static_cast<size_t>(prevRc)] ? map[static_cast<size_t>(rc - n)]
                                                              : map[static_cast<size_t>(prevRc)];
        if (value >= ref)
          ++value;
      }
      for (int k = 0; k <= runMinus1 && pos + k < total; ++k) {
        const int q = TraversePos(pos + k, m_log2);
        copyFlag[static_cast<size_t>(q)] = copy;
        map[static_cast<size_t>(q)] = copy ? map[static_cast<size_t>(q - n)] : value;
      }
      pos += runMinus1 + 1;
    }
    r.index.assign(static_cast<size_t>(total), 0);
    r.escY.assign(static_cast<size_t>(total), -1);
    r.escCb = r.escCr = r.escY;
    for (int q = 0; q < total; ++q)
      r.index[static_cast<size_t>(q)] =
          r.escape && map[static_cast<size_t>(q)] == maxIndex ? -1 : map[static_cast<size_t>(q)];
    if (r.escape)
      for (int c = 0; c < 3; ++c)
        for (int pos = 0; pos < total; ++pos) {
          const int q = TraversePos(pos, m_log2);
          if (r.index[static_cast<size_t>(q)] != -1)
            continue;
          if (c == 0)
            r.escY[static_cast<size_t>(q)] = static_cast<int>(ExpGolomb(3));
          else if ((q & 1) == 0 && ((q >> m_log2) & 1) == 0)
            (c == 1 ? r.escCb : r.escCr)[static_cast<size_t>(q)] = static_cast<int>(ExpGolomb(3));
        }
    if (m_at != m_bins.size())
      r.ok = false;
    return r;
  }

  // Slots of the context-coded bins read, in order.
  std::vector<int> slots;

 private:
  int Next(int slot) {
    if (m_at >= m_bins.size() || m_bins[m_at].slot != slot) {
      ADD_FAILURE() << "bin " << m_at << ": expected slot " << slot << ", found "
                    << (m_at < m_bins.size() ? std::to_string(m_bins[m_at].slot) : "the end");
      m_at = m_bins.size() + 1;
      return 0;
    }
    if (slot >= 0)
      slots.push_back(slot);
    return m_bins[m_at++].bin;
  }
  int Ctx(int slot) { return Next(slot); }
  uint32_t Bypass(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 1) | static_cast<uint32_t>(Next(-1));
    return v;
  }
  uint32_t ExpGolomb(int k) {
    uint32_t v = 0;
    while (Next(-1)) {
      v += 1u << k;
      ++k;
      if (k > 31)
        return v;
    }
    return v + Bypass(k);
  }
  uint32_t Remaining(int k) {
    int prefix = 0;
    while (prefix < 32 && Next(-1))
      ++prefix;
    if (prefix < 3)
      return (static_cast<uint32_t>(prefix) << k) + Bypass(k);
    const int len = prefix - 3 + k;
    uint32_t base = 3u << k;
    for (int l = k; l < len; ++l)
      base += 1u << l;
    return base + Bypass(len);
  }
  uint32_t TruncBin(uint32_t n) {
    int k = 0;
    while ((2u << k) <= n)
      ++k;
    const uint32_t u = (1u << (k + 1)) - n;
    const uint32_t v = Bypass(k);
    if (v < u)
      return v;
    return ((v << 1) | Bypass(1)) - u;
  }
  uint32_t Run(uint32_t maxRun, int copy, uint32_t idc) {
    int cMax = 0;
    while ((1u << cMax) <= maxRun)
      ++cMax;
    static const int kIdx[5] = {0, 3, 3, 4, 4};
    static const int kCopy[5] = {5, 6, 6, 7, 7};
    int prefix = 0;
    while (prefix < cMax) {
      int bin;
      if (prefix < 5) {
        int inc = copy ? kCopy[prefix] : kIdx[prefix];
        if (!copy && prefix == 0)
          inc = idc < 1 ? 0 : (idc < 3 ? 1 : 2);
        bin = Ctx(kCtxPaletteRunPrefix + inc);
      } else {
        bin = Next(-1);
      }
      if (!bin)
        break;
      ++prefix;
    }
    if (prefix <= 1)
      return static_cast<uint32_t>(prefix);
    const uint32_t base = 1u << (prefix - 1);
    if (prefix < cMax)
      return base + Bypass(prefix - 1);
    return base + TruncBin(maxRun - base + 1);
  }

  const std::vector<PalBin>& m_bins;
  size_t m_at = 0;
  int m_log2;
  const PalettePredictor& m_pred;
};

uint32_t PalRand(uint64_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 7;
  *s ^= *s << 17;
  return static_cast<uint32_t>(*s >> 11);
}

// A CU of the given shape: `reused` colours taken from the predictor (in its order), the rest
// new; indices by pattern, escapes at the given rate (percent).
void MakePaletteCu(PaletteCu* cu,
                   PalettePredictor* pred,
                   int log2,
                   int colours,
                   int reused,
                   int escapePercent,
                   int pattern,
                   uint64_t seed) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 7;
  pred->count = 0;
  for (int i = 0; i < kPalettePredictorMax; ++i) {
    PaletteEntry& e = pred->entries[pred->count++];
    e.y = static_cast<uint8_t>(i * 5);
    e.cb = static_cast<uint8_t>(i * 3 + 1);
    e.cr = static_cast<uint8_t>(200 - i);  // unique, and apart from the new colours' 0..62
  }
  *cu = PaletteCu();
  cu->log2Size = log2;
  cu->iColorCount = colours;
  int next = 0;
  for (int j = 0; j < reused; ++j) {
    next += 1 + (PalRand(&s) % 3 == 0 ? 1 : 0);  // leave gaps in the predictor
    cu->palette[j] = pred->entries[next - 1];
  }
  for (int j = reused; j < colours; ++j) {
    cu->palette[j].y = static_cast<uint8_t>(251 - j);
    cu->palette[j].cb = static_cast<uint8_t>(PalRand(&s));
    cu->palette[j].cr = static_cast<uint8_t>(j);
  }
  const int n = 1 << log2;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int q = y * n + x;
      int v = 0;
      switch (pattern) {
        case 0:
          v = static_cast<int>(PalRand(&s) % static_cast<uint32_t>(colours ? colours : 1));
          break;
        case 1:  // vertical stripes: copy-above runs
          v = (x / 3) % (colours ? colours : 1);
          break;
        case 2:  // horizontal bands: long index runs
          v = (y / 2) % (colours ? colours : 1);
          break;
        default:
          v = 0;
      }
      cu->index[q] = static_cast<uint16_t>(v);
      if (colours == 0 || static_cast<int>(PalRand(&s) % 100) < escapePercent) {
        cu->escapeMark[q] = 1;
        cu->escape = true;
        cu->escY[q] = static_cast<uint8_t>(PalRand(&s));
        cu->escCb[q] = static_cast<uint8_t>(PalRand(&s));
        cu->escCr[q] = static_cast<uint8_t>(PalRand(&s));
      }
    }
}

void ExpectParsesBack(const PaletteCu& cu, const PalettePredictor& pred, const PalRecorder& rec) {
  PalParser parser(rec.bins, cu.log2Size, pred);
  const PalParser::Result r = parser.Parse();
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(static_cast<int>(r.palette.size()), cu.iColorCount);
  for (int j = 0; j < cu.iColorCount; ++j) {
    EXPECT_EQ(r.palette[j].y, cu.palette[j].y) << j;
    EXPECT_EQ(r.palette[j].cb, cu.palette[j].cb) << j;
    EXPECT_EQ(r.palette[j].cr, cu.palette[j].cr) << j;
  }
  EXPECT_EQ(r.escape, cu.EscapeFlag());
  const int n = cu.Size();
  for (int q = 0; q < n * n; ++q) {
    if (cu.escapeMark[q]) {
      ASSERT_EQ(r.index[q], -1) << q;
      EXPECT_EQ(r.escY[q], cu.escY[q]) << q;
      if ((q & 1) == 0 && ((q >> cu.log2Size) & 1) == 0) {
        EXPECT_EQ(r.escCb[q], cu.escCb[q]) << q;
        EXPECT_EQ(r.escCr[q], cu.escCr[q]) << q;
      }
    } else {
      ASSERT_EQ(r.index[q], cu.index[q]) << q;
    }
  }
  // The final-run flag has its own context; the run flags keep theirs.
  for (int slot : parser.slots)
    EXPECT_TRUE(slot == kCtxCopyAboveFinalRun || slot == kCtxCopyAbove ||
                slot == kCtxPaletteTranspose ||
                (slot >= kCtxPaletteRunPrefix && slot < kCtxPaletteRunPrefix + 8))
        << slot;
}

TEST(PaletteSyntax, EveryCuParsesBackToItsPaletteIndicesAndEscapes) {
  struct Case {
    int log2, colours, reused, escapePercent, pattern;
  } const cases[] = {
      {3, 2, 1, 0, 0},   {3, 2, 0, 10, 1},  {3, 1, 1, 30, 0}, {3, 0, 0, 100, 0},
      {4, 5, 3, 0, 1},   {4, 5, 5, 5, 2},   {4, 9, 2, 20, 0}, {5, 17, 10, 2, 0},
      {5, 63, 30, 0, 1}, {5, 63, 40, 3, 0}, {5, 3, 0, 0, 2},  {4, 2, 2, 50, 3},
  };
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << "log2 " << c.log2 << " colours " << c.colours
                                        << " reused " << c.reused << " escapes " << c.escapePercent
                                        << " pattern " << c.pattern << " seed " << seed);
      PaletteCu cu;
      PalettePredictor pred;
      MakePaletteCu(&cu, &pred, c.log2, c.colours, c.reused, c.escapePercent, c.pattern, seed);
      SegmentPaletteRuns(&cu);
      PalRecorder rec;
      rec.Code(cu, pred);
      ExpectParsesBack(cu, pred, rec);
      // The QP delta comes before the escape values, and only with escapes.
      EXPECT_EQ(rec.qpDeltaAt >= 0, cu.EscapeFlag());
    }
  }
}

TEST(PaletteSyntax, RunSegmentation) {
  // Row 0 alternates two colours and every row repeats it. The index run at the end of row 0
  // continues into row 1 (the traverse scan turns there and the samples are equal); from the
  // next sample on, a copy-above run reaches the end.
  PaletteCu cu;
  cu.log2Size = 3;
  cu.iColorCount = 2;
  for (int q = 0; q < 64; ++q)
    cu.index[q] = static_cast<uint16_t>(q & 1);
  SegmentPaletteRuns(&cu);
  for (int p = 0; p < 7; ++p) {
    EXPECT_EQ(cu.runType[p], 0) << p;
    EXPECT_EQ(cu.runLength[p], 0) << p;
  }
  EXPECT_EQ(cu.runType[7], 0);
  EXPECT_EQ(cu.runLength[7], 1);
  EXPECT_EQ(cu.runType[9], 1);
  EXPECT_EQ(cu.runLength[9], 54);
  // Random CUs: no copy-above run in the first row, never two copy-above runs in a row.
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    PalettePredictor pred;
    MakePaletteCu(&cu, &pred, 4, 3, 0, 10, static_cast<int>(seed % 3), seed);
    SegmentPaletteRuns(&cu);
    int prevType = -1;
    for (int p = 0; p < 256; p += cu.runLength[p] + 1) {
      if (p < 16) {
        EXPECT_EQ(cu.runType[p], 0) << p;
      }
      EXPECT_FALSE(prevType == 1 && cu.runType[p] == 1) << p;
      prevType = cu.runType[p];
    }
  }
}

TEST(PaletteSyntax, PartsThatAreLeftOut) {
  struct Case {
    const char* name;
    int colours, reused, escapePercent;
    bool emptyPredictor;
    int expectCtxBins;     // -1: any
    int expectEscapeFlag;  // bypass bins of the flag present
  } const cases[] = {
      // One colour, no escape: no index list, no runs, no escape values.
      {"one colour", 1, 0, 0, true, 0, 1},
      // All escape: no escape flag, escape values for every sample.
      {"empty palette", 0, 0, 100, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteCu cu;
    PalettePredictor pred;
    MakePaletteCu(&cu, &pred, 3, c.colours, c.reused, c.escapePercent, 3, 1);
    if (c.emptyPredictor)
      pred.count = 0;
    SegmentPaletteRuns(&cu);
    PalRecorder rec;
    rec.Code(cu, pred);
    int ctxBins = 0;
    for (const PalBin& b : rec.bins)
      ctxBins += b.slot >= 0;
    EXPECT_EQ(ctxBins, c.expectCtxBins);
    // num_signalled (EG0), 24 bits per colour, the escape flag, 64 Y and 16 + 16 chroma escapes.
    size_t expect = c.colours ? 3 : 1;  // EG0 of 1 is 3 bins, of 0 one bin
    expect += 24u * static_cast<size_t>(c.colours) + static_cast<size_t>(c.expectEscapeFlag);
    size_t escapeBins = 0;
    if (cu.EscapeFlag())
      for (int q = 0; q < 64; ++q) {
        auto eg3 = [](uint32_t v) {
          int k = 3, bins = 0;
          while (v >= (1u << k)) {
            v -= 1u << k;
            ++k;
            ++bins;
          }
          return static_cast<size_t>(bins + 1 + k);
        };
        escapeBins += eg3(cu.escY[q]);
        if ((q & 1) == 0 && ((q >> 3) & 1) == 0)
          escapeBins += eg3(cu.escCb[q]) + eg3(cu.escCr[q]);
      }
    EXPECT_EQ(rec.bins.size(), expect + escapeBins);
    ExpectParsesBack(cu, pred, rec);
  }
  // 63 reused colours: neither the end marker nor num_signalled_palette_entries.
  PaletteCu cu;
  PalettePredictor pred;
  pred.count = 100;
  for (int i = 0; i < 100; ++i)
    pred.entries[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(i), 7, 0};
  cu.log2Size = 3;
  cu.iColorCount = 63;
  for (int j = 0; j < 63; ++j)
    cu.palette[j] = pred.entries[j];
  SegmentPaletteRuns(&cu);
  PalRecorder rec;
  rec.Code(cu, pred);
  // 63 runs of 0 (one bin each), then straight to the escape flag.
  for (int i = 0; i < 63; ++i)
    EXPECT_EQ(rec.bins[static_cast<size_t>(i)].bin, 0) << i;
  ExpectParsesBack(cu, pred, rec);
}

TEST(PaletteSyntax, PredictorUpdate) {
  PaletteCu cu;
  PalettePredictor pred;
  MakePaletteCu(&cu, &pred, 3, 5, 3, 0, 0, 4);
  pred.count = 40;
  const PalettePredictor before = pred;
  UpdateColorList(cu, &pred);
  ASSERT_EQ(pred.count, 42);  // 40 old, 2 new
  for (int j = 0; j < 5; ++j)
    EXPECT_EQ(pred.entries[j].y, cu.palette[j].y) << j;
  // The old entries not reused follow, in their order.
  int at = 5;
  for (int i = 0; i < before.count; ++i) {
    bool reused = false;
    for (int j = 0; j < 3; ++j)
      reused |= before.entries[i].y == cu.palette[j].y && before.entries[i].cb == cu.palette[j].cb;
    if (!reused) {
      EXPECT_EQ(pred.entries[at++].y, before.entries[i].y) << i;
    }
  }
  EXPECT_EQ(at, 42);
  // Never more than 128 entries.
  pred.count = 128;
  for (int i = 0; i < 128; ++i)
    pred.entries[i] = PaletteEntry{static_cast<uint8_t>(i), 1, 2, 0};
  UpdateColorList(cu, &pred);
  EXPECT_EQ(pred.count, 128);
}

TEST(PaletteSyntax, PricingCountsTheWrittenBins) {
  uint8_t ctx[196];
  for (int i = 0; i < 196; ++i)
    ctx[i] = static_cast<uint8_t>((i * 37) & 127);
  CBitCounterRough counter(ctx);
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    PaletteCu cu;
    PalettePredictor pred;
    MakePaletteCu(&cu, &pred, 4, 6, 2, 8, static_cast<int>(seed % 3), seed);
    counter.ResetBits();
    const uint32_t price = counter.ComCountPLTMode(&cu, pred);
    EXPECT_EQ(counter.GetBits(), kBitUnit / 2 + price);
    // The counter made the segmentation; the written bins priced one by one give its price.
    PalRecorder rec;
    rec.Code(cu, pred);
    uint32_t expect = 0;
    for (const PalBin& b : rec.bins)
      expect += b.slot < 0 ? kBitUnit : g_FracBits[(ctx[b.slot] ^ b.bin) & 127];
    EXPECT_EQ(price, expect);
  }
}

}  // namespace
}  // namespace h265_codec
