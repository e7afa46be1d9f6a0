#include "intra_md.h"

#include <algorithm>
#include <cstdlib>

#include "LibCommon/intra_pred.h"
#include "LibCommon/intra_ref.h"
#include "LibCommon/kernel_tables.h"
#include "cu_md_common.h"

namespace h265_codec {

using namespace cu_md;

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

namespace {
uint32_t ModeBits(const uint8_t* ctx, int mode, const int cand[3]) {
  const int idx = MpmIndex(mode, cand);
  if (idx == 3)
    return BinPrice(ctx, kCtxPrevIntraLuma, 0) + 5 * kBitUnit;
  return BinPrice(ctx, kCtxPrevIntraLuma, 1) + (idx == 0 ? 1 : 2) * kBitUnit;
}
}  // namespace

void CIntraMDFast::Mpms(int x, int y, int cand[3]) const {
  int a = 1, b = 1;
  if (x > 0)
    a = m_ctb.UnitAt(x - 1, y).Mode();
  if (y > 0 && ((y - 1) >> 6) == (y >> 6))
    b = m_ctb.UnitAt(x, y - 1).Mode();
  DeriveMpm(a, b, cand);
}

void CIntraMDFast::LoadRef(int c, int x, int y, int log2, uint8_t* ref) {
  const int N = 1 << log2;
  const int sh = c ? 1 : 0;
  const int lx = x << sh, ly = y << sh, ln = N << sh;
  const bool left = m_ctb.Available(lx - 1, ly, lx, ly);
  const bool above = m_ctb.Available(lx, ly - 1, lx, ly);
  int ar = 0, bl = 0;
  if (above)
    for (int k = 0; k < ln && m_ctb.Available(lx + ln + k, ly - 1, lx, ly); k += 4)
      ar += 4;
  if (left)
    for (int k = 0; k < ln && m_ctb.Available(lx - 1, ly + ln + k, lx, ly); k += 4)
      bl += 4;
  ar >>= sh;
  bl >>= sh;
  const int mask = (bl ? kAvailBelowLeft : 0) | (left ? kAvailLeft : 0) |
                   (above ? kAvailAbove : 0) | (ar ? kAvailAboveRight : 0);
  // Inside the CTU from its reconstruction, on its edges from the neighbours loaded with it.
  const int top = m_ctb.ctuY << (6 - sh), leftEdge = m_ctb.ctuX << (6 - sh);
  const uint8_t* abovePtr = nullptr;
  const uint8_t* leftPtr = nullptr;
  int leftStride = kWorkStride[c];
  uint8_t corner = 0;
  if (above)
    abovePtr = y > top ? m_ctb.RecAt(c, x, y - 1) : m_ctb.area.Above(c) + (x - leftEdge);
  if (left) {
    if (x > leftEdge) {
      leftPtr = m_ctb.RecAt(c, x - 1, y);
    } else {
      leftPtr = m_ctb.area.Left(c) + (y - top);
      leftStride = 1;
    }
  }
  if (left && above) {
    if (y > top && x > leftEdge)
      corner = *m_ctb.RecAt(c, x - 1, y - 1);
    else if (y > top)
      corner = m_ctb.area.Left(c)[y - top - 1];
    else
      corner = m_ctb.area.Above(c)[x - leftEdge - 1];
  }
  IntraPredLoadRefY(mask, abovePtr, leftPtr, leftStride, corner, ref, N, ar, bl);
}

int CIntraMDFast::RoughSearch(int x, int y, int log2, const int cand[3]) {
  const int N = 1 << log2;
  uint8_t refBuf[4 * 32 + 1], filtBuf[4 * 32 + 1];
  uint8_t* ref = refBuf + 2 * N;
  uint8_t* filt = filtBuf + 2 * N;
  LoadRef(0, x, y, log2, ref);
  FilterRef(ref, filt, N);
  const uint8_t* s = m_ctb.SourceAt(0, x, y);
  alignas(16) uint8_t pred[32 * 32];
  uint32_t costs[35];
  for (int m = 0; m < 35; ++m)
    costs[m] = m_ctb.modeCost[m];
  // MPM prices.
  const uint32_t sq = m_ctb.sqrtLambda;
  const uint32_t b1 = WholeBits(m_ctb.ctx, kCtxPrevIntraLuma, 1);
  for (int i = 0; i < 3; ++i)
    costs[cand[i]] = sq * (b1 + (i == 0 ? 1 : 2));
  auto evalMode = [&](int m) -> uint32_t {
    const uint8_t* r = !m_ctb.param->palette && UseFilteredRef(log2, m) ? filt : ref;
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

uint32_t CIntraMDFast::CodeBlock(int c, int x, int y, int log2, int mode, Block* out) {
  const int N = 1 << log2;
  uint8_t refBuf[4 * 32 + 1], filtBuf[4 * 32 + 1];
  uint8_t* ref = refBuf + 2 * N;
  LoadRef(c, x, y, log2, ref);
  const uint8_t* r = ref;
  // With palette the sequence disables intra smoothing.
  if (c == 0 && !m_ctb.param->palette && UseFilteredRef(log2, mode)) {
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

uint32_t CIntraMDFast::CuHeaderBits(int, int, int log2, int, const CuData& d) const {
  CBitCounterRough& count = m_ctb.counter;
  return count.CountIntraCuHeader(m_ctb.pic->sliceType != 2, m_ctb.PaletteCoded(log2), log2,
                                  d.nxn) +
         count.CountChromaMode();
}

uint32_t CIntraMDFast::Eval2Nx2N(int x, int y, int log2, int depth, CuData* d) {
  int cand[3];
  Mpms(x, y, cand);
  const int mode = RoughSearch(x, y, log2, cand);
  d->nxn = false;
  d->mode[0] = static_cast<uint8_t>(mode);
  Block b;
  uint64_t sse = CodeBlock(0, x, y, log2, mode, &b);
  m_ctb.SetUnits(x, y, log2, depth, mode);
  uint32_t bits = CuHeaderBits(x, y, log2, depth, *d) + ModeBits(m_ctb.ctx, mode, cand);
  bits += m_ctb.counter.CountCbf(b.nz, 0, 0);
  bits += CoeffBits(&b);
  for (int c = 1; c < 3; ++c) {
    sse += CodeBlock(c, x >> 1, y >> 1, log2 - 1, mode, &b);
    bits += m_ctb.counter.CountCbf(b.nz, c, 0);
    bits += CoeffBits(&b);
  }
  return AddCost(sse, BitsCost(bits, m_ctb.lambda));
}

uint32_t CIntraMDFast::EvalNxN(int x, int y, int depth, CuData* d) {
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
    m_ctb.SetUnits(px, py, 2, depth, mode);
    bits += ModeBits(m_ctb.ctx, mode, cand) + m_ctb.counter.CountCbf(b.nz, 0, 1);
    bits += CoeffBits(&b);
  }
  for (int c = 1; c < 3; ++c) {
    sse += CodeBlock(c, x >> 1, y >> 1, 2, d->mode[0], &b);
    bits += m_ctb.counter.CountCbf(b.nz, c, 0);
    bits += CoeffBits(&b);
  }
  return AddCost(sse, BitsCost(bits, m_ctb.lambda));
}

}  // namespace h265_codec
