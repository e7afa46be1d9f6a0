#include "ctu_deblock.h"

#include <algorithm>
#include <cstdlib>

#include "LibCommon/deblock_kernels.h"
#include "LibCommon/yuv_buffer.h"

namespace h265_codec {

namespace {

const uint8_t kBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,
                           8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
                           34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
const uint8_t kTc[54] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 2,  2,  2,  2,  3,  3,  3,  3,  4,
                         4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24};

int Sides(const MinUnitInfo& p, const MinUnitInfo& q) {
  return (p.Palette() ? 0 : kDeblockSideP) | (q.Palette() ? 0 : kDeblockSideQ);
}

// One 4-line luma segment and, at bS 2 on the chroma grid, its 2-line chroma segments.
void FilterSegment(YuvBuffer* pic,
                   int dir,
                   int x,
                   int y,
                   const MinUnitInfo& p,
                   const MinUnitInfo& q,
                   bool transformEdge,
                   bool chromaGrid,
                   const DeblockOffsets& o) {
  const int bs = BoundaryStrength(p, q, transformEdge);
  if (bs == 0)
    return;
  const int sides = Sides(p, q);
  if (sides == 0)
    return;
  const int qpL = (p.Qp() + q.Qp() + 1) >> 1;
  const int beta = kBeta[std::clamp(qpL + o.beta, 0, 51)];
  const int tc = kTc[std::clamp(qpL + 2 * (bs - 1) + o.tc, 0, 53)];
  g_DeblockLumaFunction[dir](pic->Row(0, y) + x, pic->Stride(0), beta, tc, sides);
  if (bs != 2 || !chromaGrid)
    return;
  const int tcC = kTc[std::clamp(ChromaQpOf(qpL) + 2 + o.tc, 0, 53)];
  for (int c = 1; c < 3; ++c)
    g_DeblockChromaFunction[dir](pic->Row(c, y >> 1) + (x >> 1), pic->Stride(c), tcC, sides);
}

}  // namespace

int ChromaQpOf(int qp) {
  static const uint8_t kTable[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
  if (qp < 30)
    return qp;
  if (qp > 43)
    return qp - 6;
  return kTable[qp - 30];
}

int BoundaryStrength(const MinUnitInfo& p, const MinUnitInfo& q, bool transformEdge) {
  if (!p.Inter() || !q.Inter())
    return 2;
  if (transformEdge && (p.Coded() || q.Coded()))
    return 1;
  if (p.refIdx != q.refIdx || p.interDir != q.interDir)
    return 1;
  if (std::abs(p.mv[0] - q.mv[0]) >= 4 || std::abs(p.mv[1] - q.mv[1]) >= 4)
    return 1;
  return 0;
}

void DeblockCtu(const CtuWorkArea& area, YuvBuffer* pic, const DeblockOffsets& o, bool lastInRow) {
  const int x0 = area.CtuX() * 64, y0 = area.CtuY() * 64;
  const int cols = std::clamp(pic->Width() - x0, 0, 64);
  const int rows = std::clamp(pic->Height() - y0, 0, 64);
  // Vertical edges on the 8x8 grid, none on the picture's left border.
  for (int x = x0 ? 0 : 8; x < cols; x += 8) {
    const int ux = x >> 2;
    for (int uy = 0; uy < (rows >> 2); ++uy) {
      const MinUnitInfo& q = area.Unit(ux, uy);
      if (!q.EdgeLeft())
        continue;
      FilterSegment(pic, 0, x0 + x, y0 + 4 * uy, area.Unit(ux - 1, uy), q, q.TransformLeft(),
                    ((x0 + x) & 15) == 0, o);
    }
  }
  const int firstY = y0 ? 0 : 8;
  // The previous CTU's last four columns, now that this CTU's vertical edges are done.
  if (x0 > 0) {
    for (int y = firstY; y < rows; y += 8) {
      const MinUnitInfo& q = area.Unit(-1, y >> 2);
      if (q.EdgeTop())
        FilterSegment(pic, 1, x0 - 4, y0 + y, area.Unit(-1, (y >> 2) - 1), q, q.TransformTop(),
                      (y & 15) == 0, o);
    }
  }
  const int units = (lastInRow ? cols : std::min(cols, 60)) >> 2;
  for (int y = firstY; y < rows; y += 8) {
    const int uy = y >> 2;
    for (int ux = 0; ux < units; ++ux) {
      const MinUnitInfo& q = area.Unit(ux, uy);
      if (q.EdgeTop())
        FilterSegment(pic, 1, x0 + 4 * ux, y0 + y, area.Unit(ux, uy - 1), q, q.TransformTop(),
                      (y & 15) == 0, o);
    }
  }
}

}  // namespace h265_codec
