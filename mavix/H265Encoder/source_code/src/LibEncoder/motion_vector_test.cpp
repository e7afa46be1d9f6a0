// The scaling of motion vector candidates by POC distances, and the reach of merge candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "cu_md_common.h"
#include "inter_md.h"

namespace h265_codec {
namespace {

TEST(MotionVectorScale, FollowsTheStandardsArithmetic) {
  const struct {
    int mv, td, tb, expected;
  } cases[] = {
      {-128, 1, 1, -128},      // factor 256: the magnitude is shifted, then the sign applied
      {7, 2, 1, 3},            // factor 128
      {-7, 2, 1, -3},          // rounds the magnitude, not toward minus infinity
      {64, -3, 2, -43},        // negative distance: the factor truncates toward zero first
      {100, 1, 127, 1600},     // factor clipped to 4095
      {100, 1, 300, 1600},     // distances clipped to 127
      {32767, 1, 127, 32767},  // result clipped to 16 bits
      {-32768, 1, 127, -32768},
      {50, 0, 2, 100},  // a zero distance counts as one
      {0, 5, 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScaleMotionVector(c.mv, c.td, c.tb), c.expected)
        << c.mv << " over " << c.td << " to " << c.tb;
}

// The line scans' threshold per 256 samples: 256 x 2^((QP - 10) / 6), rounded, with the QP
// held to 0..51.
TEST(LineScanThreshold, FollowsTheQp) {
  const struct {
    int qp;
    uint32_t t;
  } cases[] = {{0, 81}, {10, 256}, {16, 512}, {22, 1024}, {51, 29193}, {-3, 81}, {60, 29193}};
  for (const auto& c : cases)
    EXPECT_EQ(LineScanThreshold(c.qp), c.t) << c.qp;
}

// A merge candidate's reach: the block's corner, in whole samples (the vector's quarter samples
// shifted down, so -1 quarter sample is one whole sample left), from 67 samples left of and
// above the picture to 3 beyond its right and bottom edges; both components are checked.
TEST(MergeCandidateReach, HoldsTheCornerNearThePicture) {
  const struct {
    int x, y, mvx, mvy;
    bool inReach;
  } cases[] = {
      {0, 0, 0, 0, true},
      {0, 0, -67 * 4, 0, true},
      {0, 0, -67 * 4 - 1, 0, false},  // -68 whole samples after the shift
      {0, 0, 0, -67 * 4, true},
      {0, 0, 0, -68 * 4, false},
      {64, 32, -131 * 4, -99 * 4, true},  // -67 in both
      {120, 0, 3 * 4 + 3, 0, true},       // x = 123 = width + 3 (quarter part dropped)
      {120, 0, 4 * 4, 0, false},          // width + 4
      {0, 56, 0, 11 * 4, true},           // y = 67 = height + 3
      {0, 56, 0, 12 * 4, false},
      {0, 0, -68 * 4, 12 * 4, false},
      {8, 8, 32767, -32768, false},
  };
  const int width = 120, height = 64;
  for (const auto& c : cases) {
    const int16_t mv[2] = {static_cast<int16_t>(c.mvx), static_cast<int16_t>(c.mvy)};
    EXPECT_EQ(CInterMD::MergeCandidateInReach(c.x, c.y, mv, width, height), c.inReach)
        << "(" << c.x << ", " << c.y << ") + (" << c.mvx << ", " << c.mvy << ")";
  }
}

// The skip price's QP penalty steps down to nothing at slice QP 16.
TEST(SkipQpPenalty, StepsDownToNothingAtQp16) {
  const struct {
    int qp;
    uint32_t penalty;
  } cases[] = {{0, 5000}, {9, 5000}, {10, 200}, {11, 200}, {12, 100}, {13, 50},
               {14, 50},  {15, 10},  {16, 0},   {30, 0},   {51, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(CBitCounterRough::SkipQpPenalty(c.qp), c.penalty) << c.qp;
}

// The zero-residual thresholds: the quantiser's step (81 at QP 0, 128 at QP 4, 29193 at QP 51)
// scaled by the plane and block size, in 1/2048 units rounded; QPs outside 0..51 clamp.
TEST(ZeroResidualThreshold, StepScaledByPlaneAndBlockSize) {
  const struct {
    int c, log2, qp;
    uint32_t limit;
  } cases[] = {{0, 3, 0, 12}, {0, 3, 4, 19}, {0, 4, 51, 4348}, {0, 5, 4, 10},    {0, 6, 4, 6},
               {1, 2, 4, 31}, {1, 3, 4, 20}, {1, 5, 51, 4561}, {0, 3, 60, 4348}, {1, 2, -3, 20}};
  for (const auto& c : cases)
    EXPECT_EQ(CInterMD::ZeroResidualThreshold(c.c, c.log2, c.qp), c.limit)
        << c.c << " " << c.log2 << " " << c.qp;
}

// The merge ranking: strictly cheaper candidates win in list order; each new best is tested
// plane by plane (Y, U, V, the test ending at the first plane with a residual) while none has
// passed and the QP is above 16; a pass holds for the rest of the list.
TEST(MergeRanking, EndsTheSearchOnlyAboveQp16WithNoResidualInAnyPlane) {
  constexpr uint32_t kOut = 0xFFFFFFFu;  // a candidate not tried
  const struct {
    const char* what;
    int qp;
    std::vector<uint32_t> costs;
    std::vector<std::array<bool, 3>> zero;  // per candidate: Y, U, V without residual
    int best;
    bool zeroResidual;
    std::string planesTested;  // "candidate:plane" of every test, in order
  } cases[] = {
      {"QP 16: never", 16, {100, 50}, {{true, true, true}, {true, true, true}}, 1, false, ""},
      {"QP 17: a pass", 17, {100}, {{true, true, true}}, 0, true, "0:0 0:1 0:2 "},
      {"Y and U zero, V not", 30, {100}, {{true, true, false}}, 0, false, "0:0 0:1 0:2 "},
      {"Y not: U and V untested", 30, {100}, {{false, true, true}}, 0, false, "0:0 "},
      {"a tie keeps the first",
       30,
       {100, 100},
       {{false, true, true}, {true, true, true}},
       0,
       false,
       "0:0 "},
      {"the pass holds for a later best",
       30,
       {100, 50},
       {{true, true, true}, {false, false, false}},
       1,
       true,
       "0:0 0:1 0:2 "},
      {"a later best is tested",
       30,
       {100, 50, 70},
       {{false, true, true}, {true, true, true}, {true, true, true}},
       1,
       true,
       "0:0 1:0 1:1 1:2 "},
      {"untried candidates",
       30,
       {kOut, 80, kOut},
       {{true, true, true}, {true, false, true}, {true, true, true}},
       1,
       false,
       "1:0 1:1 "},
      {"none tried", 30, {kOut, kOut}, {{true, true, true}, {true, true, true}}, -1, false, ""},
  };
  for (const auto& c : cases) {
    std::string tested;
    int current = -1;
    const CInterMD::MergeRanking r = CInterMD::RankMergeCandidates(
        static_cast<int>(c.costs.size()), c.qp,
        [&](int i) {
          current = i;
          return c.costs[static_cast<size_t>(i)];
        },
        [&](int plane) {
          tested += std::to_string(current) + ":" + std::to_string(plane) + " ";
          return c.zero[static_cast<size_t>(current)][static_cast<size_t>(plane)];
        });
    EXPECT_EQ(r.best, c.best) << c.what;
    EXPECT_EQ(r.zeroResidual, c.zeroResidual) << c.what;
    EXPECT_EQ(tested, c.planesTested) << c.what;
    if (c.best >= 0) {
      EXPECT_EQ(r.cost, c.costs[static_cast<size_t>(c.best)]) << c.what;
    }
  }
}

// The residual-drop rule: SSE(prediction) + lambda < SSE(reconstruction) + lambda x bits / 2,
// whole bits of the fractional price.
TEST(ResidualDropped, WeighsTheResidualsGainAgainstHalfItsPrice) {
  const uint32_t kBit = 1u << 15;
  const struct {
    uint32_t predSse, reconSse, bits, lambda;
    bool dropped;
  } cases[] = {
      {1000, 900, 10 * kBit, 100, true},              // 1100 < 900 + 500
      {1000, 400, 10 * kBit, 100, false},             // 1100 > 400 + 500: the gain pays
      {1000, 600, 10 * kBit, 100, false},             // 1100 == 1100: not strictly below
      {1000, 601, 10 * kBit, 100, true},              // 1100 < 1101
      {1000, 600, 10 * kBit + kBit - 1, 100, false},  // the fraction of a bit is dropped
      {0, 0, 0, 100, false},  // no gain, no price: lambda keeps the residual
      {4000000000u, 4000000000u, 1000 * kBit, 60000, true},  // no overflow
  };
  for (const auto& c : cases)
    EXPECT_EQ(CInterMD::ResidualDropped(c.predSse, c.reconSse, c.bits, c.lambda), c.dropped)
        << c.predSse << " " << c.reconSse << " " << (c.bits >> 15) << " " << c.lambda;
}

// The AMVP choice: two predictors on one whole-sample position by their index price alone (no
// SAD taken), else by SAD plus price with index 1 only when strictly cheaper.
TEST(ChooseMvp, SamePositionByPriceElseStrictlyCheaperTotal) {
  const struct {
    int px[2], py[2];
    uint32_t price[2], sad[2];
    int chosen;
    bool sadsTaken;
  } cases[] = {
      {{3, 3}, {-2, -2}, {900, 400}, {0, 1000}, 1, false},  // one position: the cheaper index
      {{3, 3}, {-2, -2}, {400, 400}, {1000, 0}, 0, false},  // equal prices: index 0
      {{3, 4}, {-2, -2}, {400, 300}, {100, 200}, 0, true},  // 500 < 500? no: index 0 on a tie
      {{3, 4}, {-2, -2}, {400, 300}, {100, 199}, 1, true},  // 499 < 500
      {{3, 3}, {-2, 5}, {100, 900}, {900, 50}, 1, true},    // SAD outweighs the price
  };
  for (const auto& c : cases) {
    bool taken = false;
    const int got = CInterMD::ChooseMvp(c.px, c.py, c.price, [&](int i) {
      taken = true;
      return c.sad[i];
    });
    EXPECT_EQ(got, c.chosen) << c.px[1] << " " << c.price[1] << " " << c.sad[1];
    EXPECT_EQ(taken, c.sadsTaken) << c.px[1] << " " << c.price[1] << " " << c.sad[1];
  }
}

// A refinement step keeps the whole-sample best against an equal neighbour, takes the first of
// equal cheaper ones in its order, and reports the spread of the eight SADs.
TEST(RefineStep, StrictlyCheaperWinsInOrderAndTheSpreadIsReported) {
  static const int kOffsets[8][2] = {{-2, -2}, {-2, 2}, {2, -2}, {2, 2},
                                     {0, -2},  {0, 2},  {-2, 0}, {2, 0}};
  const struct {
    std::array<uint32_t, 8> costs;
    uint32_t best;
    int winner;
    uint32_t bestAfter;
  } cases[] = {
      {{500, 500, 500, 500, 500, 500, 500, 500}, 500, -1, 500},  // equal to the best: stays
      {{600, 450, 700, 450, 800, 900, 450, 999}, 500, 1, 450},   // first of the equal cheaper
      {{600, 450, 700, 440, 800, 900, 450, 430}, 500, 7, 430},   // the cheapest, last in order
  };
  for (const auto& c : cases) {
    uint32_t best = c.best, spread = 0;
    std::vector<std::pair<int, int>> order;
    const int w = CInterMD::RefineStep(
        kOffsets,
        [&](int dy, int dx, uint32_t* sad) {
          order.emplace_back(dy, dx);
          const uint32_t v = c.costs[order.size() - 1];
          *sad = v / 2;
          return v;
        },
        &best, &spread);
    EXPECT_EQ(w, c.winner);
    EXPECT_EQ(best, c.bestAfter);
    const auto [lo, hi] = std::minmax_element(c.costs.begin(), c.costs.end());
    EXPECT_EQ(spread, *hi / 2 - *lo / 2);
    ASSERT_EQ(order.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
      EXPECT_EQ(order[i], std::make_pair(kOffsets[i][0], kOffsets[i][1])) << i;
  }
}

}  // namespace
}  // namespace h265_codec
