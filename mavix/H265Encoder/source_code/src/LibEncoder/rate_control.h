// Rate control: the QP of every picture and, with CTU-level control, of every CTU, so that the
// stream follows the configured bit rate; a leaky bucket that drops pictures or asks for a big
// picture to be coded again at a higher QP.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "LibCommon/yuv_buffer.h"
#include "enc_config.h"

namespace h265_codec {

class ThreadPool;

// The complexity of every 64x64 block of a picture in raster order: the smaller of an intra
// estimate (seven modes on the source's own neighbours) and, for P pictures, a distortion-only
// cross search around the co-located position in the previous picture. Returns the sum over the
// blocks actually computed (edge blocks reuse a neighbour's value). With a pool the block rows
// run on its threads.
int64_t hm_rc_analyse_slice(const YuvBuffer& source,
                            const YuvBuffer* previous,
                            int ctuCols,
                            int ctuRows,
                            std::vector<int64_t>* blocks,
                            ThreadPool* pool = nullptr);

// Distortion-only cross search of a 32x32 block: walks one sample at a time to the cheapest of
// its four neighbours, at most 64 moves, never leaving [minX, maxX] x [minY, maxY]. The reference
// must be readable one sample around that window.
uint32_t AnalysisCrossSearch(const uint8_t* ref,
                             int refStride,
                             const uint8_t* cur,
                             int curStride,
                             int height,
                             int minX,
                             int maxX,
                             int minY,
                             int maxY,
                             int* mvx,
                             int* mvy);

// Without rate control: every picture at the configured base QP plus the QP offset of its GOP
// entry (0 for every entry of this encoder's GOPs); nothing is accounted after the picture.
class CEncRCDisable {
 public:
  void Init(int baseQp) { m_baseQp = baseQp; }
  // The slice QP of the picture about to be coded, also its CTUs' base QP.
  int PictureStart(int qpOffset = 0) const { return std::min(51, m_baseQp + qpOffset); }

 private:
  int m_baseQp = 0;
};

class CEncRCBase {
 public:
  enum class Outcome { kKept, kDropped, kRecode };

  CEncRCBase() = default;
  // The state at construction: QP limits 5 and 51, counters cleared, balance ratio 1.0.
  void Reset() { *this = CEncRCBase(); }
  // frameRate in pictures per second, bitrate in kbit/s; intraPeriod sets the picture weights;
  // startQp, when given, replaces the initial QP of the bits per pixel (a reconfigure).
  void Init(double frameRate,
            int qpMin,
            int qpMax,
            int width,
            int height,
            int intraPeriod,
            int bitrateKbps,
            int presetCode,
            int ctuCols,
            int ctuRows,
            int startQp = -1);
  // The rate-control GOP: per-picture budget and the two picture weights.
  void SetRateControlGop(int value, int bitrateKbps, double frameRate);
  // The balance ratio back to 1.0 and the overspend balance to 0.
  void ResetBalance();

  // The complexity of the picture about to be coded (hm_rc_analyse_slice's results).
  void SetComplexity(std::vector<int64_t> blocks, int64_t computed);
  // The picture QP, also the slice QP and the CTU base QP.
  int PictureQp(PictureKind kind);
  // A picture QP chosen outside the model (picture-level control at the QP minimum): the
  // picture is accounted as one frame's budget at that QP.
  void SetPictureQp(int qp);
  // After a picture that must be coded again: the big-picture state and reference QP of the
  // discarded attempt, on the state from before it.
  void TakeBigPicture(const CEncRCBase& discarded);
  // With CTU-level control: the QP of CTU (cx, cy), computed only from the CTUs done before it
  // in raster order, or with wavefronts from those the wavefront rule guarantees done (its row
  // to its left; in the row k above, columns up to cx + k), so it never depends on timing.
  int CtuQp(int cx, int cy, bool wpp) const;
  // Called by the CTU's row after the CTU is coded, before the rows below may pass it.
  void CtuDone(int cx, int cy, int64_t bits, int qp);
  // After the picture: its size in bits; the outcome tells whether to keep, drop or recode it.
  Outcome PictureDone(PictureKind kind, int64_t bits);

  float AverageQp() const { return m_avgQp; }
  bool CtuLevelActive() const { return m_coded > 1; }
  // For tests and statistics.
  int InitialQp() const { return m_initQp; }
  double KeyWeight() const { return m_keyWeight; }
  double OtherWeight() const { return m_otherWeight; }
  double BitsPerFrame() const { return m_bitsPerFrame; }
  double BucketLevel() const { return m_level; }
  double Balance() const { return m_balance; }
  double PictureTarget() const { return m_target; }
  bool BigPicture() const { return m_bigPicture; }
  int BigPictureStep() const { return m_bigStep; }
  int Drops() const { return m_drops; }
  int PicturesCoded() const { return m_coded; }
  int ReferenceQp() const { return m_refQp; }
  // Test seam: puts the controller in a later picture's state (pictures coded, reference QP).
  void SetHistoryForTest(int coded, int refQp, double coefficient, double accTarget);

 private:
  double Weight(PictureKind kind) const { return kind <= 1 ? m_keyWeight : m_otherWeight; }
  double ModelOf(double complexity) const;

  int m_presetCode = 1;
  int m_qpMin = 5, m_qpMax = 51;
  double m_bitrate = 0, m_frameRate = 30, m_bufferSize = 0, m_bitsPerFrame = 0;
  int m_width = 0, m_height = 0;
  int m_intraPeriod = 0;
  double m_keyWeight = 1.0, m_otherWeight = 1.0;
  double m_bpp = 0;
  int m_initQp = 26;
  bool m_first = true;
  double m_balance = 0, m_ratio = 1.0;
  double m_level = 0, m_capacity = 0;
  int m_coded = 0;
  double m_coefficient = 0, m_accTarget = 0, m_accBits = 0;
  double m_target = 0, m_smoothed = 0;
  bool m_haveSmoothed = false;
  int m_refQp = 26;
  int m_picQp = 26;
  bool m_bigPicture = false;
  int m_bigStep = 0;
  bool m_dropFlag = false;
  int m_drops = 0, m_consecutiveDrops = 0;
  float m_avgQp = 0;
  // The picture in progress.
  int m_cols = 0, m_rows = 0;
  std::vector<int64_t> m_cplx;        // per CTU
  std::vector<int64_t> m_cplxPrefix;  // per row: cols + 1 prefix sums
  int64_t m_cplxTotal = 0, m_cplxComputed = 0;
  bool m_ctuLevel = false;
  std::vector<int64_t> m_bitsPrefix;  // per row: cols + 1 prefix sums, written by the row
  std::vector<int> m_ctuQps;          // per CTU, -1 until done
};

}  // namespace h265_codec
