// The intra mode decision of a CU: a rough search of the luma mode (SAD plus the mode's
// signalling price), then the chosen mode coded and priced, as 2Nx2N and, for 8x8 CUs, as four
// 4x4 blocks. The full search tries every mode; the fast one the angular grid around the most
// probable modes and a refinement around its best.
#pragma once

#include <cstdint>
#include <memory>

#include "enc_cu_md.h"

namespace h265_codec {

class CIntraMDFullSearch : public CEncCuMd {
 public:
  explicit CIntraMDFullSearch(CtbData& ctb) : CEncCuMd(ctb) {}
  // The CU as one intra block, and (8x8 only) as four: cost, with the decision in d and the
  // reconstruction and units left in place.
  uint32_t Eval2Nx2N(int x, int y, int log2, int depth, CuData* d);
  uint32_t EvalNxN(int x, int y, int depth, CuData* d);
  // MPM candidates of the prediction block at (x, y).
  void Mpms(int x, int y, int cand[3]) const;
  // Predicts, codes and reconstructs one block; returns its SSE.
  uint32_t CodeBlock(int c, int x, int y, int log2, int mode, Block* out);

  // The two rough searches over a mode's rough cost (cost(mode) -> 32-bit). Each returns the
  // best mode and its cost in bestCost; a mode replaces the best only when strictly cheaper.
  // Every mode 0..34 in order:
  template <class Cost>
  static int SearchAllModes(Cost&& cost, uint32_t* bestCost);
  // Planar, DC, the five grid modes 2, 10, 18, 26, 34 (each angular MPM taking the place of its
  // grid entry (mode + 2) / 8, MPM-0 last), then, when the best is angular, its neighbours at
  // distance 4, 2 and 1 around the best so far:
  template <class Cost>
  static int SearchAroundGrid(const int cand[3], Cost&& cost, uint32_t* bestCost);

 protected:
  // The rough cost of each luma mode of one prediction block: SAD of its prediction (from the
  // filtered references where the standard's filter rule says so and smoothing is on) plus the
  // mode's signalling price.
  class RoughModeCost {
   public:
    RoughModeCost(CIntraMDFullSearch& md, int x, int y, int log2, const int cand[3]);
    uint32_t operator()(int mode);

   private:
    CIntraMDFullSearch& m_md;
    int m_log2;
    const uint8_t* m_src;
    uint8_t m_refBuf[4 * 32 + 1], m_filtBuf[4 * 32 + 1];
    uint8_t* m_ref;
    uint8_t* m_filt;
    uint32_t m_costs[35];
    alignas(16) uint8_t m_pred[32 * 32];
  };
  // The luma mode of the prediction block at (x, y) of log2 size.
  virtual int RoughSearch(int x, int y, int log2, const int cand[3]);

 private:
  void LoadRef(int c, int x, int y, int log2, uint8_t* ref);  // ref points at the corner
  uint32_t CuHeaderBits(int x, int y, int log2, int depth, const CuData& d) const;
};

class CIntraMDFast : public CIntraMDFullSearch {
 public:
  explicit CIntraMDFast(CtbData& ctb) : CIntraMDFullSearch(ctb) {}

 protected:
  int RoughSearch(int x, int y, int log2, const int cand[3]) override;
};

// The intra decider of a CTU encoder: the full search when the switch asks for it, else the
// fast one.
std::unique_ptr<CIntraMDFullSearch> CreateIntraMD(CtbData& ctb, bool fullSearch);

template <class Cost>
int CIntraMDFullSearch::SearchAllModes(Cost&& cost, uint32_t* bestCost) {
  int best = 0;
  *bestCost = cost(0);
  for (int m = 1; m < 35; ++m) {
    const uint32_t c = cost(m);
    if (c < *bestCost) {
      *bestCost = c;
      best = m;
    }
  }
  return best;
}

template <class Cost>
int CIntraMDFullSearch::SearchAroundGrid(const int cand[3], Cost&& cost, uint32_t* bestCost) {
  int grid[5] = {2, 10, 18, 26, 34};
  for (int i = 2; i >= 0; --i)
    if (cand[i] > 1)
      grid[(cand[i] + 2) / 8] = cand[i];
  int best = 0;
  *bestCost = cost(0);
  auto tryMode = [&](int m) {
    const uint32_t c = cost(m);
    if (c < *bestCost) {
      *bestCost = c;
      best = m;
    }
  };
  tryMode(1);
  for (int g : grid)
    tryMode(g);
  if (best > 1) {
    for (int step = 4; step >= 1; step >>= 1) {
      const int d = best;
      if (d - step >= 2)
        tryMode(d - step);
      if (d + step <= 34)
        tryMode(d + step);
    }
  }
  return best;
}

}  // namespace h265_codec
