#include "ctb_enc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LibCommon/kernel_tables.h"
#include "LibUtil/mem_pool.h"
#include "cabac_engine.h"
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

CCtbEnc* CCtbEnc::Clone() const {
  auto* c = new (std::nothrow) CCtbEnc(m_fullIntraSearch);
  if (c && !c->AttachWorkArea(m_ctb.area.Pool(), m_paletteMd.Ready())) {
    delete c;
    return nullptr;
  }
  return c;
}

void CCtbEnc::EncodeCtu(const PictureContext& pic,
                        CEncCabacEngine* cabac,
                        int* qpPred,
                        CabacBinRecorder* record,
                        PalettePredictor* palette) {
  m_ctb.pic = &pic;
  m_ctb.rowPalette = m_paletteMd.Ready() ? palette : nullptr;
  if (m_ctb.rowPalette)
    m_ctb.searchPalette = *m_ctb.rowPalette;
  m_ctb.param = pic.param;
  m_ctb.ctx = cabac->Contexts();
  m_ctb.counter.SetContexts(m_ctb.ctx);
  m_ctb.counter.Reset();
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
