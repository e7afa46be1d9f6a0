#include "sao_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "LibCommon/yuv_buffer.h"
#include "cabac_engine.h"
#include "ctu_work_area.h"

namespace h265_codec {

namespace {

const uint16_t kSaoLambda[52] = {
    1,   1,   1,   1,   1,   1,   1,   1,   1,    1,    1,    1,    1,    1,    2,    2,   3,   4,
    5,   6,   8,   10,  13,  17,  21,  27,  34,   43,   54,   68,   69,   72,   80,   90,  113, 142,
    179, 226, 284, 358, 451, 569, 717, 903, 1138, 1434, 1806, 2276, 2867, 3612, 4551, 5734};

int Sgn(int v) {
  return (v > 0) - (v < 0);
}

// The offset of one category or band: the mean (halves away from zero, within -3..3) stepped
// toward 0 while it is cheaper; 0 costs lambda. sign restricts the offset's sign (0: none).
int64_t RefineOffset(int32_t word, int lambda, int rateBase, int sign, int8_t* out) {
  *out = 0;
  const int count = SaoStatCount(word), sum = SaoStatSum(word);
  if (count == 0 || sum == 0 || (sign && Sgn(sum) != sign))
    return lambda;
  const int mean = (2 * std::abs(sum) + count) / (2 * count);
  const int start = Sgn(sum) * std::min(mean, 3);
  int64_t best = lambda;
  for (int o = start; o != 0; o -= Sgn(start)) {
    const int64_t cost = (static_cast<int64_t>(count) * o - 2 * static_cast<int64_t>(sum)) * o +
                         static_cast<int64_t>(lambda) * (std::abs(o) + rateBase);
    if (cost < best) {
      best = cost;
      *out = static_cast<int8_t>(o);
    }
  }
  return best;
}

// The statistics word of category k (0, 1, 3, 4: the standard's categories 1 to 4) of a class.
int32_t CategoryWord(const SaoStats& st, int cls, int k) {
  int32_t w = 0;
  for (int i = 0; i < 5; ++i)
    w += cls == 0 ? st.pair[k][i] : st.pair[i][k];
  return w;
}

constexpr int kCategory[4] = {0, 1, 3, 4};

int64_t Distortion(int32_t word, int o) {
  return (static_cast<int64_t>(SaoStatCount(word)) * o -
          2 * static_cast<int64_t>(SaoStatSum(word))) *
         o;
}

// The distortion change of one component's parameters on its statistics.
int64_t ComponentDistortion(const SaoStats& st, int type, int bandPos, const int8_t* o) {
  int64_t d = 0;
  if (type == kSaoBand) {
    for (int k = 0; k < 4; ++k)
      if (bandPos + k < 32)
        d += Distortion(st.band[bandPos + k], o[k]);
  } else if (type == kSaoEdgeHor || type == kSaoEdgeVer) {
    for (int k = 0; k < 4; ++k)
      d += Distortion(CategoryWord(st, type, kCategory[k]), o[k]);
  }
  return d;
}

bool BothOff(const SaoCtbParam& p) {
  return p.type[0] == kSaoOff && p.type[1] == kSaoOff;
}

void CopyParams(const SaoCtbParam& from, SaoCtbParam* to) {
  std::memcpy(to->type, from.type, sizeof(to->type));
  std::memcpy(to->bandPos, from.bandPos, sizeof(to->bandPos));
  std::memcpy(to->offset, from.offset, sizeof(to->offset));
}

}  // namespace

int SaoLambda(int qp) {
  return kSaoLambda[std::clamp(qp, 0, 51)];
}

bool SaoPicture::Create(int width, int height) {
  if (width <= 0 || height <= 0)
    return false;
  m_width = width;
  m_height = height;
  m_iWidthInCtb = (width + 63) / 64;
  m_rows = (height + 63) / 64;
  m_iLastCtbWidth = width % 64 ? width % 64 : 64;
  m_iLastCtbHeight = height % 64 ? height % 64 : 64;
  m_pSaoParam.assign(static_cast<size_t>(m_iWidthInCtb) * m_rows, SaoCtbParam());
  const size_t rounded = static_cast<size_t>(m_iWidthInCtb) * 64;
  m_lines.assign(4 * rounded, 0);
  // Y even, Y odd, Cb even, Cb odd, Cr even, Cr odd.
  uint8_t* p = m_lines.data();
  for (int c = 0; c < 3; ++c)
    for (int parity = 0; parity < 2; ++parity) {
      m_pRowBuf[parity][c] = p;
      p += c ? rounded / 2 : rounded;
    }
  return true;
}

int64_t SaoDecision::EdgeClass(int c, int cls, int lambda, int8_t* offsets) const {
  int64_t cost = 4 * static_cast<int64_t>(lambda);
  for (int k = 0; k < 4; ++k)
    cost += RefineOffset(CategoryWord(m_stats[c], cls, kCategory[k]), lambda, 1, k < 2 ? 1 : -1,
                         &offsets[k]);
  return cost;
}

int64_t SaoDecision::BandOffsets(int c, int lambda, uint8_t* pos, int8_t* offsets) const {
  int64_t cost[32];
  int8_t off[32];
  for (int b = 0; b < 32; ++b)
    cost[b] = RefineOffset(m_stats[c].band[b], lambda, 2, 0, &off[b]);
  int best = 0;
  int64_t bestCost = 0;
  for (int start = 0; start <= 27; ++start) {
    const int64_t total = cost[start] + cost[start + 1] + cost[start + 2] + cost[start + 3];
    if (start == 0 || total < bestCost) {
      bestCost = total;
      best = start;
    }
  }
  *pos = static_cast<uint8_t>(best);
  for (int k = 0; k < 4; ++k)
    offsets[k] = off[best + k];
  return bestCost;
}

int64_t SaoDecision::MergeDistortion(const SaoCtbParam& p) const {
  int64_t d = ComponentDistortion(m_stats[0], p.type[0], p.bandPos[0], p.offset[0]);
  for (int c = 1; c < 3; ++c)
    d += ComponentDistortion(m_stats[c], p.type[1], p.bandPos[c], p.offset[c]);
  return d;
}

void SaoDecision::DecideCtuSao(SaoPicture* sp,
                               const CtuWorkArea& area,
                               const YuvBuffer& rec,
                               int qp) {
  const int cx = area.CtuX(), cy = area.CtuY();
  SaoCtbParam& p = sp->At(cx, cy);
  p = SaoCtbParam();
  const bool lastCol = cx == sp->CtuCols() - 1, lastRow = cy == sp->CtuRows() - 1;
  const bool hasLeft = cx > 0, hasUp = cy > 0;
  if ((lastRow && sp->LastHeight() < 32) || (lastCol && sp->LastWidth() < 64)) {
    // Too small to be worth evaluating: only a merge with a neighbour that is off.
    if (hasLeft && BothOff(sp->At(cx - 1, cy)))
      p.mergeLeft = 1;
    else if (hasUp && BothOff(sp->At(cx, cy - 1)))
      p.mergeUp = 1;
    return;
  }
  const int lambda = SaoLambda(qp);
  for (int c = 0; c < 3; ++c) {
    const int s = c ? 32 : 64;
    const int rowEnd =
        lastRow ? (c ? sp->LastHeight() / 2 : sp->LastHeight()) - 2 : s - (c ? 2 : 4);
    const uint8_t* r = rec.Row(c, cy * s) + cx * s;
    g_SaoStatFunction[c ? 1 : 0](area.Src(c), CtuWorkArea::kStride[c], r, rec.Stride(c), 1, rowEnd,
                                 1, s - 3, &m_stats[c]);
  }
  // Luma: off, the two edge classes, band offset.
  int64_t bestL = lambda;
  {
    int8_t o[4];
    for (int cls = 0; cls < 2; ++cls) {
      const int64_t cost = EdgeClass(0, cls, lambda, o);
      if (cost < bestL) {
        bestL = cost;
        p.type[0] = static_cast<int8_t>(cls);
        std::memcpy(p.offset[0], o, 4);
      }
    }
    uint8_t pos;
    const int64_t cost = BandOffsets(0, lambda, &pos, o) + 7 * static_cast<int64_t>(lambda);
    if (cost < bestL) {
      bestL = cost;
      p.type[0] = kSaoBand;
      p.bandPos[0] = pos;
      std::memcpy(p.offset[0], o, 4);
    }
  }
  // Chroma: Cb and Cr share the type and the class.
  int64_t bestC = lambda;
  {
    int8_t o[2][4];
    for (int cls = 0; cls < 2; ++cls) {
      const int64_t cost = EdgeClass(1, cls, lambda, o[0]) + EdgeClass(2, cls, lambda, o[1]) +
                           4 * static_cast<int64_t>(lambda);
      if (cost < bestC) {
        bestC = cost;
        p.type[1] = static_cast<int8_t>(cls);
        std::memcpy(p.offset[1], o[0], 4);
        std::memcpy(p.offset[2], o[1], 4);
      }
    }
    uint8_t pos[2];
    const int64_t cost = BandOffsets(1, lambda, &pos[0], o[0]) +
                         BandOffsets(2, lambda, &pos[1], o[1]) + 12 * static_cast<int64_t>(lambda);
    if (cost < bestC) {
      bestC = cost;
      p.type[1] = kSaoBand;
      p.bandPos[1] = pos[0];
      p.bandPos[2] = pos[1];
      std::memcpy(p.offset[1], o[0], 4);
      std::memcpy(p.offset[2], o[1], 4);
    }
  }
  int64_t total = bestL + bestC + (hasUp ? lambda : 0);
  if (hasLeft) {
    const SaoCtbParam& left = sp->At(cx - 1, cy);
    const int64_t d = MergeDistortion(left);
    if (d < total) {
      CopyParams(left, &p);
      p.mergeLeft = 1;
      total = d;
    }
  }
  if (hasUp) {
    const SaoCtbParam& up = sp->At(cx, cy - 1);
    const int64_t d = lambda + MergeDistortion(up);
    if (d < total) {
      CopyParams(up, &p);
      p.mergeLeft = 0;
      p.mergeUp = 1;
    }
  }
}

void CSaoApplyOffset::SaveNeighbours(SaoPicture* sp,
                                     YuvBuffer* rec,
                                     int c,
                                     int cx,
                                     int cy,
                                     int rows) {
  const int s = c ? 32 : 64, ch = c ? 1 : 0;
  SaoCtbParam& p = sp->At(cx, cy);
  const int stride = rec->Stride(c);
  const uint8_t* origin = rec->Row(c, cy * s) + cx * s;
  if (cx < sp->CtuCols() - 1) {
    const int t = sp->At(cx + 1, cy).type[ch];
    if (t != kSaoOff && t != kSaoEdgeVer) {
      uint8_t* col = m_pColBuf[(cx + 1) & 1][c];
      for (int y = 0; y < rows; ++y)
        col[y] = origin[y * stride + s - 1];
      p.applied[ch] |= 1;
    }
  }
  if (cy < sp->CtuRows() - 1 && sp->At(cx, cy + 1).type[ch] > 0) {
    std::memcpy(sp->SavedRow((cy + 1) & 1, c, cx), origin + (s - 1) * stride,
                static_cast<size_t>(s));
    p.applied[ch] |= 2;
  }
}

void CSaoApplyOffset::ApplyComponent(SaoPicture* sp,
                                     YuvBuffer* rec,
                                     int c,
                                     int cx,
                                     int cy,
                                     int rows) {
  const int s = c ? 32 : 64, ch = c ? 1 : 0;
  const SaoCtbParam& p = sp->At(cx, cy);
  const int8_t* o = p.offset[c];
  const int stride = rec->Stride(c);
  uint8_t* origin = rec->Row(c, cy * s) + cx * s;
  const bool lastCol = cx == sp->CtuCols() - 1, lastRow = cy == sp->CtuRows() - 1;
  const int width = lastCol ? (c ? sp->LastWidth() / 2 : sp->LastWidth()) : s;
  const int entry = width <= 16 ? 1 : (width <= 32 ? 2 : 3);
  const int8_t o5[5] = {o[0], o[1], 0, o[2], o[3]};
  switch (p.type[ch]) {
    case kSaoBand:
      g_SaoBandFunction[entry](o, origin, stride, rows, p.bandPos[c]);
      break;
    case kSaoEdgeHor: {
      // The picture's right column has no right neighbour: it stays as it is.
      uint8_t keep[64];
      if (lastCol)
        for (int y = 0; y < rows; ++y)
          keep[y] = origin[y * stride + width - 1];
      if (cx == 0)
        g_SaoEdgeHorNoLeftFunction[entry](o5, origin, stride, rows);
      else if (sp->At(cx - 1, cy).applied[ch] & 1)
        g_SaoEdgeHorSavedLeftFunction[entry](o5, origin, stride, rows, m_pColBuf[cx & 1][c]);
      else
        g_SaoEdgeHorFunction[entry](o5, origin, stride, rows);
      if (lastCol)
        for (int y = 0; y < rows; ++y)
          origin[y * stride + width - 1] = keep[y];
      break;
    }
    case kSaoEdgeVer: {
      // The picture's top and bottom rows have no neighbour across: they stay as they are.
      uint8_t* first = origin;
      int n = rows;
      bool useSaved = false;
      if (cy == 0) {
        first += stride;
        --n;
      } else {
        useSaved = (sp->At(cx, cy - 1).applied[ch] & 2) != 0;
      }
      if (lastRow)
        --n;
      if (n > 0)
        g_SaoEdgeVerFunction[entry](o5, first, stride, n, sp->SavedRow(cy & 1, c, cx), useSaved);
      break;
    }
    default:
      break;
  }
}

void CSaoApplyOffset::ApplyCtb(SaoPicture* sp, YuvBuffer* rec, int cx, int cy) {
  SaoCtbParam& p = sp->At(cx, cy);
  p.applied[0] = p.applied[1] = 0;
  const int rows = cy == sp->CtuRows() - 1 ? sp->LastHeight() : 64;
  if (p.type[0] != kSaoOff) {
    SaveNeighbours(sp, rec, 0, cx, cy, rows);
    ApplyComponent(sp, rec, 0, cx, cy, rows);
  }
  if (p.type[1] != kSaoOff) {
    SaveNeighbours(sp, rec, 1, cx, cy, rows / 2);
    SaveNeighbours(sp, rec, 2, cx, cy, rows / 2);
    ApplyComponent(sp, rec, 1, cx, cy, rows / 2);
    ApplyComponent(sp, rec, 2, cx, cy, rows / 2);
  }
  ++m_appliedCount;
}

void CSaoApplyOffset::ApplyBehind(SaoPicture* sp, YuvBuffer* rec, int cx, int cy) {
  const int last = sp->CtuCols() - 1;
  if (cx >= 1 && cy >= 1)
    ApplyCtb(sp, rec, cx - 1, cy - 1);
  if (cx == last && cy >= 1)
    ApplyCtb(sp, rec, cx, cy - 1);
  if (cx == last && cy == sp->CtuRows() - 1)
    for (int x = 0; x <= last; ++x)
      ApplyCtb(sp, rec, x, cy);
}

template <class Sink>
void WriteSao(Sink* cabac, const SaoCtbParam& p, int cx, int cy) {
  if (cx > 0)
    cabac->EncodeBin(kCtxSaoMerge, p.mergeLeft ? 1 : 0);
  if (cy > 0 && !p.mergeLeft)
    cabac->EncodeBin(kCtxSaoMerge, p.mergeUp ? 1 : 0);
  if (p.mergeLeft || p.mergeUp)
    return;
  for (int c = 0; c < 3; ++c) {
    const int t = p.type[c ? 1 : 0];
    if (c < 2) {
      // sao_type_idx: 0 off, 10 band, 11 edge.
      cabac->EncodeBin(kCtxSaoType, t == kSaoOff ? 0 : 1);
      if (t != kSaoOff)
        cabac->EncodeBinBypass(t == kSaoBand ? 0u : ~0u);
    }
    if (t == kSaoOff)
      continue;
    for (int i = 0; i < 4; ++i) {
      // Truncated unary, cMax 7.
      const int a = std::abs(p.offset[c][i]);
      const uint32_t ones = (1u << a) - 1;
      if (a < 7)
        cabac->EncodeBinsBypass(ones << 1, a + 1);
      else
        cabac->EncodeBinsBypass(ones, 7);
    }
    if (t == kSaoBand) {
      for (int i = 0; i < 4; ++i)
        if (p.offset[c][i] != 0)
          cabac->EncodeBinBypass(p.offset[c][i] < 0 ? ~0u : 0u);
      cabac->EncodeBinsBypass(p.bandPos[c], 5);
    } else if (c < 2) {
      cabac->EncodeBinsBypass(static_cast<uint32_t>(t), 2);
    }
  }
}

template void WriteSao(CEncCabacEngine*, const SaoCtbParam&, int, int);
template void WriteSao(CabacBinRecorder*, const SaoCtbParam&, int, int);

}  // namespace h265_codec
