#include "ctb_enc_wpp.h"
#include "LibUtil/thread_pool.h"

#include <atomic>
#include <new>

namespace h265_codec {

CCtbEnc* CCtbEncWpp::Clone() const {
  return Attached(new (std::nothrow) CCtbEncWpp(FullIntraSearch()));
}

void CCtbEncWpp::StartRow(const PictureContext& pic,
                          FrameInfo* frame,
                          int row,
                          ICtbEncPipeline* pipeline) {
  BindRow(pic, frame, row, frame->rows[static_cast<size_t>(row)].get(), pipeline);
  m_frame = frame;
  FrameInfo::Row& r = *m_rowState;
  // The QP predictor starts at the slice QP in every row; the palette predictor and the
  // contexts come from the row above, but in row 0 and in a picture one CTU wide.
  r.qpPred = pic.qp;
  if (row == 0 || pic.param->ctuCols == 1) {
    r.palette.count = 0;
    r.cabac.InitContexts(pic.sliceType, pic.qp, r.stream.data());
  } else {
    WaitAbove(2);
    r.cabac.LoadContexts(frame->snapshots[static_cast<size_t>(row - 1)].data(), r.stream.data());
    r.palette = frame->paletteSnapshots[static_cast<size_t>(row - 1)];
  }
}

void CCtbEncWpp::FinishRow() {
  FrameInfo::Row& r = *m_rowState;
  r.cabac.Finish();
  r.size = static_cast<size_t>(r.cabac.Cursor() - r.stream.data());
}

void CCtbEncWpp::WaitAbove(int need) {
  if (m_row == 0)
    return;
  std::atomic<int>& above = m_frame->progress[m_row - 1];
  int seen = above.load(std::memory_order_acquire);
  if (seen >= need)
    return;
  // The clock is read only when the row does wait.
  const int64_t from = MonotonicNs();
  while (seen < need) {
    above.wait(seen, std::memory_order_acquire);
    seen = above.load(std::memory_order_acquire);
  }
  m_frame->waitAboveNs.fetch_add(MonotonicNs() - from, std::memory_order_relaxed);
}

void CCtbEncWpp::CtbWritten(int cx, bool lastInPicture) {
  FrameInfo::Row& r = *m_rowState;
  if (cx == 1) {
    r.cabac.SaveContexts(m_frame->snapshots[static_cast<size_t>(m_row)].data());
    m_frame->paletteSnapshots[static_cast<size_t>(m_row)] = r.palette;
  }
  if (cx == m_pic->param->ctuCols - 1 && !lastInPicture)
    r.cabac.EncodeBinTrm(1);  // end_of_subset_one_bit
}

void CCtbEncWpp::CtbLeft(int cx) {
  // The row below may sleep in WaitAbove on this counter.
  m_frame->progress[m_row].store(cx + 1, std::memory_order_release);
  m_frame->progress[m_row].notify_all();
}

}  // namespace h265_codec
