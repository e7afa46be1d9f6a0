// The CTU encoder of a wavefront row: each row its own substream, started from the contexts and
// palette predictor the row above left after its second CTU (row 0, and every row of a picture
// one CTU wide, from the slice's initial contexts); each CTU waits until the row above is two
// CTUs ahead, and tells the row below how far this row is.
#pragma once

#include "ctb_enc.h"

namespace h265_codec {

class CCtbEncWpp : public CCtbEnc {
 public:
  using CCtbEnc::CCtbEnc;
  CCtbEnc* Clone() const override;
  void StartRow(const PictureContext& pic,
                FrameInfo* frame,
                int row,
                ICtbEncPipeline* pipeline) override;
  // Every row ends its substream.
  void FinishRow() override;

 protected:
  // Until the row above has `need` CTUs done: asleep on its progress counter, woken by each CTU
  // it completes. (A poll with a zero-length sleep slept a timer slack of 50 us a turn, longer
  // than a CTU of screen content takes, and so held every row behind its row above.)
  void WaitAbove(int need) override;
  // After the second CTU: the contexts and the palette predictor for the row below; after the
  // row's last CTU (but the picture's): end_of_subset_one_bit.
  void CtbWritten(int cx, bool lastInPicture) override;
  // The row below may start on this CTU once it is stored and filtered (it changes this row's
  // last lines in the picture).
  void CtbLeft(int cx) override;

 private:
  FrameInfo* m_frame = nullptr;
};

}  // namespace h265_codec
