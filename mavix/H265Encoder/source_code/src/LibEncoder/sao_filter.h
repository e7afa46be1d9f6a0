// Sample adaptive offset of the encoder: the parameters of each CTU chosen on its deblocked
// reconstruction, their sao() syntax, and their application to the picture one CTU row and
// column behind the coding position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LibCommon/sao_kernels.h"

namespace h265_codec {

class CEncCabacEngine;
class CtuWorkArea;
class YuvBuffer;

// Types of a channel (luma; chroma shared by Cb and Cr).
constexpr int8_t kSaoOff = -1;
constexpr int8_t kSaoEdgeHor = 0;
constexpr int8_t kSaoEdgeVer = 1;
constexpr int8_t kSaoBand = 4;

// The SAO record of a CTU (24 bytes, one per CTU in address order).
struct SaoCtbParam {
  int8_t type[2] = {kSaoOff, kSaoOff};  // luma, chroma
  uint8_t bandPos[3] = {0, 0, 0};       // Y, Cb, Cr: the first of the four bands
  // Y, Cb, Cr: edge categories 1 to 4, or the four bands from the band position; entry 4 is 0.
  int8_t offset[3][5] = {};
  uint8_t mergeLeft = 0;
  uint8_t mergeUp = 0;
  // Application flags of luma and chroma: bit 0 the last column was saved for the CTU on the
  // right, bit 1 the last row for the CTU below.
  uint8_t applied[2] = {0, 0};
};
static_assert(sizeof(SaoCtbParam) == 24, "an SAO record is 24 bytes");

// SAO rate weight of a picture QP.
int SaoLambda(int qp);

// What every CTU of a picture shares: the records and the saved last rows of the CTUs above
// (by the parity of the row that reads them, then by component).
class SaoPicture {
 public:
  // For a picture of the given (aligned) size; false when it cannot be held.
  bool Create(int width, int height);
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int CtuCols() const { return m_iWidthInCtb; }
  int CtuRows() const { return m_rows; }
  int LastWidth() const { return m_iLastCtbWidth; }
  int LastHeight() const { return m_iLastCtbHeight; }
  SaoCtbParam& At(int cx, int cy) {
    return m_pSaoParam[static_cast<size_t>(cy) * m_iWidthInCtb + cx];
  }
  const SaoCtbParam& At(int cx, int cy) const {
    return m_pSaoParam[static_cast<size_t>(cy) * m_iWidthInCtb + cx];
  }
  uint8_t* SavedRow(int parity, int c, int cx) {
    return m_pRowBuf[parity][c] + static_cast<size_t>(cx) * (c ? 32 : 64);
  }

 private:
  int m_width = 0, m_height = 0, m_iWidthInCtb = 0, m_rows = 0, m_iLastCtbWidth = 64,
      m_iLastCtbHeight = 64;
  std::vector<SaoCtbParam> m_pSaoParam;
  std::vector<uint8_t> m_lines;  // four rounded picture widths
  uint8_t* m_pRowBuf[2][3] = {};
};

// The SAO decision of one CTU coder: its CTU's statistics and the choice made on them.
class SaoDecision {
 public:
  // Chooses the record of the CTU the work area holds, on the picture's deblocked samples.
  void DecideCtuSao(SaoPicture* sp, const CtuWorkArea& area, const YuvBuffer& rec, int qp);
  // The distortion change of applying the record to this CTU's statistics.
  int64_t MergeDistortion(const SaoCtbParam& p) const;

 private:
  int64_t EdgeClass(int c, int cls, int lambda, int8_t* offsets) const;
  int64_t BandOffsets(int c, int lambda, uint8_t* pos, int8_t* offsets) const;

  SaoStats m_stats[3] = {};
};

// The SAO application of one CTU coder (the row task that runs it filters the row above): the
// saved last columns of the CTU on the left, by the parity of the column that reads them.
class CSaoApplyOffset {
 public:
  // Applies the record of CTU (cx, cy) to the picture, keeping what a later neighbour reads.
  void ApplyCtb(SaoPicture* sp, YuvBuffer* rec, int cx, int cy);
  // The schedule after CTU (cx, cy) has been coded and deblocked: the CTU one row and column
  // behind, the one above in the last column, the whole last row at the picture's end.
  void ApplyBehind(SaoPicture* sp, YuvBuffer* rec, int cx, int cy);
  // Test seam: the CTUs filtered so far.
  int Applied() const { return m_appliedCount; }

 private:
  void SaveNeighbours(SaoPicture* sp, YuvBuffer* rec, int c, int cx, int cy, int rows);
  void ApplyComponent(SaoPicture* sp, YuvBuffer* rec, int c, int cx, int cy, int rows);

  uint8_t m_pColBuf[2][3][64] = {};
  int m_appliedCount = 0;
};

// sao() of CTU (cx, cy), into the CABAC engine or a recorder of its bins.
template <class Sink>
void WriteSao(Sink* cabac, const SaoCtbParam& p, int cx, int cy);

}  // namespace h265_codec
