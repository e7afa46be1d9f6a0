#include "ctu_coder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LibCommon/intra_pred.h"
#include "LibCommon/intra_ref.h"
#include "LibCommon/kernel_tables.h"
#include "LibUtil/mem_pool.h"
#include "bit_counter.h"
#include "cabac_engine.h"
#include "ctu_deblock.h"

namespace h265_codec {

namespace {

constexpr uint32_t kNotEvaluated = 0xFFFFFFFu;
constexpr int kNodeBase[4] = {0, 1, 5, 21};

int ZOrder(int x4, int y4) {
  int z = 0;
  for (int b = 0; b < 4; ++b)
    z |= (((x4 >> b) & 1) << (2 * b)) | (((y4 >> b) & 1) << (2 * b + 1));
  return z;
}

// The standard's scanIdx of an intra block.
int IntraScanIdx(int log2, int c, int mode) {
  if (log2 == 2 || (log2 == 3 && c == 0)) {
    if (mode >= 6 && mode <= 14)
      return kScanVer;
    if (mode >= 22 && mode <= 30)
      return kScanHor;
  }
  return kScanDiag;
}

uint32_t AddCost(uint64_t a, uint64_t b) {
  const uint64_t s = a + b;
  return s > kNotEvaluated ? kNotEvaluated : static_cast<uint32_t>(s);
}

uint32_t BitsCost(uint32_t fracBits, uint32_t lambda) {
  return AddCost(0, static_cast<uint64_t>(fracBits >> 15) * lambda);
}

// Whole-bit price of a flag, rounded.
uint32_t WholeBits(const uint8_t* ctx, int slot, int bin) {
  return (BinPrice(ctx, slot, bin) + kBitUnit / 2) / kBitUnit;
}

void DeriveMpm(int a, int b, int cand[3]) {
  if (a == b) {
    if (a < 2) {
      cand[0] = 0;
      cand[1] = 1;
      cand[2] = 26;
    } else {
      cand[0] = a;
      cand[1] = 2 + ((a + 29) % 32);
      cand[2] = 2 + ((a - 2 + 1) % 32);
    }
  } else {
    cand[0] = a;
    cand[1] = b;
    if (a != 0 && b != 0)
      cand[2] = 0;
    else if (a != 1 && b != 1)
      cand[2] = 1;
    else
      cand[2] = 26;
  }
}

int MpmIndex(int mode, const int cand[3]) {
  for (int i = 0; i < 3; ++i)
    if (cand[i] == mode)
      return i;
  return 3;
}

int RemMode(int mode, const int cand[3]) {
  int s[3] = {cand[0], cand[1], cand[2]};
  std::sort(s, s + 3);
  for (int i = 2; i >= 0; --i)
    if (mode > s[i])
      --mode;
  return mode;
}

}  // namespace

// A vector over a POC distance td scaled to the distance tb.
int16_t ScaleMotionVector(int mv, int tdIn, int tbIn) {
  int td = std::clamp(tdIn, -128, 127);
  if (td == 0)
    td = 1;
  const int tb = std::clamp(tbIn, -128, 127);
  const int tx = (16384 + (std::abs(td) >> 1)) / td;
  const int dsf = std::clamp((tb * tx + 32) >> 6, -4096, 4095);
  const int p = dsf * mv;
  const int s = p < 0 ? -1 : 1;
  return static_cast<int16_t>(std::clamp(s * ((std::abs(p) + 127) >> 8), -32768, 32767));
}

void BuildLambdaTables(int presetCode, int gop, int layers, LambdaTables* t) {
  auto store = [](double e, uint16_t* sq, uint16_t* la, int qp) {
    la[qp] = static_cast<uint16_t>(std::max(1.0, std::floor(e + 0.5)));
    sq[qp] = static_cast<uint16_t>(std::max(1.0, std::floor(std::sqrt(e) + 0.5)));
  };
  const double factor = 0.57 * (1 - std::clamp(0.05 * (gop - 1), 0.0, 0.5));
  for (int qp = 0; qp < 52; ++qp)
    store(factor * std::pow(2.0, (qp - 12) / 3.0), t->intraSqrt, t->intraLambda, qp);
  static const double kFactors[4][4] = {{0.4624, 0, 0, 0},
                                        {0.578, 0.4624, 0, 0},
                                        {0.578, 0.4624, 0.4624, 0},
                                        {0.442, 0.3536, 0.3536, 0.68}};
  layers = std::clamp(layers, 1, 4);
  static const uint16_t kFixedLambda[52] = {
      1,   1,   1,   1,   1,   1,    1,    1,    1,    1,    1,    1,    1,
      1,   1,   1,   2,   2,   3,    4,    4,    6,    7,    9,    11,   14,
      18,  22,  28,  36,  45,  57,   71,   90,   113,  142,  179,  226,  284,
      358, 451, 569, 717, 903, 1138, 1434, 1806, 2276, 2867, 3612, 4551, 5734};
  for (int k = 0; k < 4; ++k) {
    for (int qp = 0; qp < 52; ++qp) {
      if (presetCode == 0 || presetCode == 1) {
        const double e = std::pow(2.0, (qp - 12) / 3.0);
        t->layerSqrt[k][qp] = static_cast<uint16_t>(std::max(1.0, std::floor(std::sqrt(e) + 0.5)));
        t->layerLambda[k][qp] = kFixedLambda[qp];
        continue;
      }
      const int layer = std::min(k, layers - 1);
      double e = kFactors[layers - 1][layer] * std::pow(2.0, (qp - 12) / 3.0);
      if (layer > 0)
        e *= std::clamp((qp - 12) / 6.0, 2.0, 4.0);
      e *= 0.95;
      store(e, t->layerSqrt[k], t->layerLambda[k], qp);
    }
  }
}

CtuCoder::CtuCoder() : m_saved(4) {}

CtuCoder::~CtuCoder() = default;

bool CtuCoder::AttachWorkArea(MemPool* pool, bool palette) {
  if (!m_area.Attach(pool))
    return false;
  if (!palette)
    return true;
  m_paletteCu.reset(new (std::nothrow) PaletteCu());
  return m_paletteCu && m_palette.Create(pool) == 0;
}

CtuCoder* CtuCoder::Clone() const {
  auto* c = new (std::nothrow) CtuCoder();
  if (c && !c->AttachWorkArea(m_area.Pool(), m_palette.Ready())) {
    delete c;
    return nullptr;
  }
  return c;
}

bool CtuCoder::Available(int xN, int yN, int xCur, int yCur) const {
  if (xN < 0 || yN < 0 || xN >= m_param->alignedW || yN >= m_param->alignedH)
    return false;
  const int ctuN = (yN >> 6) * m_param->ctuCols + (xN >> 6);
  const int ctuC = (yCur >> 6) * m_param->ctuCols + (xCur >> 6);
  if (ctuN != ctuC)
    return ctuN < ctuC;
  return ZOrder((xN & 63) >> 2, (yN & 63) >> 2) < ZOrder((xCur & 63) >> 2, (yCur & 63) >> 2);
}

void CtuCoder::Mpms(int x, int y, int cand[3]) const {
  int a = 1, b = 1;
  if (x > 0)
    a = UnitAt(x - 1, y).Mode();
  if (y > 0 && ((y - 1) >> 6) == (y >> 6))
    b = UnitAt(x, y - 1).Mode();
  DeriveMpm(a, b, cand);
}

void CtuCoder::SetUnits(int x, int y, int log2, int depth, int mode) {
  const int n = 1 << (log2 - 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      UnitAt(x + 4 * i, y + 4 * j).Set(depth, mode);
}

void CtuCoder::LoadRef(int c, int x, int y, int log2, uint8_t* ref) {
  const int N = 1 << log2;
  const int sh = c ? 1 : 0;
  const int lx = x << sh, ly = y << sh, ln = N << sh;
  const bool left = Available(lx - 1, ly, lx, ly);
  const bool above = Available(lx, ly - 1, lx, ly);
  int ar = 0, bl = 0;
  if (above)
    for (int k = 0; k < ln && Available(lx + ln + k, ly - 1, lx, ly); k += 4)
      ar += 4;
  if (left)
    for (int k = 0; k < ln && Available(lx - 1, ly + ln + k, lx, ly); k += 4)
      bl += 4;
  ar >>= sh;
  bl >>= sh;
  const int mask = (bl ? kAvailBelowLeft : 0) | (left ? kAvailLeft : 0) |
                   (above ? kAvailAbove : 0) | (ar ? kAvailAboveRight : 0);
  // Inside the CTU from its reconstruction, on its edges from the neighbours loaded with it.
  const int top = m_ctuY << (6 - sh), leftEdge = m_ctuX << (6 - sh);
  const uint8_t* abovePtr = nullptr;
  const uint8_t* leftPtr = nullptr;
  int leftStride = kWorkStride[c];
  uint8_t corner = 0;
  if (above)
    abovePtr = y > top ? RecAt(c, x, y - 1) : m_area.Above(c) + (x - leftEdge);
  if (left) {
    if (x > leftEdge) {
      leftPtr = RecAt(c, x - 1, y);
    } else {
      leftPtr = m_area.Left(c) + (y - top);
      leftStride = 1;
    }
  }
  if (left && above) {
    if (y > top && x > leftEdge)
      corner = *RecAt(c, x - 1, y - 1);
    else if (y > top)
      corner = m_area.Left(c)[y - top - 1];
    else
      corner = m_area.Above(c)[x - leftEdge - 1];
  }
  IntraPredLoadRefY(mask, abovePtr, leftPtr, leftStride, corner, ref, N, ar, bl);
}

namespace {

bool UseFilteredRef(int log2, int mode) {
  if (mode == 1 || log2 == 2)
    return false;
  const int dist = std::min(std::abs(mode - 26), std::abs(mode - 10));
  const int thres = log2 == 3 ? 7 : (log2 == 4 ? 1 : 0);
  return dist > thres;
}

void FilterRef(const uint8_t* ref, uint8_t* out, int N) {
  out[-2 * N] = ref[-2 * N];
  out[2 * N] = ref[2 * N];
  for (int i = -2 * N + 1; i < 2 * N; ++i)
    out[i] = static_cast<uint8_t>((ref[i - 1] + 2 * ref[i] + ref[i + 1] + 2) >> 2);
}

}  // namespace

int CtuCoder::RoughSearch(int x, int y, int log2, const int cand[3]) {
  const int N = 1 << log2;
  uint8_t refBuf[4 * 32 + 1], filtBuf[4 * 32 + 1];
  uint8_t* ref = refBuf + 2 * N;
  uint8_t* filt = filtBuf + 2 * N;
  LoadRef(0, x, y, log2, ref);
  FilterRef(ref, filt, N);
  const uint8_t* s = SourceAt(0, x, y);
  alignas(16) uint8_t pred[32 * 32];
  uint32_t costs[35];
  for (int m = 0; m < 35; ++m)
    costs[m] = m_modeCost[m];
  // MPM prices.
  const uint32_t sq = m_sqrtLambda;
  const uint32_t b1 = WholeBits(m_ctx, kCtxPrevIntraLuma, 1);
  for (int i = 0; i < 3; ++i)
    costs[cand[i]] = sq * (b1 + (i == 0 ? 1 : 2));
  auto evalMode = [&](int m) -> uint32_t {
    const uint8_t* r = !m_param->palette && UseFilteredRef(log2, m) ? filt : ref;
    g_IntraPredFunction[log2 - 2][m](pred, N, r, m, log2, true);
    const uint32_t sad = g_SadFunction[log2 - 2](s, pred, kWorkStride[0], N, N);
    return AddCost(sad, costs[m]);
  };
  int grid[5] = {2, 10, 18, 26, 34};
  for (int i = 2; i >= 0; --i)
    if (cand[i] > 1)
      grid[(cand[i] + 2) / 8] = cand[i];
  int best = 0;
  uint32_t bestCost = evalMode(0);
  const uint32_t dc = evalMode(1);
  if (dc < bestCost) {
    bestCost = dc;
    best = 1;
  }
  for (int g : grid) {
    const uint32_t c = evalMode(g);
    if (c < bestCost) {
      bestCost = c;
      best = g;
    }
  }
  if (best > 1) {
    for (int step = 4; step >= 1; step >>= 1) {
      const int d = best;
      if (d - step >= 2) {
        const uint32_t c = evalMode(d - step);
        if (c < bestCost) {
          bestCost = c;
          best = d - step;
        }
      }
      if (d + step <= 34) {
        const uint32_t c = evalMode(d + step);
        if (c < bestCost) {
          bestCost = c;
          best = d + step;
        }
      }
    }
  }
  return best;
}

uint32_t CtuCoder::CodeBlock(int c, int x, int y, int log2, int mode, Block* out) {
  const int N = 1 << log2;
  uint8_t refBuf[4 * 32 + 1], filtBuf[4 * 32 + 1];
  uint8_t* ref = refBuf + 2 * N;
  LoadRef(c, x, y, log2, ref);
  const uint8_t* r = ref;
  // With palette the sequence disables intra smoothing.
  if (c == 0 && !m_param->palette && UseFilteredRef(log2, mode)) {
    uint8_t* filt = filtBuf + 2 * N;
    FilterRef(ref, filt, N);
    r = filt;
  }
  alignas(16) uint8_t pred[32 * 32];
  if (c == 0)
    g_IntraPredFunction[log2 - 2][mode](pred, N, r, mode, log2, true);
  else
    g_IntraPredFunction2[log2 - 2][mode](pred, N, r, mode, log2, false);
  const int tIdx = (c == 0 && log2 == 2) ? 0 : log2 - 1;
  return CodeResidual(c, x, y, log2, pred, tIdx, IntraScanIdx(log2, c, mode), out);
}

uint32_t CtuCoder::CodeResidual(int c,
                                int x,
                                int y,
                                int log2,
                                const uint8_t* pred,
                                int tIdx,
                                int scanIdx,
                                Block* out) {
  const int N = 1 << log2;
  const uint8_t* s = SourceAt(c, x, y);
  const int ss = kWorkStride[c];
  alignas(16) int16_t res[32 * 32], coef[32 * 32], deq[32 * 32];
  int32_t rem[32 * 32];
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i)
      res[j * N + i] = static_cast<int16_t>(s[j * ss + i] - pred[j * N + i]);
  g_FwdTransformFunction[tIdx](res, coef, N, N, m_scratch);
  const QuantParams& q = c ? m_qC : m_qY;
  const int shift = q.qbitsBase - log2;
  int nz = g_QuantFunction[log2 - 2](coef, out->levels, N, q.scale, q.roundingFactor << (shift - 9),
                                     shift, rem);
  out->log2 = log2;
  out->scanIdx = scanIdx;
  if (m_param->signHiding && nz > 1)
    nz = SignDataHiding(out->levels, coef, N, rem, nz, log2, out->scanIdx);
  out->nz = nz;
  // Coded anew: the cached price no longer holds.
  out->price.levels = out->levels;
  out->price.log2N = log2;
  out->price.scanIdx = out->scanIdx;
  out->price.nonZero = nz;
  out->price.dcOnly = nz == 1 && out->levels[0] != 0;
  out->price.priced = false;
  uint8_t* d = RecAt(c, x, y);
  const int ds = kWorkStride[c];
  if (nz) {
    const int dshift = log2 + q.deShiftAdjust;
    g_DeQuantFunction[log2 - 2](out->levels, deq, N, q.deScale, 1 << (dshift - 1), dshift);
    g_InvTransformFunction[tIdx](deq, d, pred, N, ds, N, m_scratch);
  } else {
    for (int j = 0; j < N; ++j)
      std::memcpy(d + j * ds, pred + j * N, N);
  }
  out->ts = false;
  const uint32_t sse = g_SseFunction[log2 - 2](s, d, ss, ds);
  if (log2 != 2 || !m_param->transformSkip || nz == 0)
    return sse;
  return TransformSkipTrial(c, x, y, pred, res, sse, out);
}

uint32_t CtuCoder::TransformSkipTrial(int c,
                                      int x,
                                      int y,
                                      const uint8_t* pred,
                                      const int16_t* res,
                                      uint32_t sse,
                                      Block* out) {
  // The coded 4x4 block again without its transform; kept only when it costs less.
  const QuantParams& q = c ? m_qC : m_qY;
  alignas(16) int16_t shifted[16], levels[16];
  int32_t rem[16];
  std::memcpy(shifted, res, sizeof(shifted));
  int nz = TransformSkipQuant4x4(shifted, levels, 4, q.scale, q.qbitsBase, q.roundingFactor, rem);
  if (m_param->signHiding && nz > 1)
    nz = SignDataHiding(levels, shifted, 4, rem, nz, 2, out->scanIdx);
  if (nz == 0)
    return sse;
  alignas(16) uint8_t rec[16];
  TransformSkipRecon4x4(levels, rec, pred, 4, 4, 4, m_scratch, q.deScale, q.deShiftAdjust);
  const uint8_t* s = SourceAt(c, x, y);
  const uint32_t sseTs = g_SseFunction[0](s, rec, kWorkStride[c], 4);
  const int slot = kCtxTransformSkip + (c ? 1 : 0);
  const uint32_t bits =
      RoughCoeffBits(out->levels, 2, out->scanIdx, out->nz) + BinPrice(m_ctx, slot, 0);
  const uint32_t bitsTs = RoughCoeffBits(levels, 2, out->scanIdx, nz) + BinPrice(m_ctx, slot, 1);
  if (AddCost(sseTs, BitsCost(bitsTs, m_lambda)) >= AddCost(sse, BitsCost(bits, m_lambda)))
    return sse;
  std::memcpy(out->levels, levels, sizeof(levels));
  out->nz = nz;
  out->ts = true;
  out->price.nonZero = nz;
  out->price.dcOnly = nz == 1 && levels[0] != 0;
  out->price.priced = false;
  uint8_t* d = RecAt(c, x, y);
  for (int j = 0; j < 4; ++j)
    std::memcpy(d + j * kWorkStride[c], rec + 4 * j, 4);
  return sseTs;
}

uint32_t CtuCoder::CoeffBits(Block* b) {
  return b->nz ? m_counter.EncodeCoeffNxN(&b->price) : 0;
}

int CtuCoder::SplitCtxInc(int x, int y, int depth) const {
  int inc = 0;
  if (x > 0 && UnitAt(x - 1, y).Depth() > depth)
    ++inc;
  if (y > 0 && UnitAt(x, y - 1).Depth() > depth)
    ++inc;
  return inc;
}

uint32_t CtuCoder::SplitFlagBits(int x, int y, int depth, int flag) const {
  return BinPrice(m_ctx, kCtxSplitCu + SplitCtxInc(x, y, depth), flag);
}

uint32_t CtuCoder::CuHeaderBits(int, int, int log2, int, const Decision& d) const {
  uint32_t bits = 0;
  if (m_pic->sliceType != 2)
    bits += BinPrice(m_ctx, kCtxSkip, 0) + BinPrice(m_ctx, kCtxPredMode, 1);
  if (PaletteCoded(log2))
    bits += BinPrice(m_ctx, kCtxPaletteMode, 0);
  if (log2 == 3)
    bits += BinPrice(m_ctx, kCtxPartMode, d.nxn ? 0 : 1);
  bits += BinPrice(m_ctx, kCtxChromaMode, 0);
  return bits;
}

bool CtuCoder::PaletteCoded(int log2) const {
  return m_param->palette && m_rowPalette && log2 <= 5;
}

PaletteSource CtuCoder::PaletteSourceAt(int x, int y, int log2) const {
  PaletteSource s;
  s.y = SourceAt(0, x, y);
  s.cb = SourceAt(1, x / 2, y / 2);
  s.cr = SourceAt(2, x / 2, y / 2);
  s.yStride = kWorkStride[0];
  s.cStride = kWorkStride[1];
  s.log2 = log2;
  return s;
}

void CtuCoder::RebuildPalette(int x, int y, int log2, const PaletteCu& cu) {
  (void)log2;
  ReconstructPaletteLuma(cu, m_qp, RecAt(0, x, y), kWorkStride[0]);
  ReconstructPaletteChroma(cu, m_qpC, RecAt(1, x / 2, y / 2), RecAt(2, x / 2, y / 2),
                           kWorkStride[1]);
}

uint32_t CtuCoder::EvalPalette(int x, int y, int log2, int depth, Decision* d) {
  PaletteCu& cu = *m_paletteCu;
  PalettePredictor pred = m_searchPalette;
  const PaletteSource src = PaletteSourceAt(x, y, log2);
  if (!m_palette.DerivePalette(src, m_pic->qp, &pred, &cu))
    return kNotEvaluated;
  MapToPalette(src, m_qp, m_qpC, &cu);
  RebuildPalette(x, y, log2, cu);
  uint64_t sse =
      g_SseFunction[log2 - 2](SourceAt(0, x, y), RecAt(0, x, y), kWorkStride[0], kWorkStride[0]);
  for (int c = 1; c < 3; ++c)
    sse += g_SseFunction[log2 - 3](SourceAt(c, x / 2, y / 2), RecAt(c, x / 2, y / 2),
                                   kWorkStride[c], kWorkStride[c]);
  uint32_t bits = BinPrice(m_ctx, kCtxPaletteMode, 1);
  if (m_pic->sliceType != 2)
    bits += BinPrice(m_ctx, kCtxSkip, 0) + BinPrice(m_ctx, kCtxPredMode, 1);
  bits += m_counter.ComCountPLTMode(&cu, pred);
  m_paletteAfterEval = pred;
  UpdatePalettePredictor(cu, &m_paletteAfterEval);
  SetUnits(x, y, log2, depth, 1);
  MarkUnits(x, y, log2, false, m_qp, UnitInfo::kPalette);
  *d = Decision();
  d->palette = true;
  return AddCost(sse, BitsCost(bits, m_lambda));
}

template <class Sink>
void CtuCoder::CodePaletteCu(int x, int y, int log2, int depth, Sink* cabac) {
  // palette_coding() through the CU's sink, the group's QP delta before the escape values.
  struct Adapter : PaletteBinSink {
    Sink* sink;
    CtuCoder* coder;
    bool wantDelta;
    void Bin(int slot, int bin) override { sink->EncodeBin(slot, bin); }
    void Bypass(uint32_t bins, int numBins) override { sink->EncodeBinsBypass(bins, numBins); }
    bool WantsQpDelta() const override { return wantDelta; }
    void QpDelta() override { coder->WriteQpDelta(sink); }
  } adapter;
  adapter.sink = cabac;
  adapter.coder = this;
  adapter.wantDelta = m_param->cuQpDelta && !m_deltaCoded;
  PaletteCu& cu = *m_paletteCu;
  const PaletteSource src = PaletteSourceAt(x, y, log2);
  // The palette again, against the predictor the decoder holds here.
  if (!m_palette.DerivePalette(src, m_pic->qp, m_rowPalette, &cu))
    cu.colorCount = 0;
  MapToPalette(src, m_qp, m_qpC, &cu);
  SegmentPaletteRuns(&cu);
  RebuildPalette(x, y, log2, cu);
  CodePaletteSyntax(cu, *m_rowPalette, &adapter);
  UpdatePalettePredictor(cu, m_rowPalette);
  SetUnits(x, y, log2, depth, 1);
  MarkUnits(x, y, log2, false, m_deltaCoded ? m_qp : m_qpPred, UnitInfo::kPalette);
}

namespace {
uint32_t ModeBits(const uint8_t* ctx, int mode, const int cand[3]) {
  const int idx = MpmIndex(mode, cand);
  if (idx == 3)
    return BinPrice(ctx, kCtxPrevIntraLuma, 0) + 5 * kBitUnit;
  return BinPrice(ctx, kCtxPrevIntraLuma, 1) + (idx == 0 ? 1 : 2) * kBitUnit;
}
}  // namespace

uint32_t CtuCoder::Eval2Nx2N(int x, int y, int log2, int depth, Decision* d) {
  int cand[3];
  Mpms(x, y, cand);
  const int mode = RoughSearch(x, y, log2, cand);
  d->nxn = false;
  d->mode[0] = static_cast<uint8_t>(mode);
  Block b;
  uint64_t sse = CodeBlock(0, x, y, log2, mode, &b);
  SetUnits(x, y, log2, depth, mode);
  uint32_t bits = CuHeaderBits(x, y, log2, depth, *d) + ModeBits(m_ctx, mode, cand);
  bits += BinPrice(m_ctx, kCtxCbfLuma + 1, b.nz ? 1 : 0);
  bits += CoeffBits(&b);
  for (int c = 1; c < 3; ++c) {
    sse += CodeBlock(c, x >> 1, y >> 1, log2 - 1, mode, &b);
    bits += BinPrice(m_ctx, kCtxCbfChroma, b.nz ? 1 : 0);
    bits += CoeffBits(&b);
  }
  return AddCost(sse, BitsCost(bits, m_lambda));
}

uint32_t CtuCoder::EvalNxN(int x, int y, int depth, Decision* d) {
  d->nxn = true;
  uint64_t sse = 0;
  uint32_t bits = CuHeaderBits(x, y, 3, depth, *d);
  Block b;
  for (int i = 0; i < 4; ++i) {
    const int px = x + (i & 1) * 4, py = y + (i >> 1) * 4;
    int cand[3];
    Mpms(px, py, cand);
    const int mode = RoughSearch(px, py, 2, cand);
    d->mode[i] = static_cast<uint8_t>(mode);
    sse += CodeBlock(0, px, py, 2, mode, &b);
    SetUnits(px, py, 2, depth, mode);
    bits += ModeBits(m_ctx, mode, cand) + BinPrice(m_ctx, kCtxCbfLuma, b.nz ? 1 : 0);
    bits += CoeffBits(&b);
  }
  for (int c = 1; c < 3; ++c) {
    sse += CodeBlock(c, x >> 1, y >> 1, 2, d->mode[0], &b);
    bits += BinPrice(m_ctx, kCtxCbfChroma, b.nz ? 1 : 0);
    bits += CoeffBits(&b);
  }
  return AddCost(sse, BitsCost(bits, m_lambda));
}

// ---- Inter prediction ----

namespace {

constexpr int kCtxMvdGreater0 = 190;
constexpr int kCtxMvdGreater1 = 191;
constexpr int kCtxRefIdx = 192;
constexpr int kCtxMvpIdx = 194;
constexpr int kMaxMergeCand = 5;

// Bins of the k-th order exp-Golomb code of v.
int ExpGolombBins(uint32_t v, int k) {
  int bins = 0;
  while (v >= (1u << k)) {
    v -= 1u << k;
    ++k;
    ++bins;
  }
  return bins + 1 + k;
}

int16_t ScaleMv(int mv, int curPoc, int nbRefPoc, int refPoc) {
  if (nbRefPoc == refPoc)
    return static_cast<int16_t>(mv);
  return ScaleMotionVector(mv, curPoc - nbRefPoc, curPoc - refPoc);
}

}  // namespace

int CtuCoder::SkipCtxInc(int x, int y) const {
  int inc = 0;
  if (x > 0 && UnitAt(x - 1, y).Skip())
    ++inc;
  if (y > 0 && UnitAt(x, y - 1).Skip())
    ++inc;
  return inc;
}

int CtuCoder::MergeList(int x, int y, int log2, Motion list[5]) const {
  const int N = 1 << log2;
  auto fetch = [&](int xn, int yn, Motion* m) {
    if (!Available(xn, yn, x, y))
      return false;
    const UnitInfo& u = UnitAt(xn, yn);
    if (!u.interDir)
      return false;
    m->mv[0] = u.mv[0];
    m->mv[1] = u.mv[1];
    m->refIdx = u.refIdx;
    return true;
  };
  // Pruning compares with the neighbour's motion whenever it is available, kept or not.
  Motion a1, b1, b0, a0, b2;
  const bool availA1 = fetch(x - 1, y + N - 1, &a1);
  const bool availB1 = fetch(x + N - 1, y - 1, &b1);
  const bool hasB1 = availB1 && !(availA1 && b1 == a1);
  const bool availB0 = fetch(x + N, y - 1, &b0);
  const bool hasB0 = availB0 && !(availB1 && b0 == b1);
  const bool availA0 = fetch(x - 1, y + N, &a0);
  const bool hasA0 = availA0 && !(availA1 && a0 == a1);
  int n = 0;
  if (availA1)
    list[n++] = a1;
  if (hasB1)
    list[n++] = b1;
  if (hasB0)
    list[n++] = b0;
  if (hasA0)
    list[n++] = a0;
  if (n < 4 && fetch(x - 1, y - 1, &b2) && !(availA1 && b2 == a1) && !(availB1 && b2 == b1))
    list[n++] = b2;
  const int spatial = n;
  Motion col;
  if (TemporalMv(x, y, log2, 0, col.mv))
    list[n++] = col;
  for (int zero = 0; n < kMaxMergeCand; ++zero) {
    Motion z;
    z.refIdx = static_cast<int8_t>(zero < m_pic->refCount ? zero : 0);
    list[n++] = z;
  }
  return spatial;
}

void CtuCoder::AmvpList(int x, int y, int log2, int refIdx, int16_t out[2][2]) const {
  const int N = 1 << log2;
  const int refPoc = m_pic->refPoc[refIdx];
  auto unit = [&](int xn, int yn) -> const UnitInfo* {
    if (!Available(xn, yn, x, y))
      return nullptr;
    const UnitInfo& u = UnitAt(xn, yn);
    return u.interDir ? &u : nullptr;
  };
  const UnitInfo* a[2] = {unit(x - 1, y + N), unit(x - 1, y + N - 1)};
  const UnitInfo* b[3] = {unit(x + N, y - 1), unit(x + N - 1, y - 1), unit(x - 1, y - 1)};
  int16_t mvA[2] = {0, 0}, mvB[2] = {0, 0};
  bool hasA = false, hasB = false;
  const bool isScaled = a[0] || a[1];
  for (const UnitInfo* u : a)
    if (!hasA && u && m_pic->refPoc[u->refIdx] == refPoc) {
      mvA[0] = u->mv[0];
      mvA[1] = u->mv[1];
      hasA = true;
    }
  for (const UnitInfo* u : a)
    if (!hasA && u) {
      const int nbPoc = m_pic->refPoc[u->refIdx];
      mvA[0] = ScaleMv(u->mv[0], m_pic->poc, nbPoc, refPoc);
      mvA[1] = ScaleMv(u->mv[1], m_pic->poc, nbPoc, refPoc);
      hasA = true;
    }
  for (const UnitInfo* u : b)
    if (!hasB && u && m_pic->refPoc[u->refIdx] == refPoc) {
      mvB[0] = u->mv[0];
      mvB[1] = u->mv[1];
      hasB = true;
    }
  if (!isScaled && hasB) {
    mvA[0] = mvB[0];
    mvA[1] = mvB[1];
    hasA = true;
  }
  if (!isScaled) {
    hasB = false;
    for (const UnitInfo* u : b)
      if (!hasB && u) {
        const int nbPoc = m_pic->refPoc[u->refIdx];
        mvB[0] = ScaleMv(u->mv[0], m_pic->poc, nbPoc, refPoc);
        mvB[1] = ScaleMv(u->mv[1], m_pic->poc, nbPoc, refPoc);
        hasB = true;
      }
  }
  int n = 0;
  if (hasA) {
    out[n][0] = mvA[0];
    out[n][1] = mvA[1];
    ++n;
  }
  if (hasB && !(hasA && mvA[0] == mvB[0] && mvA[1] == mvB[1])) {
    out[n][0] = mvB[0];
    out[n][1] = mvB[1];
    ++n;
  }
  int16_t col[2];
  if (n < 2 && TemporalMv(x, y, log2, refIdx, col)) {
    out[n][0] = col[0];
    out[n][1] = col[1];
    ++n;
  }
  for (; n < 2; ++n)
    out[n][0] = out[n][1] = 0;
}

bool CtuCoder::TemporalMv(int x, int y, int log2, int refIdx, int16_t mv[2]) const {
  if (!m_pic->colField)
    return false;
  const int N = 1 << log2;
  auto colUnit = [&](int xc, int yc) -> const UnitInfo* {
    // The collocated motion is read on its 16x16 grid.
    const UnitInfo& u =
        m_pic->colField[static_cast<size_t>((yc >> 4) << 2) * m_pic->fieldPitch + ((xc >> 4) << 2)];
    return u.interDir ? &u : nullptr;
  };
  const UnitInfo* u = nullptr;
  const int xBr = x + N, yBr = y + N;
  // Bottom-right only inside the picture and in the same CTU row; else the centre.
  if ((y >> 6) == (yBr >> 6) && yBr < m_param->alignedH && xBr < m_param->alignedW)
    u = colUnit(xBr, yBr);
  if (!u)
    u = colUnit(x + N / 2, y + N / 2);
  if (!u)
    return false;
  const int colDiff = m_pic->colPoc - m_pic->colRefPoc[u->refIdx];
  const int curDiff = m_pic->poc - m_pic->refPoc[refIdx];
  for (int k = 0; k < 2; ++k)
    mv[k] = colDiff == curDiff ? u->mv[k] : ScaleMotionVector(u->mv[k], colDiff, curDiff);
  return true;
}

void CtuCoder::PredictLuma(const Motion& m, int x, int y, int log2, uint8_t* dst) {
  const PlanePicture& ref = *m_pic->ref[m.refIdx];
  const int N = 1 << log2;
  // Positions far outside the picture read the border samples the unbounded padding gives: the
  // block is held where every tap still lies in the extended border.
  const int xl = std::clamp(x + (m.mv[0] >> 2), -(N + 3), ref.Width() + 2);
  const int yl = std::clamp(y + (m.mv[1] >> 2), -(N + 3), ref.Height() + 2);
  McSize size{log2, log2};
  McFrac frac{m.mv[0] & 3, m.mv[1] & 3};
  g_McFunction[(frac.fracX ? 1 : 0) | (frac.fracY ? 2 : 0)](
      dst, nullptr, N, ref.Row(0, yl) + xl, nullptr, ref.Stride(0), &size, &frac, m_mcScratch);
}

void CtuCoder::PredictInter(const Motion& m, int x, int y, int log2) {
  const PlanePicture& ref = *m_pic->ref[m.refIdx];
  PredictLuma(m, x, y, log2, m_interPred[0]);
  const int Nc = (1 << log2) / 2;
  const int xc = std::clamp((x >> 1) + (m.mv[0] >> 3), -(Nc + 2), ref.Width() / 2 + 1);
  const int yc = std::clamp((y >> 1) + (m.mv[1] >> 3), -(Nc + 2), ref.Height() / 2 + 1);
  McSize sizeC{log2 - 1, log2 - 1};
  McFrac fracC{m.mv[0] & 7, m.mv[1] & 7};
  g_McFunction[4 + ((fracC.fracX ? 1 : 0) | (fracC.fracY ? 2 : 0))](
      m_interPred[1], m_interPred[2], Nc, ref.Row(1, yc) + xc, ref.Row(2, yc) + xc, ref.Stride(1),
      &sizeC, &fracC, m_mcScratch);
}

uint32_t CtuCoder::MvdBits(int dx, int dy) const {
  uint32_t bits = 0;
  for (int d : {dx, dy}) {
    const int a = std::abs(d);
    bits += BinPrice(m_ctx, kCtxMvdGreater0, a > 0);
    if (a > 0) {
      bits += BinPrice(m_ctx, kCtxMvdGreater1, a > 1) + kBitUnit;
      if (a > 1)
        bits += ExpGolombBins(static_cast<uint32_t>(a - 2), 1) * kBitUnit;
    }
  }
  return bits;
}

uint32_t CtuCoder::MergeIdxBits(int idx) const {
  const int bins = std::min(idx + 1, kMaxMergeCand - 1);
  return BinPrice(m_ctx, kCtxMergeIdx, idx > 0) + (bins - 1) * kBitUnit;
}

int CtuCoder::ChooseMvp(const int px[2],
                        const int py[2],
                        const uint32_t idxCost[2],
                        const std::function<uint32_t(int i)>& sadAt) {
  if (px[0] == px[1] && py[0] == py[1])
    return idxCost[1] < idxCost[0] ? 1 : 0;
  return AddCost(sadAt(1), idxCost[1]) < AddCost(sadAt(0), idxCost[0]) ? 1 : 0;
}

int CtuCoder::RefineStep(const int offsets[8][2],
                         const std::function<uint32_t(int dy, int dx, uint32_t* sad)>& cost,
                         uint32_t* bestCost,
                         uint32_t* spread) {
  int winner = -1;
  uint32_t lo = kNotEvaluated, hi = 0;
  for (int k = 0; k < 8; ++k) {
    uint32_t sad = 0;
    const uint32_t c = cost(offsets[k][0], offsets[k][1], &sad);
    lo = std::min(lo, sad);
    hi = std::max(hi, sad);
    if (c < *bestCost) {
      *bestCost = c;
      winner = k;
    }
  }
  if (spread)
    *spread = hi - lo;
  return winner;
}

uint32_t CtuCoder::MvpIdxCost(int idx) const {
  return static_cast<uint32_t>(
      (static_cast<uint64_t>(BinPrice(m_ctx, kCtxMvpIdx, idx)) * m_sqrtLambda + kBitUnit / 2) /
      kBitUnit);
}

uint32_t CtuCoder::SearchMotion(int x,
                                int y,
                                int log2,
                                int refIdx,
                                const int16_t mvp[2][2],
                                bool refine,
                                Motion* best,
                                int* mvpIdx) {
  const int N = 1 << log2;
  const PlanePicture& ref = *m_pic->ref[refIdx];
  MotionSearchState s;
  s.src = SourceAt(0, x, y);
  s.log2Size = log2;
  s.ref = ref.Row(0, y) + x;
  s.refStride = ref.Stride(0);
  s.minX = -x;
  s.maxX = ref.Width() - N - x;
  s.minY = -y;
  s.maxY = ref.Height() - N - y;
  s.cost = m_mvCost;
  if (s.minX > s.maxX || s.minY > s.maxY)
    return kNotEvaluated;
  // The start: the predictor whose whole-sample position (clipped into the window) is cheaper,
  // by SAD and index price; two that land on one position by the index price alone.
  int px[2], py[2];
  for (int i = 0; i < 2; ++i) {
    px[i] = std::clamp((mvp[i][0] + 2) >> 2, s.minX, s.maxX);
    py[i] = std::clamp((mvp[i][1] + 2) >> 2, s.minY, s.maxY);
  }
  const uint32_t idxCost[2] = {MvpIdxCost(0), MvpIdxCost(1)};
  int idx = ChooseMvp(px, py, idxCost, [&](int i) {
    return g_SadFunction[log2 - 2](s.src, s.ref + py[i] * s.refStride + px[i], kWorkStride[0],
                                   s.refStride, N);
  });
  s.startX = px[idx];
  s.startY = py[idx];
  s.predX = mvp[idx][0];
  s.predY = mvp[idx][1];
  // The cross walk alone, from a predictor of zero, never reaches content scrolled by a whole
  // text line (nor do the line scans at a high QP, whose threshold then stops them): coarse
  // moves from the predictors and zero first find where the walk starts. The line scans run at
  // the narrow range too (a quarter or half of it for small blocks): windows moved across panels
  // cost 7-10 % fewer bytes with them.
  const int starts[2][2] = {{px[1 - idx], py[1 - idx]}, {0, 0}};
  const int range = m_param->searchRange;
  CoarseStart(range, starts, 2, &s);
  uint32_t bestCost = IntegerMotionSearch(range, m_qp, m_param->skipCrossMe, &s);
  best->mv[0] = static_cast<int16_t>(s.mvX);
  best->mv[1] = static_cast<int16_t>(s.mvY);
  best->refIdx = static_cast<int8_t>(refIdx);
  if (refine)
    RefineMotion(x, y, log2, mvp[idx], best, &bestCost);
  // The vector priced against the other predictor too: the cheaper index is kept.
  const uint32_t here = MvCost(best->mv[0], best->mv[1], mvp[idx]) + idxCost[idx];
  const uint32_t other = MvCost(best->mv[0], best->mv[1], mvp[1 - idx]) + idxCost[1 - idx];
  if (other < here) {
    bestCost = bestCost - MvCost(best->mv[0], best->mv[1], mvp[idx]) +
               MvCost(best->mv[0], best->mv[1], mvp[1 - idx]);
    idx = 1 - idx;
  }
  *mvpIdx = idx;
  return bestCost;
}

void CtuCoder::RefineMotion(int x,
                            int y,
                            int log2,
                            const int16_t pred[2],
                            Motion* best,
                            uint32_t* bestCost) {
  const int N = 1 << log2;
  const uint8_t* src = SourceAt(0, x, y);
  alignas(16) uint8_t predBlock[64 * 64];
  auto cost = [&](int mx, int my, uint32_t* sadOut) {
    Motion m = *best;
    m.mv[0] = static_cast<int16_t>(mx);
    m.mv[1] = static_cast<int16_t>(my);
    PredictLuma(m, x, y, log2, predBlock);
    const uint32_t sad = g_SadFunction[log2 - 2](src, predBlock, kWorkStride[0], N, N);
    if (sadOut)
      *sadOut = sad;
    return AddCost(sad, MvCost(mx, my, pred));
  };
  // Half samples around the integer best (offsets as (vertical, horizontal)), strictly cheaper
  // wins; quarter samples only when the half-sample SADs spread wider than the block's samples.
  static const int kHalf[8][2] = {{-2, -2}, {-2, 2}, {2, -2}, {2, 2},
                                  {0, -2},  {0, 2},  {-2, 0}, {2, 0}};
  const int ix = best->mv[0], iy = best->mv[1];
  int bx = ix, by = iy;
  // From a whole-sample best the eight neighbours are windows into three half-sample planes.
  const bool planes = ((ix | iy) & 3) == 0;
  if (planes) {
    const PlanePicture& ref = *m_pic->ref[best->refIdx];
    m_halfPlanes->Build(ref.Row(0, y + (iy >> 2)) + x + (ix >> 2), ref.Stride(0), log2);
  }
  auto halfCost = [&](int dy, int dx, uint32_t* sadOut) {
    if (!planes)
      return cost(ix + dx, iy + dy, sadOut);
    *sadOut = g_SadFunction[log2 - 2](src, m_halfPlanes->Window(dy, dx), kWorkStride[0],
                                      HalfSamplePlanes::kStride, N);
    return AddCost(*sadOut, MvCost(ix + dx, iy + dy, pred));
  };
  uint32_t spread = 0;
  const int half = RefineStep(kHalf, halfCost, bestCost, &spread);
  if (half >= 0) {
    bx = ix + kHalf[half][1];
    by = iy + kHalf[half][0];
  }
  if (spread > static_cast<uint32_t>(N * N)) {
    static const int kQuarter[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                       {0, 1},   {1, -1}, {1, 0},  {1, 1}};
    const int hx = bx, hy = by;
    // Column by column: (x, y) = (-1, -1), (0, -1), (1, -1), ...
    const int quarter = RefineStep(
        kQuarter, [&](int dy, int dx, uint32_t* sad) { return cost(hx + dx, hy + dy, sad); },
        bestCost, nullptr);
    if (quarter >= 0) {
      bx = hx + kQuarter[quarter][1];
      by = hy + kQuarter[quarter][0];
    }
  }
  best->mv[0] = static_cast<int16_t>(bx);
  best->mv[1] = static_cast<int16_t>(by);
}

uint32_t CtuCoder::RefIdxBits(int refIdx) const {
  const int refs = m_pic->refCount;
  if (refs <= 1)
    return 0;
  uint32_t bits = 0;
  const int cMax = refs - 1;
  for (int i = 0; i < std::min(refIdx + 1, cMax); ++i) {
    const int bin = i < refIdx ? 1 : 0;
    bits += i < 2 ? BinPrice(m_ctx, kCtxRefIdx + i, bin) : kBitUnit;
  }
  return bits;
}

void CtuCoder::SetInterUnits(int x, int y, int log2, int depth, const Motion& m) {
  const int n = 1 << (log2 - 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      UnitInfo& u = UnitAt(x + 4 * i, y + 4 * j);
      // An inter neighbour counts as DC for the intra mode candidates.
      u.Set(depth, 1);
      u.mv[0] = m.mv[0];
      u.mv[1] = m.mv[1];
      u.refIdx = m.refIdx;
      u.interDir = 1;
    }
}

uint32_t CtuCoder::CodeInterForm(int x, int y, int log2, int depth, Decision* d, Block blocks[3]) {
  PredictInter(d->motion, x, y, log2);
  const int N = 1 << log2;
  uint64_t sse = 0;
  if (d->inter == kSkipped) {
    for (int c = 0; c < 3; ++c) {
      const int n = c ? N / 2 : N, px = c ? x / 2 : x, py = c ? y / 2 : y;
      for (int j = 0; j < n; ++j)
        std::memcpy(RecAt(c, px, py + j), m_interPred[c] + j * n, n);
      sse += g_SseFunction[(c ? log2 - 1 : log2) - 2](SourceAt(c, px, py), RecAt(c, px, py),
                                                      kWorkStride[c], kWorkStride[c]);
      blocks[c].nz = 0;
    }
  } else {
    for (int c = 0; c < 3; ++c) {
      const int l = c ? log2 - 1 : log2, n = 1 << l;
      const int px = c ? x / 2 : x, py = c ? y / 2 : y;
      Block& b = blocks[c];
      uint32_t planeSse = CodeResidual(c, px, py, l, m_interPred[c], l - 1, kScanDiag, &b);
      if (b.nz) {
        const uint32_t predSse =
            g_SseFunction[l - 2](SourceAt(c, px, py), m_interPred[c], kWorkStride[c], n);
        const uint32_t bits =
            CoeffBits(&b) + BinPrice(m_ctx, c ? kCtxCbfChroma : kCtxCbfLuma + 1, 1);
        if (ResidualDropped(predSse, planeSse, bits, m_lambda)) {
          b.nz = 0;
          b.ts = false;
          for (int j = 0; j < n; ++j)
            std::memcpy(RecAt(c, px, py + j), m_interPred[c] + j * n, n);
          planeSse = predSse;
        }
      }
      sse += planeSse;
    }
  }
  SetInterUnits(x, y, log2, depth, d->motion);
  return static_cast<uint32_t>(std::min<uint64_t>(sse, kNotEvaluated));
}

bool CtuCoder::MergeCandidateInReach(int x, int y, const int16_t mv[2], int width, int height) {
  const int px = x + (mv[0] >> 2), py = y + (mv[1] >> 2);
  return px >= -67 && px <= width + 3 && py >= -67 && py <= height + 3;
}

bool CtuCoder::ResidualDropped(uint32_t predSse,
                               uint32_t reconSse,
                               uint32_t fracBits,
                               uint32_t lambda) {
  return static_cast<uint64_t>(predSse) + lambda <
         reconSse + (static_cast<uint64_t>(lambda) * (fracBits >> 15)) / 2;
}

uint32_t CtuCoder::SkipQpPenalty(int sliceQp) {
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

CtuCoder::MergeRanking CtuCoder::RankMergeCandidates(
    int count,
    int qp,
    const std::function<uint32_t(int i)>& cost,
    const std::function<bool(int plane)>& planeIsZero) {
  MergeRanking r;
  for (int i = 0; i < count; ++i) {
    const uint32_t c = cost(i);
    if (c == kNotEvaluated || (r.best >= 0 && c >= r.cost))
      continue;
    r.best = i;
    r.cost = c;
    // Once one best has passed, the CU may end as a skip whichever candidate wins.
    if (!r.zeroResidual && qp > 16)
      r.zeroResidual = planeIsZero(0) && planeIsZero(1) && planeIsZero(2);
  }
  return r;
}

uint32_t CtuCoder::SkipPrice(int x, int y, int mergeIdx) const {
  return AddCost(
      BitsCost(BinPrice(m_ctx, kCtxSkip + SkipCtxInc(x, y), 1) + MergeIdxBits(mergeIdx), m_lambda),
      SkipQpPenalty(m_pic->qp));
}

CtuCoder::MergeRanking CtuCoder::BestMergeCandidate(int x,
                                                    int y,
                                                    int log2,
                                                    Motion list[5],
                                                    bool testZero) {
  MergeList(x, y, log2, list);
  const int N = 1 << log2;
  auto cost = [&](int i) -> uint32_t {
    for (int k = 0; k < i; ++k)
      if (list[k] == list[i])
        return kNotEvaluated;  // the same prediction as an earlier, cheaper-indexed candidate
    if (!MergeCandidateInReach(x, y, list[i].mv, m_param->alignedW, m_param->alignedH))
      return kNotEvaluated;
    PredictInter(list[i], x, y, log2);
    uint64_t sse = 0;
    for (int c = 0; c < 3; ++c) {
      const int n = c ? N / 2 : N;
      sse += g_SseFunction[(c ? log2 - 1 : log2) - 2](SourceAt(c, c ? x / 2 : x, c ? y / 2 : y),
                                                      m_interPred[c], kWorkStride[c], n);
    }
    return std::min(AddCost(sse, SkipPrice(x, y, i)), kNotEvaluated - 1);
  };
  auto planeIsZero = [&](int c) { return PlaneLeavesNoResidual(c, x, y, log2); };
  return RankMergeCandidates(kMaxMergeCand, testZero ? m_qp : 0, cost, planeIsZero);
}

uint32_t
CtuCoder::EvalInter(int x, int y, int log2, int depth, Decision* d, bool skipOnly, bool* residual) {
  if (residual)
    *residual = false;
  const uint32_t noSkip = BinPrice(m_ctx, kCtxSkip + SkipCtxInc(x, y), 0) +
                          BinPrice(m_ctx, kCtxPredMode, 0) + BinPrice(m_ctx, kCtxPartMode, 1);
  auto residualBits = [&](Block b[3], bool root) {
    uint32_t bits = 0;
    const bool any = b[0].nz || b[1].nz || b[2].nz;
    if (root)
      bits += BinPrice(m_ctx, kCtxRqtRootCbf, any);
    if (!any)
      return bits;
    bits +=
        BinPrice(m_ctx, kCtxCbfChroma, b[1].nz > 0) + BinPrice(m_ctx, kCtxCbfChroma, b[2].nz > 0);
    if (b[1].nz || b[2].nz)
      bits += BinPrice(m_ctx, kCtxCbfLuma + 1, b[0].nz > 0);
    for (int c = 0; c < 3; ++c)
      bits += CoeffBits(&b[c]);
    return bits;
  };
  // Merge: the candidate of the lowest skip cost, then skipped or with its residual.
  Motion list[kMaxMergeCand];
  const int bestIdx = BestMergeCandidate(x, y, log2, list, false).best;
  Block blocks[3];
  Decision best;
  uint32_t bestCost = kNotEvaluated;
  auto consider = [&](const Decision& cand, uint32_t cost) {
    if (cost < bestCost) {
      bestCost = cost;
      best = cand;
    }
  };
  uint32_t sse = 0;
  if (bestIdx >= 0) {
    Decision skip;
    skip.inter = kSkipped;
    skip.mergeIdx = static_cast<uint8_t>(bestIdx);
    skip.motion = list[bestIdx];
    sse = CodeInterForm(x, y, log2, depth, &skip, blocks);
    consider(skip, AddCost(sse, SkipPrice(x, y, bestIdx)));
    if (skipOnly) {
      *d = skip;
      return bestCost;
    }
    Decision merge = skip;
    merge.inter = kMerged;
    sse = CodeInterForm(x, y, log2, depth, &merge, blocks);
    if (blocks[0].nz || blocks[1].nz || blocks[2].nz)
      consider(merge, AddCost(sse, BitsCost(noSkip + BinPrice(m_ctx, kCtxMergeFlag, 1) +
                                                MergeIdxBits(bestIdx) + residualBits(blocks, false),
                                            m_lambda)));
  } else if (skipOnly) {
    // No merge candidate within reach: the CU cannot be skipped.
    return kNotEvaluated;
  }
  // AMVP on the nearest reference, from an integer search.
  int16_t mvp[2][2];
  // Each list-0 reference in turn, the cheapest (with its index price) kept.
  Decision amvp;
  amvp.inter = kAmvp;
  int mvpIdx = 0;
  uint32_t motionCost = kNotEvaluated;
  const bool refineEach = m_param->subSample && (m_pic->refCount == 1 || !m_param->refineBestOnly);
  for (int r = 0; r < m_pic->refCount; ++r) {
    int16_t p[2][2];
    AmvpList(x, y, log2, r, p);
    Motion m;
    int mi = 0;
    uint32_t c = SearchMotion(x, y, log2, r, p, refineEach, &m, &mi);
    if (c == kNotEvaluated)
      continue;
    c = AddCost(c, static_cast<uint64_t>(RefIdxBits(r) / kBitUnit) * m_sqrtLambda);
    if (c < motionCost) {
      motionCost = c;
      amvp.motion = m;
      mvpIdx = mi;
    }
  }
  if (motionCost != kNotEvaluated && m_param->subSample && !refineEach) {
    // Only the winning reference is refined.
    int16_t p[2][2];
    AmvpList(x, y, log2, amvp.motion.refIdx, p);
    SearchMotion(x, y, log2, amvp.motion.refIdx, p, true, &amvp.motion, &mvpIdx);
  }
  if (motionCost != kNotEvaluated) {
    AmvpList(x, y, log2, amvp.motion.refIdx, mvp);
    amvp.mvpIdx = static_cast<uint8_t>(mvpIdx);
    sse = CodeInterForm(x, y, log2, depth, &amvp, blocks);
    uint32_t bits =
        noSkip + BinPrice(m_ctx, kCtxMergeFlag, 0) +
        MvdBits(amvp.motion.mv[0] - mvp[mvpIdx][0], amvp.motion.mv[1] - mvp[mvpIdx][1]) +
        BinPrice(m_ctx, kCtxMvpIdx, mvpIdx) + residualBits(blocks, true);
    bits += RefIdxBits(amvp.motion.refIdx);
    consider(amvp, AddCost(sse, BitsCost(bits, m_lambda)));
  }
  if (best.inter == kIntra) {
    // Neither a merge candidate nor a vector: the intra forms decide.
    if (residual)
      *residual = true;
    return kNotEvaluated;
  }
  // The winner is coded again so that its reconstruction and units stay in place.
  *d = best;
  CodeInterForm(x, y, log2, depth, d, blocks);
  if (residual)
    *residual = d->inter != kSkipped && (blocks[0].nz || blocks[1].nz || blocks[2].nz);
  return bestCost;
}

bool CtuCoder::PlaneLeavesNoResidual(int c, int x, int y, int log2) {
  alignas(16) int16_t res[32 * 32], coef[32 * 32], levels[32 * 32];
  int32_t rem[32 * 32];
  const int n = c ? log2 - 1 : log2, t = std::min(n, 5);
  const int N = 1 << n, T = 1 << t;
  const int px = c ? x / 2 : x, py = c ? y / 2 : y;
  const QuantParams& q = c ? m_qC : m_qY;
  const int shift = q.qbitsBase - t;
  for (int by = 0; by < N; by += T)
    for (int bx = 0; bx < N; bx += T) {
      const uint8_t* s = SourceAt(c, px + bx, py + by);
      const uint8_t* p = m_interPred[c] + by * N + bx;
      for (int j = 0; j < T; ++j)
        for (int i = 0; i < T; ++i)
          res[j * T + i] = static_cast<int16_t>(s[j * kWorkStride[c] + i] - p[j * N + i]);
      g_FwdTransformFunction[t - 1](res, coef, T, T, m_scratch);
      if (g_QuantFunction[t - 2](coef, levels, T, q.scale, q.roundingFactor << (shift - 9), shift,
                                 rem))
        return false;
    }
  return true;
}

bool CtuCoder::EarlySkip(int x, int y, int log2, int depth, Decision* d, uint32_t* cost) {
  // Above QP 16 a merge candidate whose prediction quantises to no residual at all in the three
  // planes ends the CU's search: it is skipped, with the cheapest candidate.
  Motion list[kMaxMergeCand];
  const MergeRanking r = BestMergeCandidate(x, y, log2, list, true);
  if (r.best < 0 || !r.zeroResidual)
    return false;
  d->inter = kSkipped;
  d->mergeIdx = static_cast<uint8_t>(r.best);
  d->motion = list[r.best];
  Block blocks[3];
  const uint32_t sse = CodeInterForm(x, y, log2, depth, d, blocks);
  *cost = AddCost(sse, SkipPrice(x, y, r.best));
  return true;
}

template <class Sink>
void CtuCoder::WriteMvd(Sink* cabac, int dx, int dy) {
  const int a[2] = {std::abs(dx), std::abs(dy)};
  cabac->EncodeBin(kCtxMvdGreater0, a[0] > 0);
  cabac->EncodeBin(kCtxMvdGreater0, a[1] > 0);
  if (a[0] > 0)
    cabac->EncodeBin(kCtxMvdGreater1, a[0] > 1);
  if (a[1] > 0)
    cabac->EncodeBin(kCtxMvdGreater1, a[1] > 1);
  const int d[2] = {dx, dy};
  for (int i = 0; i < 2; ++i) {
    if (a[i] == 0)
      continue;
    if (a[i] > 1) {
      // First-order exp-Golomb of |mvd| - 2.
      uint32_t v = static_cast<uint32_t>(a[i] - 2);
      int k = 1;
      while (v >= (1u << k)) {
        cabac->EncodeBinBypass(~0u);
        v -= 1u << k;
        ++k;
      }
      cabac->EncodeBinBypass(0);
      cabac->EncodeBinsBypass(v, k);
    }
    cabac->EncodeBinBypass(d[i] < 0 ? ~0u : 0u);
  }
}

template <class Sink>
void CtuCoder::CodeInterCu(int x, int y, int log2, int depth, const Decision& node, Sink* cabac) {
  // The lists are derived again from the units as the decoder sees them.
  Decision d = node;
  Motion list[kMaxMergeCand];
  int16_t mvp[2][2] = {{0, 0}, {0, 0}};
  if (d.inter == kAmvp) {
    AmvpList(x, y, log2, d.motion.refIdx, mvp);
  } else {
    MergeList(x, y, log2, list);
    d.motion = list[d.mergeIdx];
  }
  Block blocks[3];
  CodeInterForm(x, y, log2, depth, &d, blocks);
  const bool any = blocks[0].nz || blocks[1].nz || blocks[2].nz;
  // A merged CU left without residual is a skipped one.
  if (d.inter == kMerged && !any)
    d.inter = kSkipped;
  cabac->EncodeBin(kCtxSkip + SkipCtxInc(x, y), d.inter == kSkipped);
  auto mergeIdx = [&]() {
    cabac->EncodeBin(kCtxMergeIdx, d.mergeIdx > 0);
    const int bins = std::min<int>(d.mergeIdx + 1, kMaxMergeCand - 1);
    for (int i = 1; i < bins; ++i)
      cabac->EncodeBinBypass(i < d.mergeIdx ? ~0u : 0u);
  };
  if (d.inter == kSkipped) {
    mergeIdx();
    MarkUnits(x, y, log2, false, m_deltaCoded ? m_qp : m_qpPred,
              UnitInfo::kInter | UnitInfo::kSkip);
    return;
  }
  cabac->EncodeBin(kCtxPredMode, 0);
  cabac->EncodeBin(kCtxPartMode, 1);
  cabac->EncodeBin(kCtxMergeFlag, d.inter == kMerged);
  if (d.inter == kMerged) {
    mergeIdx();
  } else {
    const int refs = m_pic->refCount;
    if (refs > 1) {
      const int cMax = refs - 1, idx = d.motion.refIdx;
      for (int i = 0; i < std::min(idx + 1, cMax); ++i) {
        const int bin = i < idx ? 1 : 0;
        if (i < 2)
          cabac->EncodeBin(kCtxRefIdx + i, bin);
        else
          cabac->EncodeBinBypass(bin ? ~0u : 0u);
      }
    }
    WriteMvd(cabac, d.motion.mv[0] - mvp[d.mvpIdx][0], d.motion.mv[1] - mvp[d.mvpIdx][1]);
    cabac->EncodeBin(kCtxMvpIdx, d.mvpIdx);
    cabac->EncodeBin(kCtxRqtRootCbf, any);
  }
  if (any) {
    cabac->EncodeBin(kCtxCbfChroma, blocks[1].nz ? 1 : 0);
    cabac->EncodeBin(kCtxCbfChroma, blocks[2].nz ? 1 : 0);
    if (blocks[1].nz || blocks[2].nz)
      cabac->EncodeBin(kCtxCbfLuma + 1, blocks[0].nz ? 1 : 0);
    if (!m_deltaCoded)
      WriteQpDelta(cabac);
    for (int c = 0; c < 3; ++c)
      if (blocks[c].nz)
        WriteResidual(cabac, blocks[c], c);
  }
  MarkUnits(x, y, log2, blocks[0].nz != 0, m_deltaCoded ? m_qp : m_qpPred, UnitInfo::kInter);
}

void CtuCoder::SaveArea(int x, int y, int log2, int depth) {
  KeepArea(x, y, log2, &m_saved[depth], true);
}

void CtuCoder::KeepArea(int x, int y, int log2, Saved* saved, bool save) {
  Saved& s = *saved;
  const int N = 1 << log2;
  for (int c = 0; c < 3; ++c) {
    const int n = c ? N / 2 : N, px = c ? x / 2 : x, py = c ? y / 2 : y;
    for (int j = 0; j < n; ++j)
      if (save)
        std::memcpy(s.pel[c] + j * n, RecAt(c, px, py + j), n);
      else
        std::memcpy(RecAt(c, px, py + j), s.pel[c] + j * n, n);
  }
  const int n4 = N / 4;
  for (int j = 0; j < n4; ++j)
    for (int i = 0; i < n4; ++i)
      if (save)
        s.units[j * n4 + i] = UnitAt(x + 4 * i, y + 4 * j);
      else
        UnitAt(x + 4 * i, y + 4 * j) = s.units[j * n4 + i];
}

void CtuCoder::RestoreArea(int x, int y, int log2, int depth) {
  KeepArea(x, y, log2, &m_saved[depth], false);
}

uint32_t CtuCoder::SearchCu(int x, int y, int log2, int depth, int k) {
  if (x >= m_param->alignedW || y >= m_param->alignedH)
    return 0;
  const int size = 1 << log2;
  Decision& node = m_nodes[kNodeBase[depth] + k];
  const bool crosses = x + size > m_param->alignedW || y + size > m_param->alignedH;
  // A 64x64 CU is never coded intra as a whole, in P pictures it may be skipped.
  const bool canInter = m_pic->sliceType != 2 && m_pic->refCount > 0;
  const bool mustSplit = crosses || (log2 == 6 && !canInter);
  // The palette predictor follows the decisions: the CU's own forms are tried from the state
  // before it; the quarters leave theirs, which stays when the split is chosen.
  std::unique_ptr<PalettePredictor[]> states;
  if (m_rowPalette && log2 > 3) {
    states.reset(new PalettePredictor[3]);
    states[0] = m_searchPalette;  // before
  }
  auto chooseSplit = [&] {
    if (states)
      m_searchPalette = states[1];
  };
  if (canInter && !crosses) {
    Decision skip;
    uint32_t skipCost = 0;
    if (EarlySkip(x, y, log2, depth, &skip, &skipCost)) {
      node = skip;
      node.split = false;
      return log2 > 3 ? AddCost(skipCost, BitsCost(SplitFlagBits(x, y, depth, 0), m_lambda))
                      : skipCost;
    }
  }
  uint32_t splitCost = kNotEvaluated;
  if (log2 > 3) {
    const int h = size / 2;
    uint64_t sum = 0;
    uint32_t smallest = kNotEvaluated, largest = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t c =
          SearchCu(x + (i & 1) * h, y + (i >> 1) * h, log2 - 1, depth + 1, 4 * k + i);
      sum += c;
      smallest = std::min(smallest, c);
      largest = std::max(largest, c);
    }
    if (!crosses)
      sum += BitsCost(SplitFlagBits(x, y, depth, 1), m_lambda);
    splitCost = AddCost(sum, 0);
    // Fast decision: a 32x32 CU whose quarters differ this much is not tried whole.
    const bool uneven =
        m_param->fastDecision && log2 == 5 && static_cast<uint64_t>(largest) > 5ull * smallest;
    if (mustSplit || uneven) {
      node.split = true;
      return splitCost;
    }
    SaveArea(x, y, log2, depth);
    if (states) {
      states[1] = m_searchPalette;
      m_searchPalette = states[0];
    }
  }
  if (log2 == 6) {
    Decision skip;
    const uint32_t skipOnly = EvalInter(x, y, log2, depth, &skip, true);
    const uint32_t skipCost = AddCost(skipOnly, BitsCost(SplitFlagBits(x, y, depth, 0), m_lambda));
    if (skipOnly == kNotEvaluated || splitCost < skipCost) {
      RestoreArea(x, y, log2, depth);
      chooseSplit();
      node.split = true;
      return splitCost;
    }
    node = skip;
    node.split = false;
    return skipCost;
  }
  // P pictures: the best inter form first, kept aside while the intra forms are tried.
  Decision inter;
  uint32_t interCost = kNotEvaluated;
  const bool tryInter = canInter;
  bool interResidual = true;
  if (tryInter) {
    interCost = EvalInter(x, y, log2, depth, &inter, false, &interResidual);
    // Intra is tried only when the best inter form still carries a residual.
    if (!interResidual) {
      node = inter;
      node.split = false;
      if (log2 > 3) {
        interCost = AddCost(interCost, BitsCost(SplitFlagBits(x, y, depth, 0), m_lambda));
        if (splitCost < interCost) {
          RestoreArea(x, y, log2, depth);
          chooseSplit();
          node.split = true;
          return splitCost;
        }
      }
      return interCost;
    }
    KeepArea(x, y, log2, &m_interKeep, true);
  }
  Decision whole;
  uint32_t wholeCost = Eval2Nx2N(x, y, log2, depth, &whole);
  const bool nxnAllowed = m_pic->sliceType == 2 ? m_param->nxnIntra : m_param->nxnIntraP;
  if (log2 == 3 && nxnAllowed) {
    // Keep the 2Nx2N result aside while NxN is tried in place.
    alignas(16) uint8_t keep[3][64];
    for (int j = 0; j < 8; ++j)
      std::memcpy(keep[0] + 8 * j, RecAt(0, x, y + j), 8);
    for (int c = 1; c < 3; ++c)
      for (int j = 0; j < 4; ++j)
        std::memcpy(keep[c] + 4 * j, RecAt(c, x / 2, y / 2 + j), 4);
    Decision nxn;
    const uint32_t nxnCost = EvalNxN(x, y, depth, &nxn);
    if (nxnCost < wholeCost) {
      wholeCost = nxnCost;
      whole = nxn;
    } else {
      for (int j = 0; j < 8; ++j)
        std::memcpy(RecAt(0, x, y + j), keep[0] + 8 * j, 8);
      for (int c = 1; c < 3; ++c)
        for (int j = 0; j < 4; ++j)
          std::memcpy(RecAt(c, x / 2, y / 2 + j), keep[c] + 4 * j, 4);
      SetUnits(x, y, 3, depth, whole.mode[0]);
    }
  }
  // The palette gate: only CUs whose intra cost per sample is above the threshold of the
  // configured minimum QP.
  static const uint16_t kPaletteGate[52] = {
      0,  0,  0,  0,  0,  0,  0,   0,   1,   1,   1,   1,   1,   1,   1,   2,  2,  2,
      3,  3,  4,  4,  5,  6,  7,   8,   9,   11,  13,  15,  17,  20,  23,  27, 32, 37,
      44, 51, 60, 70, 82, 96, 112, 131, 153, 179, 209, 245, 286, 335, 391, 458};
  if (PaletteCoded(log2) && log2 >= 4 && !m_param->skipPalette &&
      wholeCost / (1u << (2 * log2)) > kPaletteGate[std::clamp(m_param->qpMin, 0, 51)]) {
    KeepArea(x, y, log2, &m_paletteKeep, true);
    Decision palette;
    const uint32_t paletteCost = EvalPalette(x, y, log2, depth, &palette);
    if (paletteCost < wholeCost) {
      wholeCost = paletteCost;
      whole = palette;
      if (states)
        states[2] = m_paletteAfterEval;
    } else {
      KeepArea(x, y, log2, &m_paletteKeep, false);
    }
  }
  if (tryInter && interCost != kNotEvaluated && interCost <= wholeCost) {
    KeepArea(x, y, log2, &m_interKeep, false);
    whole = inter;
    wholeCost = interCost;
  }
  if (log2 > 3)
    wholeCost = AddCost(wholeCost, BitsCost(SplitFlagBits(x, y, depth, 0), m_lambda));
  if (log2 > 3 && splitCost < wholeCost) {
    RestoreArea(x, y, log2, depth);
    chooseSplit();
    node.split = true;
    return splitCost;
  }
  if (whole.palette)
    m_searchPalette = states ? states[2] : m_paletteAfterEval;
  node = whole;
  node.split = false;
  return wholeCost;
}

template <class Sink>
void CtuCoder::WriteResidual(Sink* cabac, const Block& b, int c) {
  const int log2 = b.log2, N = 1 << log2;
  if (log2 == 2 && m_param->transformSkip)
    cabac->EncodeBin(kCtxTransformSkip + (c ? 1 : 0), b.ts ? 1 : 0);
  const uint16_t* scan = ScanOrder(log2, b.scanIdx);
  const int16_t* lv = b.levels;
  int last = N * N - 1;
  while (last > 0 && lv[scan[last]] == 0)
    --last;
  // last_sig_coeff prefixes and suffixes.
  static const uint8_t kGroupIdx[32] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7,
                                        8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9};
  static const uint8_t kMinInGroup[10] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24};
  int lx = scan[last] & (N - 1), ly = scan[last] >> log2;
  if (b.scanIdx == kScanVer)
    std::swap(lx, ly);
  const int ctxOffset = c ? 15 : 3 * (log2 - 2) + ((log2 - 1) >> 2);
  const int ctxShift = c ? log2 - 2 : (log2 + 1) >> 2;
  const int cMax = 2 * log2 - 1;
  const int gx = kGroupIdx[lx], gy = kGroupIdx[ly];
  for (int i = 0; i < gx; ++i)
    cabac->EncodeBin(kCtxLastX + ctxOffset + (i >> ctxShift), 1);
  if (gx < cMax)
    cabac->EncodeBin(kCtxLastX + ctxOffset + (gx >> ctxShift), 0);
  for (int i = 0; i < gy; ++i)
    cabac->EncodeBin(kCtxLastY + ctxOffset + (i >> ctxShift), 1);
  if (gy < cMax)
    cabac->EncodeBin(kCtxLastY + ctxOffset + (gy >> ctxShift), 0);
  if (gx > 3)
    cabac->EncodeBinsBypass(static_cast<uint32_t>(lx - kMinInGroup[gx]), (gx >> 1) - 1);
  if (gy > 3)
    cabac->EncodeBinsBypass(static_cast<uint32_t>(ly - kMinInGroup[gy]), (gy >> 1) - 1);

  static const uint8_t kCtxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
  const int sbW = N >> 2;
  uint8_t csbf[8][8] = {};
  const int lastSb = last >> 4;
  int prevC1 = 1;
  const int sigBase = kCtxSigCoeff + (c ? 27 : 0);
  for (int i = lastSb; i >= 0; --i) {
    const int xS = (scan[i * 16] & (N - 1)) >> 2, yS = (scan[i * 16] >> log2) >> 2;
    int right = (xS + 1 < sbW) ? csbf[xS + 1][yS] : 0;
    int below = (yS + 1 < sbW) ? csbf[xS][yS + 1] : 0;
    bool coded = true;
    bool inferDc = false;
    if (i < lastSb && i > 0) {
      bool any = false;
      for (int n = 0; n < 16; ++n)
        any |= lv[scan[i * 16 + n]] != 0;
      cabac->EncodeBin(kCtxCodedSubBlock + (c ? 2 : 0) + std::min(right + below, 1), any ? 1 : 0);
      coded = any;
      inferDc = true;
    }
    csbf[xS][yS] = coded ? 1 : 0;
    if (!coded)
      continue;
    const int prevCsbf = right | (below << 1);
    const int top = (i == lastSb) ? last - 1 : i * 16 + 15;
    int absv[16], sgn[16], cnt = 0;
    int firstPos = -1, lastPos = -1;
    if (i == lastSb) {
      const int v = lv[scan[last]];
      absv[cnt] = std::abs(v);
      sgn[cnt] = v < 0;
      ++cnt;
      lastPos = last;
      firstPos = last;
    }
    for (int n = top; n >= i * 16; --n) {
      const int pos = scan[n];
      const int v = lv[pos];
      const int xC = pos & (N - 1), yC = pos >> log2;
      const bool sig = v != 0;
      if (n == i * 16 && inferDc) {
        // Not written: inferred 1 when no other flag of the sub-block was set.
      } else {
        int sigCtx;
        if (log2 == 2) {
          sigCtx = kCtxIdxMap[(yC << 2) + xC];
        } else if (xC + yC == 0) {
          sigCtx = 0;
        } else {
          const int xP = xC & 3, yP = yC & 3;
          if (prevCsbf == 0)
            sigCtx = (xP + yP == 0) ? 2 : (xP + yP < 3) ? 1 : 0;
          else if (prevCsbf == 1)
            sigCtx = yP == 0 ? 2 : (yP == 1 ? 1 : 0);
          else if (prevCsbf == 2)
            sigCtx = xP == 0 ? 2 : (xP == 1 ? 1 : 0);
          else
            sigCtx = 2;
          if (c == 0) {
            if (xS + yS > 0)
              sigCtx += 3;
            sigCtx += log2 == 3 ? (b.scanIdx == 0 ? 9 : 15) : 21;
          } else {
            sigCtx += log2 == 3 ? 9 : 12;
          }
        }
        cabac->EncodeBin(sigBase + sigCtx, sig ? 1 : 0);
        if (sig)
          inferDc = false;
      }
      if (sig) {
        absv[cnt] = std::abs(v);
        sgn[cnt] = v < 0;
        ++cnt;
        if (lastPos < 0)
          lastPos = n;
        firstPos = n;
      }
    }
    if (cnt == 0)
      continue;
    int ctxSet = (i == 0 || c > 0) ? 0 : 2;
    if (prevC1 == 0)
      ++ctxSet;
    int c1 = 1;
    int firstC2 = -1;
    const int g1Base = c ? kCtxGreater1 + 16 : kCtxGreater1;
    for (int n = 0; n < cnt && n < 8; ++n) {
      const int flag = absv[n] > 1;
      cabac->EncodeBin(g1Base + 4 * ctxSet + c1, flag);
      if (flag) {
        c1 = 0;
        if (firstC2 < 0)
          firstC2 = n;
      } else if (c1 > 0 && c1 < 3) {
        ++c1;
      }
    }
    prevC1 = c1;
    if (firstC2 >= 0)
      cabac->EncodeBin((c ? kCtxGreater2 + 4 : kCtxGreater2) + ctxSet, absv[firstC2] > 2);
    const bool hide = m_param->signHiding && lastPos - firstPos > 3;
    uint32_t signs = 0;
    const int nSigns = hide ? cnt - 1 : cnt;
    for (int n = 0; n < nSigns; ++n)
      signs = (signs << 1) | static_cast<uint32_t>(sgn[n]);
    cabac->EncodeBinsBypass(signs, nSigns);
    if (c1 == 0 || cnt > 8) {
      int k = 0;
      bool firstTwo = true;
      for (int n = 0; n < cnt; ++n) {
        const int base = n < 8 ? (firstTwo ? 3 : 2) : 1;
        const int a = absv[n];
        if (a >= base) {
          const uint32_t v = static_cast<uint32_t>(a - base);
          if (v < (3u << k)) {
            const int len = static_cast<int>(v >> k);
            cabac->EncodeBinsBypass((1u << (len + 1)) - 2, len + 1);
            if (k)
              cabac->EncodeBinsBypass(v & ((1u << k) - 1), k);
          } else {
            uint32_t r = v - (3u << k);
            int len = k;
            while (r >= (1u << len)) {
              r -= 1u << len;
              ++len;
            }
            const int ones = len - k + 3;
            // ones one-bins and a zero-bin, then len bits of r.
            if (ones + 1 <= 32)
              cabac->EncodeBinsBypass(((1ull << (ones + 1)) - 2) & 0xFFFFFFFFu, ones + 1);
            if (len)
              cabac->EncodeBinsBypass(r, len);
          }
          if (a > (3 << k) && k < 4)
            ++k;
        }
        if (a >= 2)
          firstTwo = false;
      }
    }
  }
}

template <class Sink>
void CtuCoder::CodeCu(int x, int y, int log2, int depth, int k, Sink* cabac) {
  if (x >= m_param->alignedW || y >= m_param->alignedH)
    return;
  const int size = 1 << log2;
  const Decision& node = m_nodes[kNodeBase[depth] + k];
  const bool crosses = x + size > m_param->alignedW || y + size > m_param->alignedH;
  bool split = log2 > 3 && (crosses || node.split);
  if (log2 > 3 && !crosses)
    cabac->EncodeBin(kCtxSplitCu + SplitCtxInc(x, y, depth), split ? 1 : 0);
  if (split) {
    const int h = size / 2;
    for (int i = 0; i < 4; ++i)
      CodeCu(x + (i & 1) * h, y + (i >> 1) * h, log2 - 1, depth + 1, 4 * k + i, cabac);
    return;
  }
  if (node.inter != kIntra) {
    CodeInterCu(x, y, log2, depth, node, cabac);
    return;
  }
  if (m_pic->sliceType != 2) {
    cabac->EncodeBin(kCtxSkip + SkipCtxInc(x, y), 0);
    cabac->EncodeBin(kCtxPredMode, 1);
  }
  if (PaletteCoded(log2)) {
    cabac->EncodeBin(kCtxPaletteMode, node.palette ? 1 : 0);
    if (node.palette) {
      CodePaletteCu(x, y, log2, depth, cabac);
      return;
    }
  }
  const bool nxn = log2 == 3 && node.nxn;
  if (log2 == 3)
    cabac->EncodeBin(kCtxPartMode, nxn ? 0 : 1);
  const int parts = nxn ? 4 : 1;
  const int puLog2 = nxn ? 2 : log2;
  int mpmIdx[4], rem[4];
  for (int i = 0; i < parts; ++i) {
    const int px = x + (i & 1) * 4, py = y + (i >> 1) * 4;
    int cand[3];
    Mpms(px, py, cand);
    mpmIdx[i] = MpmIndex(node.mode[i], cand);
    rem[i] = mpmIdx[i] == 3 ? RemMode(node.mode[i], cand) : 0;
    SetUnits(px, py, puLog2, depth, node.mode[i]);
  }
  for (int i = 0; i < parts; ++i)
    cabac->EncodeBin(kCtxPrevIntraLuma, mpmIdx[i] < 3 ? 1 : 0);
  for (int i = 0; i < parts; ++i) {
    if (mpmIdx[i] == 0)
      cabac->EncodeBinsBypass(0, 1);
    else if (mpmIdx[i] == 1)
      cabac->EncodeBinsBypass(2, 2);
    else if (mpmIdx[i] == 2)
      cabac->EncodeBinsBypass(3, 2);
    else
      cabac->EncodeBinsBypass(static_cast<uint32_t>(rem[i]), 5);
  }
  cabac->EncodeBin(kCtxChromaMode, 0);  // chroma follows the luma mode
  if (m_pic->intraWritten && *m_pic->intraWritten) {
    const int modes[4] = {node.mode[0], node.mode[1], node.mode[2], node.mode[3]};
    (*m_pic->intraWritten)(m_pic->poc, x, y, log2, parts, modes);
  }
  Block luma[4], chroma[2];
  for (int i = 0; i < parts; ++i)
    CodeBlock(0, x + (i & 1) * 4, y + (i >> 1) * 4, puLog2, node.mode[i], &luma[i]);
  for (int c = 1; c < 3; ++c)
    CodeBlock(c, x >> 1, y >> 1, log2 - 1, node.mode[0], &chroma[c - 1]);
  cabac->EncodeBin(kCtxCbfChroma, chroma[0].nz ? 1 : 0);
  cabac->EncodeBin(kCtxCbfChroma, chroma[1].nz ? 1 : 0);
  const bool chromaCoded = chroma[0].nz || chroma[1].nz;
  for (int i = 0; i < parts; ++i) {
    cabac->EncodeBin(kCtxCbfLuma + (nxn ? 0 : 1), luma[i].nz ? 1 : 0);
    // The first transform unit of the CTU with a coded block carries the delta (for 4x4 luma
    // blocks the chroma flags of the 8x8 parent count).
    if (!m_deltaCoded && (luma[i].nz || chromaCoded))
      WriteQpDelta(cabac);
    if (luma[i].nz)
      WriteResidual(cabac, luma[i], 0);
  }
  for (int c = 0; c < 2; ++c)
    if (chroma[c].nz)
      WriteResidual(cabac, chroma[c], c + 1);
  // A CU before the one that carries the group's delta keeps the predicted QP.
  const int cuQp = m_deltaCoded ? m_qp : m_qpPred;
  for (int i = 0; i < parts; ++i)
    MarkUnits(x + (i & 1) * 4, y + (i >> 1) * 4, puLog2, luma[i].nz != 0, cuQp);
}

void CtuCoder::MarkUnits(int x, int y, int log2, bool coded, int qp, uint16_t extra) {
  // A block that is one transform and one prediction block: its left and top edges are both.
  const int n = 1 << (log2 - 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      uint16_t f = static_cast<uint16_t>(extra | (coded ? UnitInfo::kCoded : 0));
      if (i == 0)
        f |= UnitInfo::kTransformLeft | UnitInfo::kPredictionLeft;
      if (j == 0)
        f |= UnitInfo::kTransformTop | UnitInfo::kPredictionTop;
      UnitAt(x + 4 * i, y + 4 * j).SetMarks(f, qp);
    }
}

template <class Sink>
void CtuCoder::WriteQpDelta(Sink* cabac) {
  // The delta that reaches the CTU's QP from the predictor, taken modulo 52 into -26..25.
  const int delta = ((m_qp - m_qpPred + 26 + 52) % 52) - 26;
  const int a = std::abs(delta);
  const int prefix = std::min(a, 5);
  for (int i = 0; i < prefix; ++i)
    cabac->EncodeBin(i == 0 ? kCtxCuQpDelta : kCtxCuQpDelta + 1, 1);
  if (prefix < 5)
    cabac->EncodeBin(prefix == 0 ? kCtxCuQpDelta : kCtxCuQpDelta + 1, 0);
  if (a >= 5) {
    // Zero-order Exp-Golomb suffix of |delta| - 5.
    uint32_t v = static_cast<uint32_t>(a - 5);
    int k = 0;
    while (v >= (1u << k)) {
      cabac->EncodeBinBypass(~0u);
      v -= 1u << k;
      ++k;
    }
    cabac->EncodeBinBypass(0);
    if (k)
      cabac->EncodeBinsBypass(v, k);
  }
  if (delta != 0)
    cabac->EncodeBinBypass(delta < 0 ? ~0u : 0u);
  m_deltaCoded = true;
}

void CtuCoder::EncodeCtu(const PictureContext& pic,
                         CEncCabacEngine* cabac,
                         int* qpPred,
                         CabacBinRecorder* record,
                         PalettePredictor* palette) {
  m_pic = &pic;
  m_rowPalette = m_palette.Ready() ? palette : nullptr;
  if (m_rowPalette)
    m_searchPalette = *m_rowPalette;
  m_param = pic.param;
  m_ctx = cabac->Contexts();
  m_counter.SetContexts(m_ctx);
  m_counter.Reset();
  const int cx = m_area.CtuX(), cy = m_area.CtuY();
  m_ctuX = cx;
  m_ctuY = cy;
  const bool intra = pic.sliceType == 2;
  m_qp = pic.ctuQp ? pic.ctuQp[cy * pic.param->ctuCols + cx] : pic.qp;
  m_qpPred = *qpPred;
  // One quantization group per CTU: its delta is still to be coded.
  m_deltaCoded = !pic.param->cuQpDelta;
  m_lambda = pic.lambdaTable[m_qp];
  m_sqrtLambda = pic.sqrtLambdaTable[m_qp];
  m_mvCost = pic.mvdCost ? pic.mvdCost->Row(pic.layer, m_qp, m_sqrtLambda)
                         : MvCostRow{nullptr, -1, m_sqrtLambda};
  m_qY = MakeQuantParams(m_qp, intra);
  m_qpC = ChromaQpOf(m_qp);
  m_qC = MakeQuantParams(m_qpC, intra);
  const uint32_t sq = m_sqrtLambda;
  const uint32_t b0 = WholeBits(m_ctx, kCtxPrevIntraLuma, 0);
  for (int m = 0; m < 35; ++m)
    m_modeCost[m] = sq * (b0 + 5);
  for (Decision& d : m_nodes)
    d = Decision();
  SearchCu(cx * 64, cy * 64, 6, 0, 0);
  m_deltaCoded = !pic.param->cuQpDelta;
  if (record) {
    record->Clear();
    CodeCu(cx * 64, cy * 64, 6, 0, 0, record);
  } else {
    CodeCu(cx * 64, cy * 64, 6, 0, 0, cabac);
  }
  if (pic.param->cuQpDelta && m_deltaCoded)
    *qpPred = m_qp;
}

}  // namespace h265_codec
