// The syntax writer of one CTU: once its modes are decided, the coding quadtree with its split
// flags, each CU (intra, inter, palette) with its prediction data, coded block flags, QP delta and
// residuals. Each decided CU is coded again as the decoder sees it (its merge and AMVP lists from
// the units in place), so its reconstruction and units are those the writer wrote.
#pragma once

#include "cabac_engine.h"
#include "ctb_data.h"
#include "enc_cu_md.h"
#include "inter_md.h"
#include "intra_md.h"
#include "palette_md.h"
#include "sbac_common.h"

namespace h265_codec {

class CCtbSbac {
 public:
  CCtbSbac(CtbData& ctb, CIntraMDFullSearch& intra, CInterMD& inter, CPaletteMD& palette);
  CCtbSbac(const CCtbSbac&) = delete;
  CCtbSbac& operator=(const CCtbSbac&) = delete;
  // The CTU's coding tree (without end_of_slice_segment_flag), to the engine or to a recorder of
  // its bins for later.
  void EncodeCtu(CSbacCommon<CEncCabacEngine>* cabac);
  void EncodeCtu(CSbacCommon<CabacBinRecorder>* record);

 private:
  using Block = CEncCuMd::Block;
  // Sink: the CABAC engine, or a recorder of the bins.
  template <class Sink>
  void CodeCu(int x, int y, int log2, int depth, int node, Sink* cabac);
  template <class Sink>
  void CodeInterCu(int x, int y, int log2, int depth, const CuData& node, Sink* cabac);
  template <class Sink>
  void CodePaletteCu(int x, int y, int log2, int depth, Sink* cabac);
  template <class Sink>
  void WriteMvd(Sink* cabac, int dx, int dy);
  template <class Sink>
  void WriteResidual(Sink* cabac, const Block& b, int c);
  template <class Sink>
  void WriteQpDelta(Sink* cabac);

  CtbData& m_ctb;
  CIntraMDFullSearch& m_intra;
  CInterMD& m_inter;
  CPaletteMD& m_paletteMd;
};

}  // namespace h265_codec
