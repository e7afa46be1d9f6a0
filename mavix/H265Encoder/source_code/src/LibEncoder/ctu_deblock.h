// The in-loop deblocking of one CTU in the reconstructed picture, right after the CTU has been
// stored there: its vertical edges, then the horizontal edges the previous CTU left for it, then
// its own horizontal edges (but those in its last four columns, which wait for the next CTU's
// vertical edge unless it is the last of its row).
#pragma once

#include "ctu_work_area.h"

namespace h265_codec {

class YuvBuffer;

// The standard's chroma QP of a luma QP (4:2:0, no chroma offset).
int ChromaQpOf(int qp);

// Boundary strength between the units on the two sides of an edge: 2 intra or palette, 1
// coded residual across a transform edge, another reference or a vector 4 quarter samples
// apart, 0 no filtering.
int BoundaryStrength(const MinUnitInfo& p, const MinUnitInfo& q, bool transformEdge);

struct DeblockOffsets {
  int beta = 0;  // slice_beta_offset_div2 x 2
  int tc = 0;    // slice_tc_offset_div2 x 2
};

// Deblocks the CTU whose units the work area holds (its left column and above row hold the
// neighbours' units) in the picture, which has every CTU before it in coding order stored and
// deblocked. lastInRow: its horizontal edges are filtered to its right edge.
void DeblockCtu(const CtuWorkArea& area,
                YuvBuffer* picture,
                const DeblockOffsets& offsets,
                bool lastInRow);

}  // namespace h265_codec
