#include "enc_ctb_md.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cu_md_common.h"

namespace h265_codec {

using namespace cu_md;

CEncCtbMD::CEncCtbMD(CtbData& ctb, CIntraMDFullSearch& intra, CInterMD& inter, CPaletteMD& palette)
    : m_ctb(ctb), m_intra(intra), m_inter(inter), m_palette(palette), m_saved(4) {}

void CEncCtbMD::SaveArea(int x, int y, int log2, int depth) {
  KeepArea(x, y, log2, &m_saved[depth], true);
}

void CEncCtbMD::KeepArea(int x, int y, int log2, Saved* saved, bool save) {
  Saved& s = *saved;
  const int N = 1 << log2;
  for (int c = 0; c < 3; ++c) {
    const int n = c ? N / 2 : N, px = c ? x / 2 : x, py = c ? y / 2 : y;
    for (int j = 0; j < n; ++j)
      if (save)
        std::memcpy(s.pel[c] + j * n, m_ctb.RecAt(c, px, py + j), n);
      else
        std::memcpy(m_ctb.RecAt(c, px, py + j), s.pel[c] + j * n, n);
  }
  const int n4 = N / 4;
  for (int j = 0; j < n4; ++j)
    for (int i = 0; i < n4; ++i)
      if (save)
        s.units[j * n4 + i] = m_ctb.UnitAt(x + 4 * i, y + 4 * j);
      else
        m_ctb.UnitAt(x + 4 * i, y + 4 * j) = s.units[j * n4 + i];
}

void CEncCtbMD::RestoreArea(int x, int y, int log2, int depth) {
  KeepArea(x, y, log2, &m_saved[depth], false);
}

uint32_t CEncCtbMD::SearchCu(int x, int y, int log2, int depth, int k) {
  if (x >= m_ctb.param->alignedW || y >= m_ctb.param->alignedH)
    return 0;
  const int size = 1 << log2;
  CuData& node = m_ctb.nodes[kNodeBase[depth] + k];
  const bool crosses = x + size > m_ctb.param->alignedW || y + size > m_ctb.param->alignedH;
  // A 64x64 CU is never coded intra as a whole, in P pictures it may be skipped.
  const bool canInter = m_ctb.pic->sliceType != 2 && m_ctb.pic->refCount > 0;
  const bool mustSplit = crosses || (log2 == 6 && !canInter);
  // The palette predictor follows the decisions: the CU's own forms are tried from the state
  // before it; the quarters leave theirs, which stays when the split is chosen.
  std::unique_ptr<PalettePredictor[]> states;
  if (m_ctb.rowPalette && log2 > 3) {
    states.reset(new PalettePredictor[3]);
    states[0] = m_ctb.searchPalette;  // before
  }
  auto chooseSplit = [&] {
    if (states)
      m_ctb.searchPalette = states[1];
  };
  if (canInter && !crosses) {
    CuData skip;
    uint32_t skipCost = 0;
    if (m_inter.EarlySkip(x, y, log2, depth, &skip, &skipCost)) {
      node = skip;
      node.split = false;
      return log2 > 3 ? AddCost(skipCost, m_ctb.counter.CountSplitFlag(
                                              m_ctb.SplitCtxInc(x, y, depth), 0, m_ctb.lambda))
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
      sum += m_ctb.counter.CountSplitFlag(m_ctb.SplitCtxInc(x, y, depth), 1, m_ctb.lambda);
    splitCost = AddCost(sum, 0);
    // Fast decision: a 32x32 CU whose quarters differ this much is not tried whole.
    const bool uneven =
        m_ctb.param->fastDecision && log2 == 5 && static_cast<uint64_t>(largest) > 5ull * smallest;
    if (mustSplit || uneven) {
      node.split = true;
      return splitCost;
    }
    SaveArea(x, y, log2, depth);
    if (states) {
      states[1] = m_ctb.searchPalette;
      m_ctb.searchPalette = states[0];
    }
  }
  if (log2 == 6) {
    CuData skip;
    const uint32_t skipOnly = m_inter.EvalInter(x, y, log2, depth, &skip, true);
    const uint32_t skipCost = AddCost(
        skipOnly, m_ctb.counter.CountSplitFlag(m_ctb.SplitCtxInc(x, y, depth), 0, m_ctb.lambda));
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
  CuData inter;
  uint32_t interCost = kNotEvaluated;
  const bool tryInter = canInter;
  bool interResidual = true;
  if (tryInter) {
    interCost = m_inter.EvalInter(x, y, log2, depth, &inter, false, &interResidual);
    // Intra is tried only when the best inter form still carries a residual.
    if (!interResidual) {
      node = inter;
      node.split = false;
      if (log2 > 3) {
        interCost = AddCost(interCost, m_ctb.counter.CountSplitFlag(m_ctb.SplitCtxInc(x, y, depth),
                                                                    0, m_ctb.lambda));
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
  CuData whole;
  uint32_t wholeCost = m_intra.Eval2Nx2N(x, y, log2, depth, &whole);
  const bool nxnAllowed =
      m_ctb.pic->sliceType == 2 ? m_ctb.param->nxnIntra : m_ctb.param->nxnIntraP;
  if (log2 == 3 && nxnAllowed) {
    // Keep the 2Nx2N result aside while NxN is tried in place.
    alignas(16) uint8_t keep[3][64];
    for (int j = 0; j < 8; ++j)
      std::memcpy(keep[0] + 8 * j, m_ctb.RecAt(0, x, y + j), 8);
    for (int c = 1; c < 3; ++c)
      for (int j = 0; j < 4; ++j)
        std::memcpy(keep[c] + 4 * j, m_ctb.RecAt(c, x / 2, y / 2 + j), 4);
    CuData nxn;
    const uint32_t nxnCost = m_intra.EvalNxN(x, y, depth, &nxn);
    if (nxnCost < wholeCost) {
      wholeCost = nxnCost;
      whole = nxn;
    } else {
      for (int j = 0; j < 8; ++j)
        std::memcpy(m_ctb.RecAt(0, x, y + j), keep[0] + 8 * j, 8);
      for (int c = 1; c < 3; ++c)
        for (int j = 0; j < 4; ++j)
          std::memcpy(m_ctb.RecAt(c, x / 2, y / 2 + j), keep[c] + 4 * j, 4);
      m_ctb.SetUnits(x, y, 3, depth, whole.mode[0]);
    }
  }
  // The palette gate: only CUs whose intra cost per sample is above the threshold of the
  // configured minimum QP.
  static const uint16_t kPaletteGate[52] = {
      0,  0,  0,  0,  0,  0,  0,   0,   1,   1,   1,   1,   1,   1,   1,   2,  2,  2,
      3,  3,  4,  4,  5,  6,  7,   8,   9,   11,  13,  15,  17,  20,  23,  27, 32, 37,
      44, 51, 60, 70, 82, 96, 112, 131, 153, 179, 209, 245, 286, 335, 391, 458};
  if (m_ctb.PaletteCoded(log2) && log2 >= 4 && !m_ctb.param->skipPalette &&
      wholeCost / (1u << (2 * log2)) > kPaletteGate[std::clamp(m_ctb.param->qpMin, 0, 51)]) {
    KeepArea(x, y, log2, &m_paletteKeep, true);
    CuData palette;
    const uint32_t paletteCost = m_palette.EvalPalette(x, y, log2, depth, &palette);
    if (paletteCost < wholeCost) {
      wholeCost = paletteCost;
      whole = palette;
      if (states)
        states[2] = m_ctb.paletteAfterEval;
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
    wholeCost = AddCost(
        wholeCost, m_ctb.counter.CountSplitFlag(m_ctb.SplitCtxInc(x, y, depth), 0, m_ctb.lambda));
  if (log2 > 3 && splitCost < wholeCost) {
    RestoreArea(x, y, log2, depth);
    chooseSplit();
    node.split = true;
    return splitCost;
  }
  if (whole.palette)
    m_ctb.searchPalette = states ? states[2] : m_ctb.paletteAfterEval;
  node = whole;
  node.split = false;
  return wholeCost;
}

}  // namespace h265_codec
