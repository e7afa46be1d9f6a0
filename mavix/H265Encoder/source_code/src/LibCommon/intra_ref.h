// Loading of the intra reference sample array (corner at index 0, above and above-right at
// 1..2N, left and below-left at -1..-2N going down), with the substitution of missing segments.
#pragma once

#include <cstdint>

namespace h265_codec {

// Availability mask bits of the neighbour segments.
enum IntraRefAvail {
  kAvailBelowLeft = 1,
  kAvailLeft = 2,
  kAvailAbove = 4,
  kAvailAboveRight = 8,
};

// above: the row above the block; left: the column left of it (leftStride bytes apart);
// counts are the available above-right and below-left samples (0..N).
using IntraLoadRefFunc = void (*)(const uint8_t* above,
                                  const uint8_t* left,
                                  int leftStride,
                                  uint8_t corner,
                                  uint8_t* dst,
                                  int N,
                                  int aboveRightCount,
                                  int belowLeftCount);

// Indexed by the availability mask; combinations that cannot occur (an extension without its
// segment) are empty.
extern const IntraLoadRefFunc g_IntraPredLoadRefFunction[16];

// Loads the luma reference array of one block; stops the process on an impossible mask.
void IntraPredLoadRefY(int availMask,
                       const uint8_t* above,
                       const uint8_t* left,
                       int leftStride,
                       uint8_t corner,
                       uint8_t* dst,
                       int N,
                       int aboveRightCount,
                       int belowLeftCount);

}  // namespace h265_codec
