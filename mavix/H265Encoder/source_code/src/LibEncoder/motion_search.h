// The integer-sample motion search: a greedy cross walk from a start vector to a local minimum
// of SAD plus vector cost, the optional line scans through the start, the routine that combines
// the two for the wide search, and the vector-difference cost table they price with.
#pragma once

#include <cstdint>
#include <vector>

namespace h265_codec {

// Length in bits of the signed Exp-Golomb code of k.
uint32_t SignedExpGolombLength(int k);

// The cost of one vector component's difference from its predictor (quarter samples): a table
// lookup inside the row's span, the rule that builds the table (code length x sqrt-lambda)
// outside it. A row without a table prices every difference by the rule.
struct MvCostRow {
  const uint16_t* center = nullptr;  // entry of difference 0; entries -span..span
  int span = -1;
  uint32_t sqrtLambda = 1;
  uint32_t operator()(int d) const {
    if (d >= -span && d <= span)
      return center[d];
    const uint32_t c = SignedExpGolombLength(d) * sqrtLambda;
    return c > 0xFFFFu ? 0xFFFFu : c;
  }
};

// One row of 16-bit costs per layer and QP 0..51, for differences of -S..S quarter samples with
// S = 4 x range + 8 (range: the motion-search range, 64 or 512).
class MvdCostTable {
 public:
  static constexpr int kLayers = 4;
  static int SpanOf(int range) { return 4 * range + 8; }
  // sqrtLambda[layer][qp] for kLayers layers.
  void Build(int range, const uint16_t sqrtLambda[kLayers][52]);
  int Span() const { return m_span; }
  // The row of a layer and QP, or a rule-only row when the table is not built.
  MvCostRow Row(int layer, int qp, uint32_t sqrtLambda) const;

 private:
  int m_span = -1;
  std::vector<uint16_t> m_costs;
};

// The search state of one prediction unit (square blocks, log2 size 2..6).
struct MotionSearchState {
  const uint8_t* src = nullptr;  // the source block, stride 64
  int log2Size = 3;
  // The reference sample at vector (0, 0), i.e. at the block's own position, and its stride.
  const uint8_t* ref = nullptr;
  int refStride = 0;
  // The window of integer vectors that keep the block inside the picture.
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  int startX = 0, startY = 0;  // integer samples, inside the window
  int mvX = 0, mvY = 0;        // the best vector, quarter samples
  int predX = 0, predY = 0;    // the predictor, quarter samples
  MvCostRow cost;
  uint32_t bestCost = 0;
  uint32_t threshold = 0;  // the line scans' early end (set by IntegerMotionSearch)
};

// The direction codes of the packed comparison: low 4 bits of cost << 4. Bits 2-3 and 0-1,
// read as signed 2-bit numbers, are the negated horizontal and vertical step.
enum CrossDirection : uint32_t { kCrossUp = 1, kCrossDown = 3, kCrossLeft = 4, kCrossRight = 12 };

// The start of the walk for content that moves far between pictures (a page scrolled by a text
// line): from the cheapest of the given starts, moves of 32, 16, ... 2 samples (bounded by the
// range) in eight directions while the price falls, at most eight moves per step size, held
// inside the window. Sets the state's start to the result.
void CoarseStart(int range, const int starts[][2], int count, MotionSearchState* s);
// Walks one sample at a time (up, down, left, right; equal costs taken in that order) while the
// cost falls, at most limit moves; the walk is held inside the window. Returns the best cost,
// the vector in the state.
uint32_t CrossSearch(int limit, MotionSearchState* s);
// The column and then the row through the start vector, out to the range (a quarter of it for
// 8x8 blocks, half for 16x16) within the window; the row only while the best cost is at or
// above the threshold, and it ends as soon as a position falls below it.
uint32_t LineSearch(int range, MotionSearchState* s);
// The wide search: the cross walk (range moves), then the line scans unless the walk's cost is
// already at or below the threshold for the block and QP, the walk ended at (0, 0), or
// noLineScans is set.
uint32_t IntegerMotionSearch(int range, int qp, bool noLineScans, MotionSearchState* s);

// The three half-sample planes around a block at a whole-sample position (horizontal, vertical
// and diagonal, one sample wider or taller than the block), each interpolated once so that the
// eight half-sample neighbours of the position are windows into them with the samples of their
// own motion compensation.
struct HalfSamplePlanes {
  static constexpr int kStride = 80;
  // ref: the reference sample at the position; log2Size 2..6.
  void Build(const uint8_t* ref, int refStride, int log2Size);
  // The prediction (stride kStride) of the neighbour at (dy, dx) quarter samples, each -2, 0 or
  // 2 and not both 0.
  const uint8_t* Window(int dy, int dx) const {
    const int offset = (dy > 0 ? kStride : 0) + (dx > 0 ? 1 : 0);
    return (dy == 0 ? hor : (dx == 0 ? ver : diag)) + offset;
  }

  alignas(16) uint8_t hor[65 * kStride];
  alignas(16) uint8_t ver[65 * kStride];
  alignas(16) uint8_t diag[65 * kStride];
  alignas(16) int16_t mid[72 * kStride];  // the diagonal's horizontal pass
};

// The threshold per 256 samples of a block below which the line scans are not run:
// 256 x 2^((QP - 10) / 6), rounded.
uint32_t LineScanThreshold(int qp);

}  // namespace h265_codec
