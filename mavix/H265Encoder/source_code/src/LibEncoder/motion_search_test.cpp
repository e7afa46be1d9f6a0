// The integer motion search: the cross walk's tie order and move limit, the line scans' reach,
// when the wide search runs them, and the vector-difference cost table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "LibCommon/kernel_tables.h"
#include "motion_search.h"

namespace h265_codec {
namespace {

// A reference plane with a margin all round, the block's own position in its middle, and an
// 8x8 source block (stride 64).
struct SearchScene {
  static constexpr int kSize = 256, kStride = 256;
  std::vector<uint8_t> plane = std::vector<uint8_t>(kSize * kSize, 0);
  uint8_t src[64 * 64] = {};
  int bx = 120, by = 120;  // the block's position in the plane

  SearchScene() { InitEncoderKernels(); }
  uint8_t& At(int x, int y) { return plane[static_cast<size_t>(y * kStride + x)]; }
  MotionSearchState State(int log2) {
    MotionSearchState s;
    s.src = src;
    s.log2Size = log2;
    s.ref = plane.data() + by * kStride + bx;
    s.refStride = kStride;
    s.minX = -bx;
    s.maxX = kSize - (1 << log2) - bx;
    s.minY = -by;
    s.maxY = kSize - (1 << log2) - by;
    return s;  // a rule-only cost row with sqrt-lambda 1 (each difference costs its code length)
  }
  // Cost at an integer vector as the search prices it (predictor at the state's).
  uint32_t Price(const MotionSearchState& s, int x, int y) const {
    const int N = 1 << s.log2Size;
    uint32_t sad = 0;
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i)
        sad += static_cast<uint32_t>(std::abs(
            src[j * 64 + i] - plane[static_cast<size_t>((by + y + j) * kStride + bx + x + i)]));
    return sad + s.cost(4 * x - s.predX) + s.cost(4 * y - s.predY);
  }
};

TEST(CrossSearch, StopsAtALocalMinimumWithTheStartCost) {
  SearchScene sc;
  // The source matches the reference at (0, 0) exactly; every neighbour costs more.
  for (int y = 0; y < SearchScene::kSize; ++y)
    for (int x = 0; x < SearchScene::kSize; ++x)
      sc.At(x, y) = static_cast<uint8_t>((x * 37 + y * 91) & 255);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i)
      sc.src[j * 64 + i] = sc.At(sc.bx + i, sc.by + j);
  MotionSearchState s = sc.State(3);
  const uint32_t cost = CrossSearch(64, &s);
  EXPECT_EQ(s.mvX, 0);
  EXPECT_EQ(s.mvY, 0);
  EXPECT_EQ(cost, sc.Price(s, 0, 0));
  EXPECT_EQ(cost, 2u);  // SAD 0, and a difference of 0 costs one bit per component
}

// Equal neighbours resolve in the order up, down, left, right: a flat source over a reference
// that matches it equally well in each named direction (and worse elsewhere).
TEST(CrossSearch, TakesTiesInTheOrderUpDownLeftRight) {
  const struct {
    bool up, down, left, right;
    int mvX, mvY;
  } cases[] = {
      {true, true, true, true, 0, -4},   {false, true, true, true, 0, 4},
      {false, false, true, true, -4, 0}, {false, false, false, true, 4, 0},
      {true, false, false, true, 0, -4}, {false, true, true, false, 0, 4},
  };
  for (const auto& c : cases) {
    SearchScene sc;
    // Source all 100, reference 0 but for one row or column of 100 just outside the block on
    // each side that should tie: the neighbour stepping onto it has 8 matching samples, the
    // others and the centre none, so the named neighbours tie and beat the centre.
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i)
        sc.src[j * 64 + i] = 100;
    for (int k = 0; k < 8; ++k) {
      if (c.up)
        sc.At(sc.bx + k, sc.by - 1) = 100;
      if (c.down)
        sc.At(sc.bx + k, sc.by + 8) = 100;
      if (c.left)
        sc.At(sc.bx - 1, sc.by + k) = 100;
      if (c.right)
        sc.At(sc.bx + 8, sc.by + k) = 100;
    }
    MotionSearchState s = sc.State(3);
    // All four unit steps cost the same vector price from a predictor at (0, 0).
    CrossSearch(1, &s);
    EXPECT_EQ(s.mvX, c.mvX) << c.up << c.down << c.left << c.right;
    EXPECT_EQ(s.mvY, c.mvY) << c.up << c.down << c.left << c.right;
    EXPECT_EQ(s.bestCost, sc.Price(s, c.mvX / 4, c.mvY / 4));
  }
}

// A ramp that falls to the right for 200 samples: the walk moves one sample per step and stops
// at the move limit, or at the window's edge, or not at all with limit 0.
TEST(CrossSearch, MovesAtMostTheLimitAndStaysInTheWindow) {
  SearchScene sc;
  for (int y = 0; y < SearchScene::kSize; ++y)
    for (int x = 0; x < SearchScene::kSize; ++x)
      sc.At(x, y) = static_cast<uint8_t>(std::min(255, x));
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i)
      sc.src[j * 64 + i] = 255;
  for (const int limit : {0, 1, 5, 64}) {
    MotionSearchState s = sc.State(3);
    s.cost.sqrtLambda = 0;  // distortion only
    CrossSearch(limit, &s);
    EXPECT_EQ(s.mvX, 4 * limit) << limit;
    EXPECT_EQ(s.mvY, 0) << limit;
    EXPECT_EQ(s.bestCost, sc.Price(s, limit, 0)) << limit;
  }
  // 512 moves would pass the window: the cost still falls at its right edge (x = 128, the
  // block's samples 248..255), where the walk ends.
  MotionSearchState s = sc.State(3);
  s.cost.sqrtLambda = 0;
  CrossSearch(512, &s);
  EXPECT_EQ(s.maxX, 128);
  EXPECT_EQ(s.mvX, 4 * s.maxX);
  EXPECT_EQ(s.mvY, 0);
}

// A block that moved 16 rows over a flat page: every unit step from zero costs the same, so the
// cross walk stays; the coarse moves find the match for it, held inside the window.
TEST(CoarseStart, FindsAMatchTheCrossWalkCannotReach) {
  SearchScene sc;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      sc.src[j * 64 + i] = 200;
      sc.At(sc.bx + i, sc.by + 16 + j) = 200;
    }
  MotionSearchState walk = sc.State(3);
  walk.cost.sqrtLambda = 0;
  CrossSearch(64, &walk);
  EXPECT_NE(walk.mvY, 64);  // the walk alone misses it
  const int fromZero[1][2] = {{0, 0}};
  MotionSearchState s = sc.State(3);
  s.cost.sqrtLambda = 0;
  CoarseStart(64, fromZero, 1, &s);
  EXPECT_EQ(s.startX, 0);
  EXPECT_EQ(s.startY, 16);
  CrossSearch(64, &s);
  EXPECT_EQ(s.mvX, 0);
  EXPECT_EQ(s.mvY, 64);
  EXPECT_EQ(s.bestCost, 0u);
  // A window that ends above the match: the coarse moves stay inside it.
  MotionSearchState held = sc.State(3);
  held.cost.sqrtLambda = 0;
  held.maxY = 10;
  CoarseStart(64, fromZero, 1, &held);
  EXPECT_LE(held.startY, 10);
  EXPECT_GE(held.startY, held.minY);
}

// The start's vector cost is clamped to differences of -256..256 quarter samples.
TEST(CrossSearch, ClampsTheStartsVectorCost) {
  SearchScene sc;
  sc.bx = 20;
  MotionSearchState s = sc.State(3);
  s.startX = 150;  // 600 quarter samples from the predictor at (0, 0); the plane is flat
  CrossSearch(0, &s);
  EXPECT_EQ(s.mvX, 600);
  EXPECT_EQ(s.bestCost, s.cost(256) + s.cost(0));
  EXPECT_LT(s.cost(256), s.cost(600));
}

// The line scans: for an 8x8 block and range 512 the column covers -128..127 cut to the window,
// and the window's maximum is never scanned; a 16x16 block's column reaches half the range.
TEST(LineSearch, ReachesAPartOfTheRangeByBlockSizeAndNotTheWindowsMaximum) {
  const struct {
    int log2, matchY, maxY;
    bool found;
  } cases[] = {
      {3, -128, 118, true}, {3, -129, 118, false}, {3, 99, 100, true},
      {3, 100, 100, false}, {4, -129, 110, true},  {4, 110, 110, false},
  };
  for (const auto& c : cases) {
    SearchScene sc;
    sc.bx = 100;
    sc.by = 130;  // vectors -130..118 in y keep an 8x8 block inside the plane
    const int N = 1 << c.log2;
    for (int y = 0; y < SearchScene::kSize; ++y)
      for (int x = 0; x < SearchScene::kSize; ++x)
        sc.At(x, y) = 7;
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        sc.src[j * 64 + i] = 200;
        sc.At(sc.bx + i, sc.by + c.matchY + j) = 200;
      }
    MotionSearchState s = sc.State(c.log2);
    s.maxY = c.maxY;
    s.cost.sqrtLambda = 0;
    s.bestCost = static_cast<uint32_t>(N * N * 193);  // the start's SAD
    s.threshold = 0;
    LineSearch(512, &s);
    EXPECT_EQ(s.mvX, 0) << c.log2 << " " << c.matchY;
    if (c.found) {
      EXPECT_EQ(s.mvY, 4 * c.matchY) << c.log2 << " " << c.matchY;
      EXPECT_EQ(s.bestCost, 0u) << c.log2 << " " << c.matchY;
    } else {
      // At best a position next to the match, overlapping it in part.
      EXPECT_NE(s.mvY, 4 * c.matchY) << c.log2 << " " << c.matchY;
      EXPECT_GT(s.bestCost, 0u) << c.log2 << " " << c.matchY;
    }
  }
}

// The wide search runs the line scans only when the walk's cost stays above the threshold and
// the walk did not end at (0, 0).
TEST(IntegerMotionSearch, RunsTheLineScansOnlyAwayFromZeroAndAboveTheThreshold) {
  const int qp = 30;
  const uint32_t threshold = (64u * LineScanThreshold(qp)) >> 8;
  ASSERT_GE(threshold, 64u);
  ASSERT_LT(threshold, 64u * 70);
  // A flat plane of `flat` near the block, an exact match 100 rows down.
  auto scene = [](uint8_t flat, bool pattern) {
    auto sc = std::make_unique<SearchScene>();
    sc->bx = 8;
    sc->by = 8;
    for (int y = 0; y < SearchScene::kSize; ++y)
      for (int x = 0; x < SearchScene::kSize; ++x)
        sc->At(x, y) = flat;
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        sc->src[j * 64 + i] = static_cast<uint8_t>(pattern ? 60 + 20 * ((i + j) & 1) : flat + 1);
        sc->At(sc->bx + i, sc->by + 100 + j) = sc->src[j * 64 + i];
      }
    return sc;
  };
  const struct {
    uint8_t flat;
    bool pattern;
    int startY;
    bool noLineScans;
    int mvY;
  } cases[] = {
      {0, true, 0, false, 0},     // the walk ends at (0, 0): no line scans
      {0, true, 3, false, 400},   // away from zero, SAD 4480 above the threshold: the column
      {0, true, 3, true, 12},     // the switch that disables them
      {60, false, 3, false, 12},  // SAD 64, at or below the threshold
  };
  for (const auto& c : cases) {
    auto sc = scene(c.flat, c.pattern);
    MotionSearchState s = sc->State(3);
    s.cost.sqrtLambda = 0;
    s.startY = c.startY;
    const uint32_t cost = IntegerMotionSearch(512, qp, c.noLineScans, &s);
    EXPECT_EQ(s.threshold, threshold);
    EXPECT_EQ(s.mvX, 0) << c.startY << c.noLineScans;
    EXPECT_EQ(s.mvY, c.mvY) << c.startY << c.noLineScans << int{c.flat};
    EXPECT_EQ(cost, c.mvY == 400 ? 0u : sc->Price(s, 0, c.mvY / 4));
  }
}

TEST(MvdCostTable, PricesTheSignedCodeLengthByLayerAndQp) {
  uint16_t sq[MvdCostTable::kLayers][52];
  for (int l = 0; l < MvdCostTable::kLayers; ++l)
    for (int q = 0; q < 52; ++q)
      sq[l][q] = static_cast<uint16_t>(1 + q + 100 * l);
  MvdCostTable t;
  t.Build(64, sq);
  EXPECT_EQ(t.Span(), 264);
  const struct {
    int k;
    uint32_t length;
  } lengths[] = {{0, 1}, {1, 3},  {-1, 3}, {2, 5}, {-2, 5},
                 {3, 5}, {-3, 5}, {-4, 7}, {4, 7}, {264, 19}};
  for (const auto& c : lengths)
    EXPECT_EQ(SignedExpGolombLength(c.k), c.length) << c.k;
  const MvCostRow row = t.Row(2, 30, sq[2][30]);
  for (int k : {-264, -3, 0, 1, 264})
    EXPECT_EQ(row(k), SignedExpGolombLength(k) * sq[2][30]) << k;
  EXPECT_NE(t.Row(1, 30, sq[1][30])(5), row(5));  // each layer its own row
  // Beyond the span the rule prices the difference (saturated to 16 bits).
  EXPECT_EQ(row(265), SignedExpGolombLength(265) * sq[2][30]);
  EXPECT_EQ(row(-100000), SignedExpGolombLength(-100000) * sq[2][30]);
  EXPECT_EQ((MvCostRow{nullptr, -1, 5000})(-100000), 0xFFFFu);
  // Wide range: span 4 x 512 + 8.
  t.Build(512, sq);
  EXPECT_EQ(t.Span(), 2056);
  EXPECT_EQ(t.Row(0, 0, sq[0][0])(2056), SignedExpGolombLength(2056) * sq[0][0]);
}

// Each half-sample neighbour's window holds exactly the motion compensation of its vector, for
// every block size: the refinement's SADs are those of the predictions it may choose.
TEST(HalfSamplePlanes, WindowsAreTheMotionCompensationOfEachNeighbour) {
  InitEncoderKernels();
  constexpr int kStride = 160, kRows = 160, kAt = 40;  // the block at (40, 40)
  std::vector<uint8_t> plane(kStride * kRows);
  uint32_t seed = 12345;
  for (uint8_t& v : plane) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  const uint8_t* block = plane.data() + kAt * kStride + kAt;
  auto planes = std::make_unique<HalfSamplePlanes>();
  alignas(16) static int16_t scratch[80 * 72];
  alignas(16) static uint8_t expected[64 * 64];
  for (int log2 = 2; log2 <= 6; ++log2) {
    const int N = 1 << log2;
    planes->Build(block, kStride, log2);
    for (int dy = -2; dy <= 2; dy += 2)
      for (int dx = -2; dx <= 2; dx += 2) {
        if (dx == 0 && dy == 0)
          continue;
        // The vector (dx, dy) quarter samples: whole part floor(d / 4), fraction d & 3.
        const uint8_t* ref = block + (dy >> 2) * kStride + (dx >> 2);
        McSize size{log2, log2};
        McFrac frac{dx & 3, dy & 3};
        g_McFunction[(frac.fracX ? 1 : 0) | (frac.fracY ? 2 : 0)](
            expected, nullptr, N, ref, nullptr, kStride, &size, &frac, scratch);
        const uint8_t* got = planes->Window(dy, dx);
        int mismatches = 0;
        for (int j = 0; j < N; ++j)
          for (int i = 0; i < N; ++i)
            mismatches += got[j * HalfSamplePlanes::kStride + i] != expected[j * N + i];
        EXPECT_EQ(mismatches, 0) << "size " << N << " dy " << dy << " dx " << dx;
      }
  }
}

}  // namespace
}  // namespace h265_codec
