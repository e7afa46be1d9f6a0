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

void CIntraMDFullSearch::Mpms(int x, int y, int cand[3]) const {
  int a = 1, b = 1;
  if (x > 0)
    a = m_ctb.UnitAt(x - 1, y).Mode();
  if (y > 0 && ((y - 1) >> 6) == (y >> 6))
    b = m_ctb.UnitAt(x, y - 1).Mode();
  DeriveMpm(a, b, cand);
}

void CIntraMDFullSearch::LoadRef(int c, int x, int y, int log2, uint8_t* ref) {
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

CIntraMDFullSearch::RoughModeCost::RoughModeCost(CIntraMDFullSearch& md,
                                                 int x,
                                                 int y,
                                                 int log2,
                                                 const int cand[3])
    : m_md(md), m_log2(log2), m_src(md.m_ctb.SourceAt(0, x, y)) {
  const int N = 1 << log2;
  m_ref = m_refBuf + 2 * N;
  m_filt = m_filtBuf + 2 * N;
  md.LoadRef(0, x, y, log2, m_ref);
  FilterRef(m_ref, m_filt, N);
  for (int m = 0; m < 35; ++m)
    m_costs[m] = md.m_ctb.modeCost[m];
  // MPM prices.
  const uint32_t sq = md.m_ctb.sqrtLambda;
  const uint32_t b1 = md.m_ctb.counter.CountPrevIntraLumaPredFlag(1);
  for (int i = 0; i < 3; ++i)
    m_costs[cand[i]] = sq * (b1 + (i == 0 ? 1 : 2));
}

uint32_t CIntraMDFullSearch::RoughModeCost::operator()(int m) {
  const int N = 1 << m_log2;
  const uint8_t* r =
      !m_md.m_ctb.param->IntraSmoothingDisabled() && UseFilteredRef(m_log2, m) ? m_filt : m_ref;
  g_IntraPredFunction[m_log2 - 2][m](m_pred, N, r, m, m_log2, true);
  const uint32_t sad = g_SadFunction[m_log2 - 2](m_src, m_pred, kWorkStride[0], N, N);
  return AddCost(sad, m_costs[m]);
}

int CIntraMDFullSearch::RoughSearch(int x, int y, int log2, const int cand[3]) {
  RoughModeCost cost(*this, x, y, log2, cand);
  uint32_t bestCost = 0;
  return SearchAllModes(cost, &bestCost);
}

int CIntraMDFast::RoughSearch(int x, int y, int log2, const int cand[3]) {
  RoughModeCost cost(*this, x, y, log2, cand);
  uint32_t bestCost = 0;
  return SearchAroundGrid(cand, cost, &bestCost);
}

std::unique_ptr<CIntraMDFullSearch> CreateIntraMD(CtbData& ctb, bool fullSearch) {
  if (fullSearch)
    return std::make_unique<CIntraMDFullSearch>(ctb);
  return std::make_unique<CIntraMDFast>(ctb);
}

uint32_t CIntraMDFullSearch::CodeBlock(int c, int x, int y, int log2, int mode, Block* out) {
  const int N = 1 << log2;
  uint8_t refBuf[4 * 32 + 1], filtBuf[4 * 32 + 1];
  uint8_t* ref = refBuf + 2 * N;
  LoadRef(c, x, y, log2, ref);
  const uint8_t* r = ref;
  // With palette and in the range extensions profile the sequence disables intra smoothing.
  if (c == 0 && !m_ctb.param->IntraSmoothingDisabled() && UseFilteredRef(log2, mode)) {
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

uint32_t CIntraMDFullSearch::CuHeaderBits(int, int, int log2, int, const CuData& d) const {
  CBitCounterRough& count = m_ctb.counter;
  return count.CountIntraCuHeader(m_ctb.pic->sliceType != 2, m_ctb.PaletteCoded(log2), log2,
                                  d.nxn) +
         count.CountChromaMode();
}

uint32_t CIntraMDFullSearch::Eval2Nx2N(int x, int y, int log2, int depth, CuData* d) {
  int cand[3];
  Mpms(x, y, cand);
  const int mode = RoughSearch(x, y, log2, cand);
  d->nxn = false;
  d->mode[0] = static_cast<uint8_t>(mode);
  Block blocks[3];
  uint64_t sse = CodeBlock(0, x, y, log2, mode, &blocks[0]);
  m_ctb.SetUnits(x, y, log2, depth, mode);
  for (int c = 1; c < 3; ++c)
    sse += CodeBlock(c, x >> 1, y >> 1, log2 - 1, mode, &blocks[c]);
  CoeffPriceRecord* const recs[3] = {&blocks[0].price, &blocks[1].price, &blocks[2].price};
  const bool cbf[3] = {blocks[0].nz > 0, blocks[1].nz > 0, blocks[2].nz > 0};
  const uint32_t bits = CuHeaderBits(x, y, log2, depth, *d) + ModeBits(m_ctb.ctx, mode, cand) +
                        m_ctb.counter.CountTransformUnit(recs, cbf, false);
  return AddCost(sse, BitsCost(bits, m_ctb.lambda));
}

uint32_t CIntraMDFullSearch::EvalNxN(int x, int y, int depth, CuData* d) {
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
    bits += ModeBits(m_ctb.ctx, mode, cand) + m_ctb.counter.CountBlock(&b.price, b.nz > 0, 0, 1);
  }
  for (int c = 1; c < 3; ++c) {
    sse += CodeBlock(c, x >> 1, y >> 1, 2, d->mode[0], &b);
    bits += m_ctb.counter.CountBlock(&b.price, b.nz > 0, c, 0);
  }
  return AddCost(sse, BitsCost(bits, m_ctb.lambda));
}

}  // namespace h265_codec
