// The encoder of one CTU: its working data, mode deciders and syntax writer; the CU quad-tree
// decided, then the decided CUs coded and written; and the CTU's SAO decision and application.
// A row of CTUs is coded as StartRow, EncodeCtb for each CTU in turn, FinishRow: here the rows of
// one picture-wide substream; CCtbEncWpp (ctb_enc_wpp.h) codes them as wavefronts.
#pragma once

#include <cstdint>
#include <memory>

#include "ctb_data.h"
#include "ctb_sbac.h"
#include "ctu_work_area.h"
#include "enc_ctb_md.h"
#include "frame_info.h"
#include "inter_md.h"
#include "intra_md.h"
#include "palette_md.h"
#include "sao_filter.h"

namespace h265_codec {

class MemPool;

// What a CTU's coding takes from the picture pipeline around it.
class ICtbEncPipeline {
 public:
  virtual ~ICtbEncPipeline() = default;
  // Room in the row's substream for one more CTU; may throw std::bad_alloc.
  virtual void EnsureRoom(FrameInfo::Row* row) = 0;
  // Before CTU (cx, row) is coded (its QP is set in the picture's CTU QPs), and after, with the
  // bits it wrote.
  virtual void CtbStarts(const PictureContext& pic, int cx, int row) = 0;
  virtual void CtbDone(const PictureContext& pic, int cx, int row, int64_t bits) = 0;
  // The CTU's SAO record is decided (a test seam may rewrite it).
  virtual void SaoDecided(int cx, int row, SaoPicture* sao) = 0;
};

class CCtbEnc {
 public:
  // fullIntraSearch: the intra decider tries every luma mode (else the fast search).
  explicit CCtbEnc(bool fullIntraSearch = false);
  virtual ~CCtbEnc();
  CCtbEnc(const CCtbEnc&) = delete;
  CCtbEnc& operator=(const CCtbEnc&) = delete;
  // Takes the work area (and, with palette, the palette decider's buffers) from the encoder's
  // pool; false when they cannot be allocated.
  bool AttachWorkArea(MemPool* pool, bool palette = false);
  bool HasPaletteDecider() const { return m_paletteMd.Ready(); }
  bool FullIntraSearch() const { return m_fullIntraSearch; }
  // An encoder of the same kind and its own work area from the same pool, or null.
  virtual CCtbEnc* Clone() const;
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
                 CSbacCommon<CEncCabacEngine>* cabac,
                 int* qpPred,
                 CSbacCommon<CabacBinRecorder>* record = nullptr,
                 PalettePredictor* palette = nullptr);

  // The start of CTU row `row` of the picture, whose substream, line buffers and row state are
  // in frame: row 0 starts the picture's one substream (the contexts for the slice type and QP,
  // the slice QP as QP predictor, an empty palette predictor), later rows continue it.
  virtual void StartRow(const PictureContext& pic,
                        FrameInfo* frame,
                        int row,
                        ICtbEncPipeline* pipeline);
  // CTU cx of the row: its source and neighbours loaded, decided and written (EncodeCtu), its
  // reconstruction stored and filtered, sao() written ahead of the coding tree, the end of the
  // slice segment flagged after the picture's last CTU, the line buffers and the motion field
  // left for the CTUs after it.
  void EncodeCtb(int cx);
  // The end of the row: the substream is finished after the picture's last row.
  virtual void FinishRow();

 protected:
  // Binds the row's picture, state and pipeline.
  void BindRow(const PictureContext& pic,
               FrameInfo* frame,
               int row,
               FrameInfo::Row* state,
               ICtbEncPipeline* pipeline);
  // An encoder made by Clone with the pool and palette of this one; null (and deleted) when its
  // work area cannot be had.
  CCtbEnc* Attached(CCtbEnc* clone) const;
  // The steps a wavefront row adds around each CTU (nothing here): before the above
  // neighbours are loaded, with the rows above at least `need` CTUs done; after the CTU's
  // end_of_slice_segment_flag; when the CTU's results are left for the row below.
  virtual void WaitAbove(int /*need*/) {}
  virtual void CtbWritten(int /*cx*/, bool /*lastInPicture*/) {}
  virtual void CtbLeft(int /*cx*/) {}

  const PictureContext* m_pic = nullptr;
  FrameInfo::Row* m_rowState = nullptr;
  int m_row = 0;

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
  CtuLineBuffers* m_lines = nullptr;
  ICtbEncPipeline* m_pipeline = nullptr;
};

}  // namespace h265_codec
