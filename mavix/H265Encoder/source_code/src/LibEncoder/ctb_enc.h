// The encoder of one CTU: its working data, mode deciders and syntax writer; the CU quad-tree
// decided, then the decided CUs coded and written; and the CTU's SAO decision and application.
#pragma once

#include <cstdint>
#include <memory>

#include "ctb_data.h"
#include "ctb_sbac.h"
#include "ctu_work_area.h"
#include "enc_ctb_md.h"
#include "inter_md.h"
#include "intra_md.h"
#include "palette_md.h"
#include "sao_filter.h"

namespace h265_codec {

class CEncCabacEngine;
class CabacBinRecorder;
class MemPool;

class CCtbEnc {
 public:
  // fullIntraSearch: the intra decider tries every luma mode (else the fast search).
  explicit CCtbEnc(bool fullIntraSearch = false);
  ~CCtbEnc();
  CCtbEnc(const CCtbEnc&) = delete;
  CCtbEnc& operator=(const CCtbEnc&) = delete;
  // Takes the work area (and, with palette, the palette decider's buffers) from the encoder's
  // pool; false when they cannot be allocated.
  bool AttachWorkArea(MemPool* pool, bool palette = false);
  bool HasPaletteDecider() const { return m_paletteMd.Ready(); }
  bool FullIntraSearch() const { return m_fullIntraSearch; }
  // An encoder of its own work area from the same pool, or null.
  CCtbEnc* Clone() const;
  CtuWorkArea& Area() { return m_ctb.area; }
  const CtuWorkArea& Area() const { return m_ctb.area; }
  SaoDecision& SaoDecide() { return m_saoDecision; }
  CSaoApplyOffset& SaoApply() { return m_saoApply; }
  // Decides and codes the CTU whose source and neighbours the work area holds, into the work
  // area's reconstruction and units, and writes its slice data (without
  // end_of_slice_segment_flag). qpPred is the QP predictor of the CTU's quantization group; it
  // becomes the CTU's QP when the CTU codes a delta. With a recorder, the coding tree's bins go
  // there instead, to be coded after the CTU's sao().
  // With palette, palette is the row's palette predictor in coding order (the search starts
  // from its state at the CTU's start).
  void EncodeCtu(const PictureContext& pic,
                 CEncCabacEngine* cabac,
                 int* qpPred,
                 CabacBinRecorder* record = nullptr,
                 PalettePredictor* palette = nullptr);

 private:
  bool m_fullIntraSearch;
  CtbData m_ctb;
  std::unique_ptr<CIntraMDFullSearch> m_intra;
  CInterMD m_inter{m_ctb};
  CPaletteMD m_paletteMd{m_ctb};
  CEncCtbMD m_md{m_ctb, *m_intra, m_inter, m_paletteMd};
  CCtbSbac m_sbac{m_ctb, *m_intra, m_inter, m_paletteMd};
  SaoDecision m_saoDecision;
  CSaoApplyOffset m_saoApply;
};

}  // namespace h265_codec
