// The intra mode decision of a CU (the fast form): a rough SAD search over the angular grid
// around the most probable modes, then the chosen mode coded and priced, as 2Nx2N and, for 8x8
// CUs, as four 4x4 blocks.
#pragma once

#include <cstdint>

#include "enc_cu_md.h"

namespace h265_codec {

class CIntraMDFast : public CEncCuMd {
 public:
  explicit CIntraMDFast(CtbData& ctb) : CEncCuMd(ctb) {}
  // The CU as one intra block, and (8x8 only) as four: cost, with the decision in d and the
  // reconstruction and units left in place.
  uint32_t Eval2Nx2N(int x, int y, int log2, int depth, CuData* d);
  uint32_t EvalNxN(int x, int y, int depth, CuData* d);
  // MPM candidates of the prediction block at (x, y).
  void Mpms(int x, int y, int cand[3]) const;
  // Predicts, codes and reconstructs one block; returns its SSE.
  uint32_t CodeBlock(int c, int x, int y, int log2, int mode, Block* out);

 private:
  int RoughSearch(int x, int y, int log2, const int cand[3]);
  void LoadRef(int c, int x, int y, int log2, uint8_t* ref);  // ref points at the corner
  uint32_t CuHeaderBits(int x, int y, int log2, int depth, const CuData& d) const;
};

}  // namespace h265_codec
