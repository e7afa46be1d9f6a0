// The scaling of motion vector candidates by POC distances.
#include <gtest/gtest.h>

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
    EXPECT_EQ(CtuCoder::LineScanThreshold(c.qp), c.t) << c.qp;
}

}  // namespace
}  // namespace h265_codec
