// Deblocking edge kernels: one 4-line luma segment or one 2-line chroma segment of an edge.
// q points at the first sample on the Q side (right of a vertical edge, below a horizontal
// one) in the segment's first line; P lies on the other side. Side flags: bit 0 lets the Q
// side change, bit 1 the P side.
#pragma once

#include <cstdint>

namespace h265_codec {

constexpr int kDeblockSideQ = 1;
constexpr int kDeblockSideP = 2;

using DeblockLumaFunc = void (*)(uint8_t* q, int stride, int beta, int tc, int sides);
using DeblockChromaFunc = void (*)(uint8_t* q, int stride, int tc, int sides);

// Entry 0 filters a vertical edge (lines are rows), entry 1 a horizontal edge (lines are
// columns).
extern DeblockLumaFunc g_DeblockLumaFunction[2];
extern DeblockChromaFunc g_DeblockChromaFunction[2];

// The two luma filters the edge decision chooses between (portable; the vector forms decide
// and filter in one). extra: bit 0 two Q samples may change, bit 1 two P samples.
void DeblockLumaStrong(uint8_t* q, int along, int across, int tc, int sides);
void DeblockLumaNormal(uint8_t* q, int along, int across, int tc, int sides, int extra);

}  // namespace h265_codec
