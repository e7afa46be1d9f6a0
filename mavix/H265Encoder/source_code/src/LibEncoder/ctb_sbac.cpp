#include "ctb_sbac.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "LibCommon/kernel_tables.h"
#include "cabac_engine.h"
#include "cu_md_common.h"

namespace h265_codec {

using namespace cu_md;

CCtbSbac::CCtbSbac(CtbData& ctb, CIntraMDFullSearch& intra, CInterMD& inter, CPaletteMD& palette)
    : m_ctb(ctb), m_intra(intra), m_inter(inter), m_paletteMd(palette) {}

void CCtbSbac::EncodeCtu(CSbacCommon<CEncCabacEngine>* cabac) {
  CodeCu(m_ctb.ctuX * 64, m_ctb.ctuY * 64, 6, 0, 0, cabac);
}

void CCtbSbac::EncodeCtu(CSbacCommon<CabacBinRecorder>* record) {
  CodeCu(m_ctb.ctuX * 64, m_ctb.ctuY * 64, 6, 0, 0, record);
}

template <class Sink>
void CCtbSbac::CodePaletteCu(int x, int y, int log2, int depth, Sink* cabac) {
  // The palette again, against the predictor the decoder holds here; palette_coding() through
  // the CU's sink, the group's QP delta before the escape values.
  m_paletteMd.PrepareCoding(x, y, log2, m_ctb.rowPalette);
  const PaletteCu& cu = m_paletteMd.Cu();
  cabac->EncodePLTMode(cu, *m_ctb.rowPalette, m_ctb.param->cuQpDelta && !m_ctb.deltaCoded,
                       [&] { WriteQpDelta(cabac); });
  UpdateColorList(cu, m_ctb.rowPalette);
  m_ctb.SetUnits(x, y, log2, depth, 1);
  m_ctb.MarkUnits(x, y, log2, false, m_ctb.deltaCoded ? m_ctb.qp : m_ctb.qpPred,
                  MinUnitInfo::kPalette);
}

template <class Sink>
void CCtbSbac::WriteMvd(Sink* cabac, int dx, int dy) {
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
void CCtbSbac::CodeInterCu(int x, int y, int log2, int depth, const CuData& node, Sink* cabac) {
  // The lists are derived again from the units as the decoder sees them.
  CuData d = node;
  PuData list[kMaxMergeCand];
  int16_t mvp[2][2] = {{0, 0}, {0, 0}};
  if (d.inter == kAmvp) {
    m_inter.BuildAmvpList(x, y, log2, d.motion.refIdx, mvp);
  } else {
    m_inter.BuildMergeList(x, y, log2, list);
    d.motion = list[d.mergeIdx];
  }
  Block blocks[3];
  m_inter.CodeInterForm(x, y, log2, depth, &d, blocks);
  const bool any = blocks[0].nz || blocks[1].nz || blocks[2].nz;
  // A merged CU left without residual is a skipped one.
  if (d.inter == kMerged && !any)
    d.inter = kSkipped;
  cabac->EncodeBin(kCtxSkip + m_ctb.SkipCtxInc(x, y), d.inter == kSkipped);
  auto mergeIdx = [&]() {
    cabac->EncodeBin(kCtxMergeIdx, d.mergeIdx > 0);
    const int bins = std::min<int>(d.mergeIdx + 1, kMaxMergeCand - 1);
    for (int i = 1; i < bins; ++i)
      cabac->EncodeBinBypass(i < d.mergeIdx ? ~0u : 0u);
  };
  if (d.inter == kSkipped) {
    mergeIdx();
    m_ctb.MarkUnits(x, y, log2, false, m_ctb.deltaCoded ? m_ctb.qp : m_ctb.qpPred,
                    MinUnitInfo::kInter | MinUnitInfo::kSkip);
    return;
  }
  cabac->EncodeBin(kCtxPredMode, 0);
  cabac->EncodeBin(kCtxPartMode, 1);
  cabac->EncodeBin(kCtxMergeFlag, d.inter == kMerged);
  if (d.inter == kMerged) {
    mergeIdx();
  } else {
    const int refs = m_ctb.pic->refCount;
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
    if (!m_ctb.deltaCoded)
      WriteQpDelta(cabac);
    for (int c = 0; c < 3; ++c)
      if (blocks[c].nz)
        WriteResidual(cabac, blocks[c], c);
  }
  m_ctb.MarkUnits(x, y, log2, blocks[0].nz != 0, m_ctb.deltaCoded ? m_ctb.qp : m_ctb.qpPred,
                  MinUnitInfo::kInter);
}

template <class Sink>
void CCtbSbac::WriteResidual(Sink* cabac, const Block& b, int c) {
  const int log2 = b.log2, N = 1 << log2;
  if (log2 == 2 && m_ctb.param->transformSkip)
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
    const bool hide = m_ctb.param->signHiding && lastPos - firstPos > 3;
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
void CCtbSbac::CodeCu(int x, int y, int log2, int depth, int k, Sink* cabac) {
  if (x >= m_ctb.param->alignedW || y >= m_ctb.param->alignedH)
    return;
  const int size = 1 << log2;
  const CuData& node = m_ctb.nodes[kNodeBase[depth] + k];
  const bool crosses = x + size > m_ctb.param->alignedW || y + size > m_ctb.param->alignedH;
  bool split = log2 > 3 && (crosses || node.split);
  if (log2 > 3 && !crosses)
    cabac->EncodeBin(kCtxSplitCu + m_ctb.SplitCtxInc(x, y, depth), split ? 1 : 0);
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
  if (m_ctb.pic->sliceType != 2) {
    cabac->EncodeBin(kCtxSkip + m_ctb.SkipCtxInc(x, y), 0);
    cabac->EncodeBin(kCtxPredMode, 1);
  }
  if (m_ctb.PaletteCoded(log2)) {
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
    m_intra.Mpms(px, py, cand);
    mpmIdx[i] = MpmIndex(node.mode[i], cand);
    rem[i] = mpmIdx[i] == 3 ? RemMode(node.mode[i], cand) : 0;
    m_ctb.SetUnits(px, py, puLog2, depth, node.mode[i]);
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
  if (m_ctb.pic->intraWritten && *m_ctb.pic->intraWritten) {
    const int modes[4] = {node.mode[0], node.mode[1], node.mode[2], node.mode[3]};
    (*m_ctb.pic->intraWritten)(m_ctb.pic->poc, x, y, log2, parts, modes);
  }
  Block luma[4], chroma[2];
  for (int i = 0; i < parts; ++i)
    m_intra.CodeBlock(0, x + (i & 1) * 4, y + (i >> 1) * 4, puLog2, node.mode[i], &luma[i]);
  for (int c = 1; c < 3; ++c)
    m_intra.CodeBlock(c, x >> 1, y >> 1, log2 - 1, node.mode[0], &chroma[c - 1]);
  cabac->EncodeBin(kCtxCbfChroma, chroma[0].nz ? 1 : 0);
  cabac->EncodeBin(kCtxCbfChroma, chroma[1].nz ? 1 : 0);
  const bool chromaCoded = chroma[0].nz || chroma[1].nz;
  for (int i = 0; i < parts; ++i) {
    cabac->EncodeBin(kCtxCbfLuma + (nxn ? 0 : 1), luma[i].nz ? 1 : 0);
    // The first transform unit of the CTU with a coded block carries the delta (for 4x4 luma
    // blocks the chroma flags of the 8x8 parent count).
    if (!m_ctb.deltaCoded && (luma[i].nz || chromaCoded))
      WriteQpDelta(cabac);
    if (luma[i].nz)
      WriteResidual(cabac, luma[i], 0);
  }
  for (int c = 0; c < 2; ++c)
    if (chroma[c].nz)
      WriteResidual(cabac, chroma[c], c + 1);
  // A CU before the one that carries the group's delta keeps the predicted QP.
  const int cuQp = m_ctb.deltaCoded ? m_ctb.qp : m_ctb.qpPred;
  for (int i = 0; i < parts; ++i)
    m_ctb.MarkUnits(x + (i & 1) * 4, y + (i >> 1) * 4, puLog2, luma[i].nz != 0, cuQp);
}

template <class Sink>
void CCtbSbac::WriteQpDelta(Sink* cabac) {
  // The delta that reaches the CTU's QP from the predictor, taken modulo 52 into -26..25.
  const int delta = ((m_ctb.qp - m_ctb.qpPred + 26 + 52) % 52) - 26;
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
  m_ctb.deltaCoded = true;
}

}  // namespace h265_codec
