#include "motion_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "LibCommon/kernel_tables.h"

namespace h265_codec {

uint32_t SignedExpGolombLength(int k) {
  if (k == 0)
    return 1;
  const uint64_t n = k > 0 ? 2 * static_cast<uint64_t>(k) : 1 - 2 * static_cast<int64_t>(k);
  uint32_t log2 = 0;
  while ((n >> (log2 + 1)) != 0)
    ++log2;
  return 2 * log2 + 1;
}

void MvdCostTable::Build(int range, const uint16_t sqrtLambda[kLayers][52]) {
  m_span = SpanOf(range);
  const size_t width = static_cast<size_t>(2 * m_span + 1);
  m_costs.assign(width * kLayers * 52, 0);
  std::vector<uint32_t> bits(width);
  for (int k = -m_span; k <= m_span; ++k)
    bits[static_cast<size_t>(k + m_span)] = SignedExpGolombLength(k);
  for (int layer = 0; layer < kLayers; ++layer)
    for (int qp = 0; qp < 52; ++qp) {
      uint16_t* row = &m_costs[(static_cast<size_t>(layer) * 52 + static_cast<size_t>(qp)) * width];
      const uint32_t sq = sqrtLambda[layer][qp];
      for (size_t i = 0; i < width; ++i)
        row[i] = static_cast<uint16_t>(std::min<uint32_t>(bits[i] * sq, 0xFFFFu));
    }
}

MvCostRow MvdCostTable::Row(int layer, int qp, uint32_t sqrtLambda) const {
  MvCostRow r;
  r.sqrtLambda = sqrtLambda;
  if (m_span < 0 || layer < 0 || layer >= kLayers || qp < 0 || qp > 51)
    return r;
  const size_t width = static_cast<size_t>(2 * m_span + 1);
  r.center = &m_costs[(static_cast<size_t>(layer) * 52 + static_cast<size_t>(qp)) * width] + m_span;
  r.span = m_span;
  return r;
}

namespace {

uint32_t VectorCost(const MotionSearchState& s, int mvX, int mvY) {
  return s.cost(mvX - s.predX) + s.cost(mvY - s.predY);
}

uint32_t SadAt(const MotionSearchState& s, int x, int y) {
  const int N = 1 << s.log2Size;
  return g_SadFunction[s.log2Size - 2](s.src, s.ref + static_cast<ptrdiff_t>(y) * s.refStride + x,
                                       64, s.refStride, N);
}

// One position of a line scan: strictly cheaper becomes the best.
void TryLinePosition(MotionSearchState* s, int x, int y) {
  const uint32_t c = SadAt(*s, x, y) + VectorCost(*s, 4 * x, 4 * y);
  if (c < s->bestCost) {
    s->bestCost = c;
    s->mvX = 4 * x;
    s->mvY = 4 * y;
  }
}

}  // namespace

void CoarseStart(int range, const int starts[][2], int count, MotionSearchState* s) {
  int bx = s->startX, by = s->startY;
  uint32_t best = SadAt(*s, bx, by) + VectorCost(*s, 4 * bx, 4 * by);
  auto tryAt = [&](int x, int y) {
    if (x < s->minX || x > s->maxX || y < s->minY || y > s->maxY)
      return;
    const uint32_t c = SadAt(*s, x, y) + VectorCost(*s, 4 * x, 4 * y);
    if (c < best) {
      best = c;
      bx = x;
      by = y;
    }
  };
  for (int i = 0; i < count; ++i)
    tryAt(starts[i][0], starts[i][1]);
  static constexpr int kDirs[8][2] = {{0, -1},  {0, 1},  {-1, 0}, {1, 0},
                                      {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int step = std::min(32, range); step >= 2; step >>= 1)
    for (int moves = 0; moves < 8; ++moves) {
      const int ox = bx, oy = by;
      for (const auto& d : kDirs)
        tryAt(ox + d[0] * step, oy + d[1] * step);
      if (bx == ox && by == oy)
        break;
    }
  s->startX = bx;
  s->startY = by;
}

uint32_t CrossSearch(int limit, MotionSearchState* s) {
  int x = s->startX, y = s->startY;
  s->mvX = 4 * x;
  s->mvY = 4 * y;
  // The start's differences are clamped, so a far start costs the saturated price.
  s->bestCost = SadAt(*s, x, y) + s->cost(std::clamp(s->mvX - s->predX, -256, 256)) +
                s->cost(std::clamp(s->mvY - s->predY, -256, 256));
  if (limit < 1)
    return s->bestCost;
  const int N = 1 << s->log2Size;
  const uint8_t* r = s->ref + static_cast<ptrdiff_t>(y) * s->refStride + x;
  static constexpr uint32_t kCode[4] = {kCrossUp, kCrossDown, kCrossLeft, kCrossRight};
  for (int moves = 0; moves < limit; ++moves) {
    uint32_t sads[4];  // SAD x 16, in the order up, down, left, right
    g_SadCrossFunction[s->log2Size - 2](s->src, r, 64, s->refStride, N, sads);
    uint32_t best = UINT32_MAX;
    for (int k = 0; k < 4; ++k) {
      // The code's two signed 2-bit fields are the negated step.
      const int dx = -((static_cast<int>(kCode[k] << 28)) >> 30);
      const int dy = -((static_cast<int>(kCode[k] << 30)) >> 30);
      const int nx = x + dx, ny = y + dy;
      // Held inside the window: the reference margins do not cover a walk of 512 moves.
      if (nx < s->minX || nx > s->maxX || ny < s->minY || ny > s->maxY)
        continue;
      const uint32_t packed =
          sads[k] + (VectorCost(*s, 4 * nx, 4 * ny) << 4) + static_cast<uint32_t>(kCode[k]);
      best = std::min(best, packed);
    }
    if (best == UINT32_MAX || (best >> 4) >= s->bestCost)
      break;
    s->bestCost = best >> 4;
    const uint32_t code = best & 15;
    const int dx = -((static_cast<int>(code << 28)) >> 30);
    const int dy = -((static_cast<int>(code << 30)) >> 30);
    x += dx;
    y += dy;
    r += static_cast<ptrdiff_t>(dy) * s->refStride + dx;
  }
  s->mvX = 4 * x;
  s->mvY = 4 * y;
  return s->bestCost;
}

uint32_t LineSearch(int range, MotionSearchState* s) {
  const int sizeSum = 2 * s->log2Size;
  const int r = sizeSum <= 6 ? range / 4 : (sizeSum <= 8 ? range / 2 : range);
  for (int y = std::max(-r, s->minY); y < std::min(r, s->maxY); ++y)
    TryLinePosition(s, s->startX, y);
  if (s->bestCost >= s->threshold)
    for (int x = std::max(-r, s->minX); x < std::min(r, s->maxX) && s->bestCost >= s->threshold;
         ++x)
      TryLinePosition(s, x, s->startY);
  return s->bestCost;
}

uint32_t IntegerMotionSearch(int range, int qp, bool noLineScans, MotionSearchState* s) {
  const int N = 1 << s->log2Size;
  s->threshold = (static_cast<uint32_t>(N * N) * LineScanThreshold(qp)) >> 8;
  const uint32_t cost = CrossSearch(range, s);
  if (cost <= s->threshold || (s->mvX == 0 && s->mvY == 0) || noLineScans)
    return cost;
  return LineSearch(range, s);
}

void HalfSamplePlanes::Build(const uint8_t* ref, int refStride, int log2Size) {
  const int N = 1 << log2Size, rs = refStride;
  // Column i of hor lies half a sample left of the block's column i; row j of ver half a row
  // above its row j; diag both.
  g_InterpFunction[kInterpLumaHorPP](hor, kStride, ref - 1, rs, N + 1, N, 2);
  g_InterpFunction[kInterpLumaVerPP](ver, kStride, ref - rs, rs, N, N + 1, 2);
  // The vertical taps reach 3 rows above and 4 below each output row.
  g_InterpFunction[kInterpLumaHorPS](mid, kStride, ref - 1 - 4 * rs, rs, N + 1, N + 8, 2);
  g_InterpFunction[kInterpLumaVerSP](diag, kStride, mid + 3 * kStride, kStride, N + 1, N + 1, 2);
}

uint32_t LineScanThreshold(int qp) {
  static const std::array<uint32_t, 52> kTable = [] {
    std::array<uint32_t, 52> t{};
    for (int q = 0; q < 52; ++q)
      t[static_cast<size_t>(q)] =
          static_cast<uint32_t>(std::lround(256.0 * std::pow(2.0, (q - 10) / 6.0)));
    return t;
  }();
  return kTable[static_cast<size_t>(std::clamp(qp, 0, 51))];
}

}  // namespace h265_codec
