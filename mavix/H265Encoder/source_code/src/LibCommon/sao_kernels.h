// SAO kernels: band offset, edge offset classes 0 and 1, and the statistics of the decision.
#pragma once

#include <cstdint>

namespace h265_codec {

// offsets: o1..o4; the band table is zero except bands bandPos..bandPos + 3 (no wrap-around).
using SaoBandFunc =
    void (*)(const int8_t* offsets, uint8_t* origin, int stride, int rows, int bandPos);
// offsets5: the five-entry array (o1, o2, 0, o3, o4) indexed by 2 + sign(c - a) + sign(c - b).
using SaoEdgeFunc = void (*)(const int8_t* offsets5, uint8_t* origin, int stride, int rows);
using SaoEdgeSavedLeftFunc = void (*)(const int8_t* offsets5,
                                      uint8_t* origin,
                                      int stride,
                                      int rows,
                                      const uint8_t* savedLeft);
// Filters rows rows from firstRow; the upper neighbours of the first come from savedRow when
// useSaved, else from the picture row above.
using SaoEdgeVerFunc = void (*)(const int8_t* offsets5,
                                uint8_t* firstRow,
                                int stride,
                                int rows,
                                const uint8_t* savedRow,
                                bool useSaved);

// Statistics of one component of a CTU over rows [row0, row1) and columns [col0, col1): per
// band (reconstruction >> 3) and per pair (horizontal category, vertical category), a word
// accumulating difference x 4096 + 1 per sample (difference = source - reconstruction).
struct SaoStats {
  int32_t band[32];
  int32_t pair[5][5];  // [2 + sign(c - left) + sign(c - right)][2 + sign(c - up) + sign(c - down)]
};
using SaoStatFunc = void (*)(const uint8_t* src,
                             int srcStride,
                             const uint8_t* rec,
                             int recStride,
                             int row0,
                             int row1,
                             int col0,
                             int col1,
                             SaoStats* stats);

// Entry 0 is never used (no 8-wide strip); entries 1..3 are widths 16, 32 and 64.
extern SaoBandFunc g_SaoBandFunction[4];
extern SaoEdgeFunc g_SaoEdgeHorFunction[4];
extern SaoEdgeFunc g_SaoEdgeHorNoLeftFunction[4];
extern SaoEdgeSavedLeftFunc g_SaoEdgeHorSavedLeftFunction[4];
extern SaoEdgeVerFunc g_SaoEdgeVerFunction[4];
// Entry 0 luma (64 wide), entry 1 a chroma component (32 wide).
extern SaoStatFunc g_SaoStatFunction[2];

// Splits a statistics word.
inline int SaoStatCount(int32_t word) {
  return word & 4095;
}
inline int SaoStatSum(int32_t word) {
  return (word - (word & 4095)) / 4096;
}

}  // namespace h265_codec
