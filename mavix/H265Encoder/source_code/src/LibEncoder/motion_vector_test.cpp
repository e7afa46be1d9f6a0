// The scaling of motion vector candidates by POC distances, and the reach of merge candidates.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ctu_coder.h"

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
    EXPECT_EQ(CtuCoder::MergeCandidateInReach(c.x, c.y, mv, width, height), c.inReach)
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
    EXPECT_EQ(CtuCoder::SkipQpPenalty(c.qp), c.penalty) << c.qp;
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
    const CtuCoder::MergeRanking r = CtuCoder::RankMergeCandidates(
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
    EXPECT_EQ(CtuCoder::ResidualDropped(c.predSse, c.reconSse, c.bits, c.lambda), c.dropped)
        << c.predSse << " " << c.reconSse << " " << (c.bits >> 15) << " " << c.lambda;
}

}  // namespace
}  // namespace h265_codec
