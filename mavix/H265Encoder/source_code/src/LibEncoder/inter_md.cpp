#include "inter_md.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "LibCommon/interp.h"
#include "LibCommon/kernel_tables.h"
#include "cu_md_common.h"

namespace h265_codec {

using namespace cu_md;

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

int CInterMD::BuildMergeList(int x, int y, int log2, PuData list[5]) const {
  const int N = 1 << log2;
  auto fetch = [&](int xn, int yn, PuData* m) {
    if (!m_ctb.Available(xn, yn, x, y))
      return false;
    const MinUnitInfo& u = m_ctb.UnitAt(xn, yn);
    if (!u.interDir)
      return false;
    m->mv[0] = u.mv[0];
    m->mv[1] = u.mv[1];
    m->refIdx = u.refIdx;
    return true;
  };
  // Pruning compares with the neighbour's motion whenever it is available, kept or not.
  PuData a1, b1, b0, a0, b2;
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
  PuData col;
  if (TemporalCandidate(x, y, log2, 0, col.mv))
    list[n++] = col;
  for (int zero = 0; n < kMaxMergeCand; ++zero) {
    PuData z;
    z.refIdx = static_cast<int8_t>(zero < m_ctb.pic->refCount ? zero : 0);
    list[n++] = z;
  }
  return spatial;
}

void CInterMD::BuildAmvpList(int x, int y, int log2, int refIdx, int16_t out[2][2]) const {
  const int N = 1 << log2;
  const int refPoc = m_ctb.pic->refPoc[refIdx];
  auto unit = [&](int xn, int yn) -> const MinUnitInfo* {
    if (!m_ctb.Available(xn, yn, x, y))
      return nullptr;
    const MinUnitInfo& u = m_ctb.UnitAt(xn, yn);
    return u.interDir ? &u : nullptr;
  };
  const MinUnitInfo* a[2] = {unit(x - 1, y + N), unit(x - 1, y + N - 1)};
  const MinUnitInfo* b[3] = {unit(x + N, y - 1), unit(x + N - 1, y - 1), unit(x - 1, y - 1)};
  int16_t mvA[2] = {0, 0}, mvB[2] = {0, 0};
  bool hasA = false, hasB = false;
  const bool isScaled = a[0] || a[1];
  for (const MinUnitInfo* u : a)
    if (!hasA && u && m_ctb.pic->refPoc[u->refIdx] == refPoc) {
      mvA[0] = u->mv[0];
      mvA[1] = u->mv[1];
      hasA = true;
    }
  for (const MinUnitInfo* u : a)
    if (!hasA && u) {
      const int nbPoc = m_ctb.pic->refPoc[u->refIdx];
      mvA[0] = ScaleMv(u->mv[0], m_ctb.pic->poc, nbPoc, refPoc);
      mvA[1] = ScaleMv(u->mv[1], m_ctb.pic->poc, nbPoc, refPoc);
      hasA = true;
    }
  for (const MinUnitInfo* u : b)
    if (!hasB && u && m_ctb.pic->refPoc[u->refIdx] == refPoc) {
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
    for (const MinUnitInfo* u : b)
      if (!hasB && u) {
        const int nbPoc = m_ctb.pic->refPoc[u->refIdx];
        mvB[0] = ScaleMv(u->mv[0], m_ctb.pic->poc, nbPoc, refPoc);
        mvB[1] = ScaleMv(u->mv[1], m_ctb.pic->poc, nbPoc, refPoc);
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
  if (n < 2 && TemporalCandidate(x, y, log2, refIdx, col)) {
    out[n][0] = col[0];
    out[n][1] = col[1];
    ++n;
  }
  for (; n < 2; ++n)
    out[n][0] = out[n][1] = 0;
}

bool CInterMD::TemporalCandidate(int x, int y, int log2, int refIdx, int16_t mv[2]) const {
  if (!m_ctb.pic->colField)
    return false;
  const int N = 1 << log2;
  auto colUnit = [&](int xc, int yc) -> const MinUnitInfo* {
    // The collocated motion is read on its 16x16 grid.
    const MinUnitInfo& u =
        m_ctb.pic->colField[static_cast<size_t>((yc >> 4) << 2) * m_ctb.pic->fieldPitch +
                            ((xc >> 4) << 2)];
    return u.interDir ? &u : nullptr;
  };
  const MinUnitInfo* u = nullptr;
  const int xBr = x + N, yBr = y + N;
  // Bottom-right only inside the picture and in the same CTU row; else the centre.
  if ((y >> 6) == (yBr >> 6) && yBr < m_ctb.param->alignedH && xBr < m_ctb.param->alignedW)
    u = colUnit(xBr, yBr);
  if (!u)
    u = colUnit(x + N / 2, y + N / 2);
  if (!u)
    return false;
  const int colDiff = m_ctb.pic->colPoc - m_ctb.pic->colRefPoc[u->refIdx];
  const int curDiff = m_ctb.pic->poc - m_ctb.pic->refPoc[refIdx];
  for (int k = 0; k < 2; ++k)
    mv[k] = colDiff == curDiff ? u->mv[k] : ScaleMotionVector(u->mv[k], colDiff, curDiff);
  return true;
}

void CInterMD::PredictLuma(const PuData& m, int x, int y, int log2, uint8_t* dst) {
  const PlanePicture& ref = *m_ctb.pic->ref[m.refIdx];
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

void CInterMD::PredictPu(const PuData& m, int x, int y, int log2) {
  const PlanePicture& ref = *m_ctb.pic->ref[m.refIdx];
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

uint32_t CInterMD::MergeIdxBits(int idx) const {
  const int bins = std::min(idx + 1, kMaxMergeCand - 1);
  return BinPrice(m_ctb.ctx, kCtxMergeIdx, idx > 0) + (bins - 1) * kBitUnit;
}

int CInterMD::ChooseMvp(const int px[2],
                        const int py[2],
                        const uint32_t idxCost[2],
                        const std::function<uint32_t(int i)>& sadAt) {
  if (px[0] == px[1] && py[0] == py[1])
    return idxCost[1] < idxCost[0] ? 1 : 0;
  return AddCost(sadAt(1), idxCost[1]) < AddCost(sadAt(0), idxCost[0]) ? 1 : 0;
}

int CInterMD::RefineStep(const int offsets[8][2],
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

uint32_t CInterMD::MvpIdxCost(int idx) const {
  return m_ctb.counter.CountMvpFlag(idx, m_ctb.sqrtLambda);
}

uint32_t CInterMD::SearchMotion(int x,
                                int y,
                                int log2,
                                int refIdx,
                                const int16_t mvp[2][2],
                                bool refine,
                                PuData* best,
                                int* mvpIdx) {
  const int N = 1 << log2;
  const PlanePicture& ref = *m_ctb.pic->ref[refIdx];
  MotionSearchState s;
  s.src = m_ctb.SourceAt(0, x, y);
  s.log2Size = log2;
  s.ref = ref.Row(0, y) + x;
  s.refStride = ref.Stride(0);
  s.minX = -x;
  s.maxX = ref.Width() - N - x;
  s.minY = -y;
  s.maxY = ref.Height() - N - y;
  s.cost = m_ctb.mvCost;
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
  const int range = m_ctb.param->searchRange;
  CoarseStart(range, starts, 2, &s);
  uint32_t bestCost = IntegerMotionSearch(range, m_ctb.qp, m_ctb.param->skipCrossMe, &s);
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

void CInterMD::RefineMotion(int x,
                            int y,
                            int log2,
                            const int16_t pred[2],
                            PuData* best,
                            uint32_t* bestCost) {
  const int N = 1 << log2;
  const uint8_t* src = m_ctb.SourceAt(0, x, y);
  alignas(16) uint8_t predBlock[64 * 64];
  auto cost = [&](int mx, int my, uint32_t* sadOut) {
    PuData m = *best;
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
    const PlanePicture& ref = *m_ctb.pic->ref[best->refIdx];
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

void CInterMD::SetInterUnits(int x, int y, int log2, int depth, const PuData& m) {
  const int n = 1 << (log2 - 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      MinUnitInfo& u = m_ctb.UnitAt(x + 4 * i, y + 4 * j);
      // An inter neighbour counts as DC for the intra mode candidates.
      u.Set(depth, 1);
      u.mv[0] = m.mv[0];
      u.mv[1] = m.mv[1];
      u.refIdx = m.refIdx;
      u.interDir = 1;
    }
}

uint32_t CInterMD::CodeInterForm(int x, int y, int log2, int depth, CuData* d, Block blocks[3]) {
  PredictPu(d->motion, x, y, log2);
  const int N = 1 << log2;
  uint64_t sse = 0;
  if (d->inter == kSkipped) {
    for (int c = 0; c < 3; ++c) {
      const int n = c ? N / 2 : N, px = c ? x / 2 : x, py = c ? y / 2 : y;
      for (int j = 0; j < n; ++j)
        std::memcpy(m_ctb.RecAt(c, px, py + j), m_interPred[c] + j * n, n);
      sse += g_SseFunction[(c ? log2 - 1 : log2) - 2](
          m_ctb.SourceAt(c, px, py), m_ctb.RecAt(c, px, py), kWorkStride[c], kWorkStride[c]);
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
            g_SseFunction[l - 2](m_ctb.SourceAt(c, px, py), m_interPred[c], kWorkStride[c], n);
        const uint32_t bits = m_ctb.counter.CountBlock(&b.price, true, c, 0);
        if (ResidualDropped(predSse, planeSse, bits, m_ctb.lambda)) {
          b.nz = 0;
          b.ts = false;
          for (int j = 0; j < n; ++j)
            std::memcpy(m_ctb.RecAt(c, px, py + j), m_interPred[c] + j * n, n);
          planeSse = predSse;
        }
      }
      sse += planeSse;
    }
  }
  SetInterUnits(x, y, log2, depth, d->motion);
  return static_cast<uint32_t>(std::min<uint64_t>(sse, kNotEvaluated));
}

bool CInterMD::MergeCandidateInReach(int x, int y, const int16_t mv[2], int width, int height) {
  const int px = x + (mv[0] >> 2), py = y + (mv[1] >> 2);
  return px >= -67 && px <= width + 3 && py >= -67 && py <= height + 3;
}

bool CInterMD::ResidualDropped(uint32_t predSse,
                               uint32_t reconSse,
                               uint32_t fracBits,
                               uint32_t lambda) {
  return static_cast<uint64_t>(predSse) + lambda <
         reconSse + (static_cast<uint64_t>(lambda) * (fracBits >> 15)) / 2;
}

CInterMD::MergeRanking CInterMD::RankMergeCandidates(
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
    if (!r.zeroResidual && MayEndAsSkip(qp))
      r.zeroResidual = planeIsZero(0) && planeIsZero(1) && planeIsZero(2);
  }
  return r;
}

uint32_t CInterMD::SkipPrice(int x, int y, int mergeIdx) const {
  return m_ctb.counter.CountSkipCu(m_ctb.SkipCtxInc(x, y), mergeIdx, m_ctb.lambda, m_ctb.pic->qp);
}

CInterMD::MergeRanking CInterMD::BestMergeCandidate(int x,
                                                    int y,
                                                    int log2,
                                                    PuData list[5],
                                                    bool testZero) {
  BuildMergeList(x, y, log2, list);
  const int N = 1 << log2;
  auto cost = [&](int i) -> uint32_t {
    for (int k = 0; k < i; ++k)
      if (list[k] == list[i])
        return kNotEvaluated;  // the same prediction as an earlier, cheaper-indexed candidate
    if (!MergeCandidateInReach(x, y, list[i].mv, m_ctb.param->alignedW, m_ctb.param->alignedH))
      return kNotEvaluated;
    PredictPu(list[i], x, y, log2);
    uint64_t sse = 0;
    for (int c = 0; c < 3; ++c) {
      const int n = c ? N / 2 : N;
      sse += g_SseFunction[(c ? log2 - 1 : log2) - 2](
          m_ctb.SourceAt(c, c ? x / 2 : x, c ? y / 2 : y), m_interPred[c], kWorkStride[c], n);
    }
    return std::min(AddCost(sse, SkipPrice(x, y, i)), kNotEvaluated - 1);
  };
  auto planeIsZero = [&](int c) { return PlaneLeavesNoResidual(c, x, y, log2); };
  return RankMergeCandidates(kMaxMergeCand, testZero ? m_ctb.qp : 0, cost, planeIsZero);
}

uint32_t
CInterMD::EvalInter(int x, int y, int log2, int depth, CuData* d, bool skipOnly, bool* residual) {
  if (residual)
    *residual = false;
  const uint32_t noSkip = BinPrice(m_ctb.ctx, kCtxSkip + m_ctb.SkipCtxInc(x, y), 0) +
                          BinPrice(m_ctb.ctx, kCtxPredMode, 0) +
                          BinPrice(m_ctb.ctx, kCtxPartMode, 1);
  auto residualBits = [&](Block b[3], bool root) {
    CoeffPriceRecord* const recs[3] = {&b[0].price, &b[1].price, &b[2].price};
    const bool cbf[3] = {b[0].nz > 0, b[1].nz > 0, b[2].nz > 0};
    return m_ctb.counter.CountTransformTree(recs, cbf, root);
  };
  // Merge: the candidate of the lowest skip cost, then skipped or with its residual.
  PuData list[kMaxMergeCand];
  const int bestIdx = BestMergeCandidate(x, y, log2, list, false).best;
  Block blocks[3];
  CuData best;
  uint32_t bestCost = kNotEvaluated;
  auto consider = [&](const CuData& cand, uint32_t cost) {
    if (cost < bestCost) {
      bestCost = cost;
      best = cand;
    }
  };
  uint32_t sse = 0;
  if (bestIdx >= 0) {
    CuData skip;
    skip.inter = kSkipped;
    skip.mergeIdx = static_cast<uint8_t>(bestIdx);
    skip.motion = list[bestIdx];
    sse = CodeInterForm(x, y, log2, depth, &skip, blocks);
    consider(skip, AddCost(sse, SkipPrice(x, y, bestIdx)));
    if (skipOnly) {
      *d = skip;
      return bestCost;
    }
    // The best candidate with its residual too: with skip candidates alone 11 of the 12 fixed-QP
    // series of the benchmarks need 0.2-1.4 % more bits for the same PSNR-Y (pan +1.3 %, text
    // +0.7 %, palette off), and the rate-controlled clips 1-2.6 % more bytes at a lower PSNR-Y.
    // A skip that matches the source leaves the merged form no residual to code: it would be
    // dropped as it stands.
    CuData merge = skip;
    merge.inter = kMerged;
    const bool exact = sse == 0;
    if (!exact)
      sse = CodeInterForm(x, y, log2, depth, &merge, blocks);
    if (!exact && (blocks[0].nz || blocks[1].nz || blocks[2].nz))
      consider(merge, AddCost(sse, BitsCost(noSkip + BinPrice(m_ctb.ctx, kCtxMergeFlag, 1) +
                                                MergeIdxBits(bestIdx) + residualBits(blocks, false),
                                            m_ctb.lambda)));
  } else if (skipOnly) {
    // No merge candidate within reach: the CU cannot be skipped.
    return kNotEvaluated;
  }
  // AMVP on the nearest reference, from an integer search.
  int16_t mvp[2][2];
  // Each list-0 reference in turn, the cheapest (with its index price) kept.
  CuData amvp;
  amvp.inter = kAmvp;
  int mvpIdx = 0;
  uint32_t motionCost = kNotEvaluated;
  const bool refineEach =
      m_ctb.param->subSample && (m_ctb.pic->refCount == 1 || !m_ctb.param->refineBestOnly);
  // A skip or merge that no AMVP header undercuts, even with no error and no residual, leaves
  // the search nothing to find.
  const bool amvpMayWin = bestCost > BitsCost(m_ctb.counter.CountInterCuHeaderFloor(
                                                  m_ctb.SkipCtxInc(x, y), m_ctb.pic->refCount),
                                              m_ctb.lambda);
  for (int r = 0; amvpMayWin && r < m_ctb.pic->refCount; ++r) {
    int16_t p[2][2];
    BuildAmvpList(x, y, log2, r, p);
    PuData m;
    int mi = 0;
    uint32_t c = SearchMotion(x, y, log2, r, p, refineEach, &m, &mi);
    if (c == kNotEvaluated)
      continue;
    c = AddCost(c, m_ctb.counter.CountRefIdx(r, m_ctb.pic->refCount, m_ctb.sqrtLambda));
    if (c < motionCost) {
      motionCost = c;
      amvp.motion = m;
      mvpIdx = mi;
    }
  }
  if (motionCost != kNotEvaluated && m_ctb.param->subSample && !refineEach) {
    // Only the winning reference is refined.
    int16_t p[2][2];
    BuildAmvpList(x, y, log2, amvp.motion.refIdx, p);
    SearchMotion(x, y, log2, amvp.motion.refIdx, p, true, &amvp.motion, &mvpIdx);
  }
  if (motionCost != kNotEvaluated) {
    BuildAmvpList(x, y, log2, amvp.motion.refIdx, mvp);
    amvp.mvpIdx = static_cast<uint8_t>(mvpIdx);
    sse = CodeInterForm(x, y, log2, depth, &amvp, blocks);
    const uint32_t bits =
        m_ctb.counter.CountInterCuHeader(m_ctb.SkipCtxInc(x, y), amvp.motion.refIdx,
                                         m_ctb.pic->refCount, amvp.motion.mv[0] - mvp[mvpIdx][0],
                                         amvp.motion.mv[1] - mvp[mvpIdx][1], mvpIdx) +
        residualBits(blocks, true);
    consider(amvp, AddCost(sse, BitsCost(bits, m_ctb.lambda)));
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

uint32_t CInterMD::ZeroResidualThreshold(int c, int planeLog2, int qp) {
  // The quantiser's step by QP, round(128 x 2^((QP - 4) / 6)).
  static const std::array<uint32_t, 52> kStep = [] {
    std::array<uint32_t, 52> t{};
    for (int q = 0; q < 52; ++q)
      t[static_cast<size_t>(q)] =
          static_cast<uint32_t>(std::floor(128.0 * std::pow(2.0, (q - 4) / 6.0) + 0.5));
    return t;
  }();
  uint32_t factor;
  if (c == 0)
    factor = planeLog2 <= 4 ? 305 : (planeLog2 == 5 ? 160 : 90);
  else
    factor = planeLog2 == 2 ? 500 : 320;
  return (kStep[static_cast<size_t>(std::clamp(qp, 0, 51))] * factor + 1024) >> 11;
}

bool CInterMD::PlaneLeavesNoResidual(int c, int x, int y, int log2) {
  alignas(16) int16_t res[16 * 16], coef[16 * 16];
  const int n = c ? log2 - 1 : log2, N = 1 << n;
  // Test blocks of 4x4 as they are; of 8x8 (for planes of 8x8 and 16x16), 16x16 and 32x32 as the
  // half-size difference of their 2:1 averaged source and prediction, so that a 64x64 CU costs
  // four 16x16 transforms a plane.
  const int t = n == 2 ? 2 : (n <= 4 ? 3 : n - 1), T = 1 << t;
  const int h = n == 2 ? 2 : t - 1, H = 1 << h;
  const int px = c ? x / 2 : x, py = c ? y / 2 : y;
  const int ss = kWorkStride[c];
  const int limit = static_cast<int>(ZeroResidualThreshold(c, n, c ? m_ctb.qpC : m_ctb.qp));
  for (int by = 0; by < N; by += T)
    for (int bx = 0; bx < N; bx += T) {
      const uint8_t* s = m_ctb.SourceAt(c, px + bx, py + by);
      const uint8_t* p = m_interPred[c] + by * N + bx;
      for (int j = 0; j < H; ++j)
        for (int i = 0; i < H; ++i) {
          if (n == 2) {
            res[j * H + i] = static_cast<int16_t>(s[j * ss + i] - p[j * N + i]);
            continue;
          }
          const uint8_t* s2 = s + 2 * j * ss + 2 * i;
          const uint8_t* p2 = p + 2 * j * N + 2 * i;
          const int as = (s2[0] + s2[1] + s2[ss] + s2[ss + 1] + 2) >> 2;
          const int ap = (p2[0] + p2[1] + p2[N] + p2[N + 1] + 2) >> 2;
          res[j * H + i] = static_cast<int16_t>(as - ap);
        }
      g_FwdTransformFunction[h - 1](res, coef, H, H, m_ctb.scratch);
      for (int k = 0; k < H * H; ++k)
        if (std::abs(coef[k]) > limit)
          return false;
    }
  return true;
}

bool CInterMD::EarlySkip(int x, int y, int log2, int depth, CuData* d, uint32_t* cost) {
  // Above QP 16 a merge candidate whose prediction quantises to no residual at all in the three
  // planes ends the CU's search: it is skipped, with the cheapest candidate.
  // Where no candidate can end the CU, ranking them would be spent in vain.
  if (!MayEndAsSkip(m_ctb.qp))
    return false;
  PuData list[kMaxMergeCand];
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

}  // namespace h265_codec
