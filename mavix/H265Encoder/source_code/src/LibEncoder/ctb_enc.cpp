#include "ctb_enc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LibCommon/kernel_tables.h"
#include "LibUtil/mem_pool.h"
#include "cabac_engine.h"
#include "ctu_deblock.h"
#include "cu_md_common.h"

namespace h265_codec {

using namespace cu_md;

CCtbEnc::CCtbEnc(bool fullIntraSearch)
    : m_fullIntraSearch(fullIntraSearch), m_intra(CreateIntraMD(m_ctb, fullIntraSearch)) {}

CCtbEnc::~CCtbEnc() = default;

bool CCtbEnc::AttachWorkArea(MemPool* pool, bool palette) {
  if (!m_ctb.area.Attach(pool))
    return false;
  return !palette || m_paletteMd.Create(pool);
}

CCtbEnc* CCtbEnc::Attached(CCtbEnc* clone) const {
  if (clone && !clone->AttachWorkArea(m_ctb.area.Pool(), m_paletteMd.Ready())) {
    delete clone;
    return nullptr;
  }
  return clone;
}

CCtbEnc* CCtbEnc::Clone() const {
  return Attached(new (std::nothrow) CCtbEnc(m_fullIntraSearch));
}

void CCtbEnc::EncodeCtu(const PictureContext& pic,
                        CSbacCommon<CEncCabacEngine>* cabac,
                        int* qpPred,
                        CSbacCommon<CabacBinRecorder>* record,
                        PalettePredictor* palette) {
  m_ctb.pic = &pic;
  m_ctb.rowPalette = m_paletteMd.Ready() ? palette : nullptr;
  if (m_ctb.rowPalette)
    m_ctb.searchPalette = *m_ctb.rowPalette;
  m_ctb.param = pic.param;
  m_ctb.ctx = cabac->Contexts();
  m_ctb.counter.SetContexts(m_ctb.ctx);
  m_ctb.counter.ResetBits();
  const int cx = m_ctb.area.CtuX(), cy = m_ctb.area.CtuY();
  m_ctb.ctuX = cx;
  m_ctb.ctuY = cy;
  const bool intra = pic.sliceType == 2;
  m_ctb.qp = pic.ctuQp ? pic.ctuQp[cy * pic.param->ctuCols + cx] : pic.qp;
  m_ctb.qpPred = *qpPred;
  // One quantization group per CTU: its delta is still to be coded.
  m_ctb.deltaCoded = !pic.param->cuQpDelta;
  m_ctb.lambda = pic.lambdaTable[m_ctb.qp];
  m_ctb.sqrtLambda = pic.sqrtLambdaTable[m_ctb.qp];
  m_ctb.mvCost = pic.mvdCost ? pic.mvdCost->Row(pic.layer, m_ctb.qp, m_ctb.sqrtLambda)
                             : MvCostRow{nullptr, -1, m_ctb.sqrtLambda};
  m_ctb.qY = MakeQuantParams(m_ctb.qp, intra);
  m_ctb.qpC = ChromaQpOf(m_ctb.qp);
  m_ctb.qC = MakeQuantParams(m_ctb.qpC, intra);
  m_ctb.counter.FillIntraModeBits(m_ctb.sqrtLambda, m_ctb.modeCost);
  for (CuData& d : m_ctb.nodes)
    d = CuData();
  m_md.SearchCu(cx * 64, cy * 64, 6, 0, 0);
  m_ctb.deltaCoded = !pic.param->cuQpDelta;
  if (record) {
    record->Clear();
    m_sbac.EncodeCtu(record);
  } else {
    m_sbac.EncodeCtu(cabac);
  }
  if (pic.param->cuQpDelta && m_ctb.deltaCoded)
    *qpPred = m_ctb.qp;
}

}  // namespace h265_codec

namespace h265_codec {

void CCtbEnc::BindRow(const PictureContext& pic,
                      FrameInfo* frame,
                      int row,
                      FrameInfo::Row* state,
                      ICtbEncPipeline* pipeline) {
  m_pic = &pic;
  m_row = row;
  m_rowState = state;
  m_lines = frame->lines.get();
  m_pipeline = pipeline;
}

void CCtbEnc::StartRow(const PictureContext& pic,
                       FrameInfo* frame,
                       int row,
                       ICtbEncPipeline* pipeline) {
  BindRow(pic, frame, row, frame->rows[0].get(), pipeline);
  if (row > 0)
    return;  // one substream over the whole picture: the coder simply continues
  FrameInfo::Row& r = *m_rowState;
  r.qpPred = pic.qp;
  r.palette.count = 0;
  r.cabac.InitContexts(pic.sliceType, pic.qp, r.stream.data());
}

void CCtbEnc::EncodeCtb(int cx) {
  const PictureContext& pic = *m_pic;
  const HevcEncParam& param = *pic.param;
  const int cols = param.ctuCols, rows = param.iPicHeightbyCtb, row = m_row;
  FrameInfo::Row& r = *m_rowState;
  CtuWorkArea& area = m_ctb.area;
  area.LoadSource(*pic.source, cx, row);
  if (cx > 0)
    area.LoadLeft();
  WaitAbove(std::min(cx + 2, cols));
  area.LoadAbove(*m_lines, cx, row);
  m_pipeline->EnsureRoom(&r);
  const int64_t ctuStart = r.cabac.WrittenBits(r.stream.data());
  m_pipeline->CtbStarts(pic, cx, row);
  EncodeCtu(pic, &r.cabac, &r.qpPred, pic.sao ? &r.bins : nullptr,
            param.palette ? &r.palette : nullptr);
  area.StoreRecon(pic.recon, cx, row);
  if (param.deblocking)
    DeblockCtu(area, pic.recon, pic.deblock, cx == cols - 1);
  if (pic.sao) {
    // sao() comes first in the CTU's data, decided on its deblocked samples.
    m_saoDecision.DecideCtuSao(pic.sao, area, *pic.recon, pic.qp);
    m_pipeline->SaoDecided(cx, row, pic.sao);
    WriteSao<CEncCabacEngine>(&r.cabac, pic.sao->At(cx, row), cx, row);
    r.bins.Replay(&r.cabac);
  }
  const bool lastInPicture = cx == cols - 1 && row == rows - 1;
  r.cabac.EncodeBinTrm(lastInPicture ? 1 : 0);
  CtbWritten(cx, lastInPicture);
  // Before the rows below may pass this CTU: they read its result.
  m_pipeline->CtbDone(pic, cx, row, r.cabac.WrittenBits(r.stream.data()) - ctuStart);
  // The row below reads these lines once this CTU counts as done; every CTU leaves them,
  // the second of a row too.
  if (row < rows - 1)
    area.SaveBottom(m_lines, cx);
  if (pic.sao)
    m_saoApply.ApplyBehind(pic.sao, pic.recon, cx, row);
  CtbLeft(cx);
  if (pic.motionField)
    area.StoreMotionField(pic.motionField, cols, cx, row);
}

void CCtbEnc::FinishRow() {
  if (m_row != m_pic->param->iPicHeightbyCtb - 1)
    return;
  FrameInfo::Row& r = *m_rowState;
  r.cabac.Finish();
  r.size = static_cast<size_t>(r.cabac.Cursor() - r.stream.data());
}

}  // namespace h265_codec
