// The palette mode decision of a CU: the palette derived from the CU's colours and the row's
// predictor, the samples mapped to it and reconstructed, the whole priced by the bit counter.
#pragma once

#include <cstdint>
#include <memory>

#include "enc_cu_md.h"
#include "palette_decide.h"
#include "palette_syntax.h"

namespace h265_codec {

class MemPool;

class CPaletteMD : public CEncCuMd {
 public:
  explicit CPaletteMD(CtbData& ctb) : CEncCuMd(ctb) {}
  // Takes the decider's buffers from the encoder's pool; false when they cannot be allocated.
  bool Create(MemPool* pool);
  bool Ready() const { return m_palette.Ready(); }
  // The CU as a palette CU from the search's predictor: its cost (kNotEvaluated when its colours
  // do not fit a palette), with the predictor's update in the CTU's paletteAfterEval.
  uint32_t EvalPalette(int x, int y, int log2, int depth, CuData* d);
  // The palette of the CU again, against the predictor the decoder holds (pred): the CU's
  // palette, indices and escapes in Cu() and its reconstruction in place.
  void PrepareCoding(int x, int y, int log2, PalettePredictor* pred);
  const PaletteCu& Cu() const { return *m_paletteCu; }

 private:
  PaletteSource PaletteSourceAt(int x, int y, int log2) const;
  void RebuildPalette(int x, int y, int log2, const PaletteCu& cu);

  PaletteDecider m_palette;
  std::unique_ptr<PaletteCu> m_paletteCu;
};

}  // namespace h265_codec
