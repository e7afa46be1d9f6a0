#include "palette_md.h"

#include <new>

#include "LibCommon/kernel_tables.h"
#include "cu_md_common.h"

namespace h265_codec {

using namespace cu_md;

bool CPaletteMD::Create(MemPool* pool) {
  m_paletteCu.reset(new (std::nothrow) PaletteCu());
  return m_paletteCu && m_palette.Create(pool) == 0;
}

PaletteSource CPaletteMD::PaletteSourceAt(int x, int y, int log2) const {
  PaletteSource s;
  s.y = m_ctb.SourceAt(0, x, y);
  s.cb = m_ctb.SourceAt(1, x / 2, y / 2);
  s.cr = m_ctb.SourceAt(2, x / 2, y / 2);
  s.yStride = kWorkStride[0];
  s.cStride = kWorkStride[1];
  s.log2 = log2;
  return s;
}

void CPaletteMD::RebuildPalette(int x, int y, int log2, const PaletteCu& cu) {
  (void)log2;
  ReconstructPaletteLuma(cu, m_ctb.qp, m_ctb.RecAt(0, x, y), kWorkStride[0]);
  ReconstructPaletteChroma(cu, m_ctb.qpC, m_ctb.RecAt(1, x / 2, y / 2),
                           m_ctb.RecAt(2, x / 2, y / 2), kWorkStride[1]);
}

uint32_t CPaletteMD::EvalPalette(int x, int y, int log2, int depth, CuData* d) {
  PaletteCu& cu = *m_paletteCu;
  PalettePredictor pred = m_ctb.searchPalette;
  const PaletteSource src = PaletteSourceAt(x, y, log2);
  if (!m_palette.DerivePalette(src, m_ctb.pic->qp, &pred, &cu))
    return kNotEvaluated;
  MapToPalette(src, m_ctb.qp, m_ctb.qpC, &cu);
  RebuildPalette(x, y, log2, cu);
  uint64_t sse = g_SseFunction[log2 - 2](m_ctb.SourceAt(0, x, y), m_ctb.RecAt(0, x, y),
                                         kWorkStride[0], kWorkStride[0]);
  for (int c = 1; c < 3; ++c)
    sse += g_SseFunction[log2 - 3](m_ctb.SourceAt(c, x / 2, y / 2), m_ctb.RecAt(c, x / 2, y / 2),
                                   kWorkStride[c], kWorkStride[c]);
  uint32_t bits = BinPrice(m_ctb.ctx, kCtxPaletteMode, 1);
  if (m_ctb.pic->sliceType != 2)
    bits += BinPrice(m_ctb.ctx, kCtxSkip, 0) + BinPrice(m_ctb.ctx, kCtxPredMode, 1);
  bits += m_ctb.counter.ComCountPLTMode(&cu, pred);
  m_ctb.paletteAfterEval = pred;
  UpdateColorList(cu, &m_ctb.paletteAfterEval);
  m_ctb.SetUnits(x, y, log2, depth, 1);
  m_ctb.MarkUnits(x, y, log2, false, m_ctb.qp, MinUnitInfo::kPalette);
  *d = CuData();
  d->palette = true;
  return AddCost(sse, BitsCost(bits, m_ctb.lambda));
}

void CPaletteMD::PrepareCoding(int x, int y, int log2, PalettePredictor* pred) {
  PaletteCu& cu = *m_paletteCu;
  const PaletteSource src = PaletteSourceAt(x, y, log2);
  if (!m_palette.DerivePalette(src, m_ctb.pic->qp, pred, &cu))
    cu.iColorCount = 0;
  MapToPalette(src, m_ctb.qp, m_ctb.qpC, &cu);
  SegmentPaletteRuns(&cu);
  RebuildPalette(x, y, log2, cu);
}

}  // namespace h265_codec
