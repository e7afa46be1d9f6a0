#include "ctu_coder.h"

#include <algorithm>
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

bool CtuCoder::AttachWorkArea(MemPool* pool) {
  return m_area.Attach(pool);
}

CtuCoder* CtuCoder::Clone() const {
  auto* c = new (std::nothrow) CtuCoder();
  if (c && !c->AttachWorkArea(m_area.Pool())) {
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
    const uint8_t* r = UseFilteredRef(log2, m) ? filt : ref;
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
  if (c == 0 && UseFilteredRef(log2, mode)) {
    uint8_t* filt = filtBuf + 2 * N;
    FilterRef(ref, filt, N);
    r = filt;
  }
  alignas(16) uint8_t pred[32 * 32];
  if (c == 0)
    g_IntraPredFunction[log2 - 2][mode](pred, N, r, mode, log2, true);
  else
    g_IntraPredFunction2[log2 - 2][mode](pred, N, r, mode, log2, false);
  const uint8_t* s = SourceAt(c, x, y);
  const int ss = kWorkStride[c];
  alignas(16) int16_t res[32 * 32], coef[32 * 32], deq[32 * 32];
  int32_t rem[32 * 32];
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i)
      res[j * N + i] = static_cast<int16_t>(s[j * ss + i] - pred[j * N + i]);
  const int tIdx = (c == 0 && log2 == 2) ? 0 : log2 - 1;
  g_FwdTransformFunction[tIdx](res, coef, N, N, m_scratch);
  const QuantParams& q = c ? m_qC : m_qY;
  const int shift = q.qbitsBase - log2;
  int nz = g_QuantFunction[log2 - 2](coef, out->levels, N, q.scale, q.roundingFactor << (shift - 9),
                                     shift, rem);
  out->log2 = log2;
  out->scanIdx = IntraScanIdx(log2, c, mode);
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
  return g_SseFunction[log2 - 2](s, d, ss, ds);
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
  if (log2 == 3)
    bits += BinPrice(m_ctx, kCtxPartMode, d.nxn ? 0 : 1);
  bits += BinPrice(m_ctx, kCtxChromaMode, 0);
  return bits;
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

void CtuCoder::SaveArea(int x, int y, int log2, int depth) {
  Saved& s = m_saved[depth];
  const int N = 1 << log2;
  for (int c = 0; c < 3; ++c) {
    const int n = c ? N / 2 : N, px = c ? x / 2 : x, py = c ? y / 2 : y;
    for (int j = 0; j < n; ++j)
      std::memcpy(s.pel[c] + j * n, RecAt(c, px, py + j), n);
  }
  const int n4 = N / 4;
  for (int j = 0; j < n4; ++j)
    for (int i = 0; i < n4; ++i)
      s.units[j * n4 + i] = UnitAt(x + 4 * i, y + 4 * j);
}

void CtuCoder::RestoreArea(int x, int y, int log2, int depth) {
  const Saved& s = m_saved[depth];
  const int N = 1 << log2;
  for (int c = 0; c < 3; ++c) {
    const int n = c ? N / 2 : N, px = c ? x / 2 : x, py = c ? y / 2 : y;
    for (int j = 0; j < n; ++j)
      std::memcpy(RecAt(c, px, py + j), s.pel[c] + j * n, n);
  }
  const int n4 = N / 4;
  for (int j = 0; j < n4; ++j)
    for (int i = 0; i < n4; ++i)
      UnitAt(x + 4 * i, y + 4 * j) = s.units[j * n4 + i];
}

uint32_t CtuCoder::SearchCu(int x, int y, int log2, int depth, int k) {
  if (x >= m_param->alignedW || y >= m_param->alignedH)
    return 0;
  const int size = 1 << log2;
  Decision& node = m_nodes[kNodeBase[depth] + k];
  const bool crosses = x + size > m_param->alignedW || y + size > m_param->alignedH;
  // A 64x64 CU is never coded intra as a whole.
  const bool mustSplit = crosses || log2 == 6;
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
  if (log2 > 3)
    wholeCost = AddCost(wholeCost, BitsCost(SplitFlagBits(x, y, depth, 0), m_lambda));
  if (log2 > 3 && splitCost < wholeCost) {
    RestoreArea(x, y, log2, depth);
    node.split = true;
    return splitCost;
  }
  node = whole;
  node.split = false;
  return wholeCost;
}

template <class Sink>
void CtuCoder::WriteResidual(Sink* cabac, const Block& b, int c) {
  const int log2 = b.log2, N = 1 << log2;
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
  if (m_pic->sliceType != 2) {
    cabac->EncodeBin(kCtxSkip, 0);  // no CU of the picture is skipped
    cabac->EncodeBin(kCtxPredMode, 1);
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

void CtuCoder::MarkUnits(int x, int y, int log2, bool coded, int qp) {
  // Intra: every transform block is a prediction block too.
  const int n = 1 << (log2 - 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      uint16_t f = coded ? UnitInfo::kCoded : 0;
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
                         CabacBinRecorder* record) {
  m_pic = &pic;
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
